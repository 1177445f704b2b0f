// shared/runtime/sys_stdio.cpp: sys.stdin, sys.stdout and sys.stderr.
// Three constant text streams over the console, told apart by their file
// descriptor: 0 reads with ov_hal_stdin_rx_chr (a "\r" from the terminal's
// Enter key arrives as "\n"), 1 and 2 write cooked output. A descriptor used
// the wrong way gives EPERM. The console holds nothing back, so flushing has
// nothing to do and closing leaves the stream usable.
#include "py/builtin.h"
#include "py/objdict.h"
#include "py/ovhal.h"
#include "py/ovprint.h"
#include "py/stream.h"

static size_t stdio_read(ov_obj_t self_in, void *buf, size_t size, int *errcode) {
    const ov_obj_sys_stdio_t *self = ov_obj_to_ptr<const ov_obj_sys_stdio_t>(self_in);
    if (self->fd != 0) {
        *errcode = OV_EPERM;
        return OV_STREAM_ERROR;
    }
    char *p = static_cast<char *>(buf);
    for (size_t i = 0; i < size; ++i) {
        int c = ov_hal_stdin_rx_chr();
        if (c < 0) {
            return i;  // the host's input can end; the board's never does
        }
        p[i] = c == '\r' ? '\n' : char(c);
    }
    return size;
}

static size_t stdio_write(ov_obj_t self_in, const void *buf, size_t size, int *errcode) {
    const ov_obj_sys_stdio_t *self = ov_obj_to_ptr<const ov_obj_sys_stdio_t>(self_in);
    if (self->fd != 1 && self->fd != 2) {
        *errcode = OV_EPERM;
        return OV_STREAM_ERROR;
    }
    ov_hal_stdout_tx_strn_cooked(static_cast<const char *>(buf), size);
    return size;
}

static ov_uint_t stdio_ioctl(ov_obj_t self_in, ov_uint_t request, uintptr_t arg, int *errcode) {
    (void)self_in;
    switch (request) {
        case OV_STREAM_POLL:
            return ov_hal_stdio_poll(arg);
        case OV_STREAM_FLUSH:
        case OV_STREAM_CLOSE:
            return 0;
        default:
            *errcode = OV_EINVAL;
            return OV_STREAM_ERROR;
    }
}

static constinit const ov_stream_p_t stdio_stream_p = {
    .name = OV_QSTRnull,
    .read = stdio_read,
    .write = stdio_write,
    .ioctl = stdio_ioctl,
    .is_text = 1,
};

static void stdio_print(const ov_print_t *print, ov_obj_t self_in, ov_print_kind_t kind) {
    (void)kind;
    const ov_obj_sys_stdio_t *self = ov_obj_to_ptr<const ov_obj_sys_stdio_t>(self_in);
    ov_printf(print, "<io.%q %d>", ov_obj_get_type_qstr(self_in), self->fd);
}

static constinit const ov_rom_map_elem_t stdio_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_read), OV_ROM_PTR(&ov_stream_read_obj)},
    {OV_ROM_QSTR(OV_QSTR_readinto), OV_ROM_PTR(&ov_stream_readinto_obj)},
    {OV_ROM_QSTR(OV_QSTR_readline), OV_ROM_PTR(&ov_stream_unbuffered_readline_obj)},
    {OV_ROM_QSTR(OV_QSTR_readlines), OV_ROM_PTR(&ov_stream_unbuffered_readlines_obj)},
    {OV_ROM_QSTR(OV_QSTR_write), OV_ROM_PTR(&ov_stream_write_obj)},
    {OV_ROM_QSTR(OV_QSTR_flush), OV_ROM_PTR(&ov_stream_flush_obj)},
    {OV_ROM_QSTR(OV_QSTR_close), OV_ROM_PTR(&ov_stream_close_obj)},
    {OV_ROM_QSTR(OV_QSTR___enter__), OV_ROM_PTR(&ov_stream___enter___obj)},
    {OV_ROM_QSTR(OV_QSTR___exit__), OV_ROM_PTR(&ov_stream___exit___obj)},
};
static constinit const ov_obj_dict_t stdio_locals_dict = ov_rom_dict(stdio_locals_dict_table);

OV_DEFINE_CONST_OBJ_TYPE(ov_type_sys_stdio, OV_QSTR_TextIOWrapper, OV_TYPE_FLAG_ITER_IS_STREAM,
                         ov_slot_print(stdio_print), ov_slot_protocol(&stdio_stream_p),
                         ov_slot_locals_dict(const_cast<ov_obj_dict_t *>(&stdio_locals_dict)));

constinit const ov_obj_sys_stdio_t ov_sys_stdin_obj = {{&ov_type_sys_stdio}, 0};
constinit const ov_obj_sys_stdio_t ov_sys_stdout_obj = {{&ov_type_sys_stdio}, 1};
constinit const ov_obj_sys_stdio_t ov_sys_stderr_obj = {{&ov_type_sys_stdio}, 2};
