// py/modio.cpp: the io module: the in-memory streams. Files come from open()
// and are streams of the same kind; their types are not reachable here.
#include "py/objdict.h"
#include "py/objmodule.h"
#include "py/stream.h"

static constinit const ov_rom_map_elem_t io_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_io)},
    {OV_ROM_QSTR(OV_QSTR_StringIO), OV_ROM_PTR(&ov_type_stringio)},
    {OV_ROM_QSTR(OV_QSTR_BytesIO), OV_ROM_PTR(&ov_type_bytesio)},
};
static constinit const ov_obj_dict_t io_module_globals = ov_rom_dict(io_module_globals_table);

constinit const ov_obj_module_t ov_module_io = {{&ov_type_module}, const_cast<ov_obj_dict_t *>(&io_module_globals)};
