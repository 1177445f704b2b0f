// The locale module: getlocale() answers with the build's message language.
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// The language tag of the messages the firmware is built with.
#ifndef LUMARO_TRANSLATION
#define LUMARO_TRANSLATION "en_US"
#endif

extern const ov_obj_module_t ov_module_locale;

namespace {

ov_obj_t locale_getlocale() {
    ov_obj_t items[2] = {ov_obj_new_str_from_cstr(LUMARO_TRANSLATION), ov_obj_new_qstr(OV_QSTR_utf_hyphen_8)};
    return ov_obj_new_tuple(2, items);
}
OV_DEFINE_CONST_FUN_OBJ_0(locale_getlocale_obj, locale_getlocale);

constinit const ov_rom_map_elem_t locale_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_locale)},
    {OV_ROM_QSTR(OV_QSTR_getlocale), OV_ROM_PTR(&locale_getlocale_obj)},
};
constinit const ov_obj_dict_t locale_module_globals = ov_rom_dict(locale_module_globals_table);

}  // namespace

constinit const ov_obj_module_t ov_module_locale = {{&ov_type_module},
                                                    const_cast<ov_obj_dict_t *>(&locale_module_globals)};
