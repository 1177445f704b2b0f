// py/objstringio.cpp: io.StringIO and io.BytesIO, streams over a text buffer.
// Both types share one record and one set of stream functions; they differ
// only in their protocol record (StringIO's reads give str) and in what
// getvalue() returns. A str or bytes given to the constructor is borrowed,
// not copied: the buffer is a fixed view of its bytes until the first write.
#include <cstring>

#include "py/builtin.h"
#include "py/objdict.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/ovprint.h"
#include "py/runtime.h"
#include "py/stream.h"

static constexpr size_t stringio_initial_alloc = 16;

static bool stringio_is_text(const ov_obj_stringio_t *self) { return self->base.type == &ov_type_stringio; }

// The stream behind self_in: itself, or the native part of an instance of a
// class derived from StringIO or BytesIO (whose methods and stream record
// reach these functions with the instance).
static ov_obj_stringio_t *stringio_self(ov_obj_t self_in) {
    if (ov_obj_is_instance_type(ov_obj_get_type(self_in))) {
        ov_obj_t native = ov_obj_cast_to_native_base(self_in, &ov_type_stringio);
        if (native == OV_OBJ_NULL) {
            native = ov_obj_native_self_slow(self_in, &ov_type_bytesio);
        }
        ov_obj_assert_native_inited(native);
        self_in = native;
    }
    return ov_obj_to_ptr<ov_obj_stringio_t>(self_in);
}

// The stream, which must still be open.
static ov_obj_stringio_t *stringio_open(ov_obj_t self_in) {
    ov_obj_stringio_t *self = stringio_self(self_in);
    if (self->vstr == nullptr) {
        ov_raise_ValueError(OV_ERROR_TEXT("I/O operation on closed file"));
    }
    return self;
}

// ---- the stream functions -------------------------------------------------------

static size_t stringio_read(ov_obj_t self_in, void *buf, size_t size, int *errcode) {
    (void)errcode;
    ov_obj_stringio_t *self = stringio_open(self_in);
    vstr_t *v = self->vstr;
    if (self->pos >= v->len) {
        return 0;
    }
    size_t left = v->len - self->pos;
    if (size > left) {
        size = left;
    }
    memcpy(buf, v->buf + self->pos, size);
    self->pos += size;
    return size;
}

// A borrowed buffer becomes a heap copy of its own before the first change,
// so the object it came from is never written.
static void stringio_copy_on_write(ov_obj_stringio_t *self) {
    if (self->ref_obj == OV_OBJ_NULL) {
        return;
    }
    vstr_t *v = self->vstr;
    size_t alloc = v->len + stringio_initial_alloc;
    char *buf = static_cast<char *>(m_malloc_without_collect(alloc));
    memcpy(buf, v->buf, v->len);
    v->buf = buf;
    v->alloc = alloc;
    v->fixed_buf = false;
    self->ref_obj = OV_OBJ_NULL;
}

static size_t stringio_write(ov_obj_t self_in, const void *buf, size_t size, int *errcode) {
    ov_obj_stringio_t *self = stringio_open(self_in);
    stringio_copy_on_write(self);
    vstr_t *v = self->vstr;
    size_t new_end = self->pos + size;
    if (new_end < size) {
        *errcode = OV_STREAM_EFBIG;
        return OV_STREAM_ERROR;
    }
    if (new_end > v->len) {
        vstr_ensure_extra(v, new_end - v->len);
    }
    // A position past the end leaves a gap, which reads back as zero bytes.
    if (self->pos > v->len) {
        memset(v->buf + v->len, 0, self->pos - v->len);
    }
    memcpy(v->buf + self->pos, buf, size);
    self->pos = new_end;
    if (new_end > v->len) {
        v->len = new_end;
    }
    return size;
}

static ov_uint_t stringio_ioctl(ov_obj_t self_in, ov_uint_t request, uintptr_t arg, int *errcode) {
    ov_obj_stringio_t *self = stringio_self(self_in);
    if (request == OV_STREAM_CLOSE) {
        // Closing twice is harmless (a `with` block may end an explicitly closed stream).
        if (self->vstr != nullptr) {
            vstr_clear(self->vstr);  // a borrowed buffer stays with its owner
            m_free(self->vstr);
            self->vstr = nullptr;
            self->ref_obj = OV_OBJ_NULL;
        }
        return 0;
    }
    stringio_open(self_in);
    switch (request) {
        case OV_STREAM_SEEK: {
            ov_stream_seek_t *seek = reinterpret_cast<ov_stream_seek_t *>(arg);
            size_t ref;
            switch (seek->whence) {
                case 0:
                    ref = 0;
                    break;
                case 1:
                    ref = self->pos;
                    break;
                case 2:
                    ref = self->vstr->len;
                    break;
                default:
                    *errcode = OV_EINVAL;
                    return OV_STREAM_ERROR;
            }
            size_t new_pos = ref + size_t(seek->offset);
            if (seek->offset < 0) {
                if (new_pos > ref) {
                    new_pos = 0;  // before the start: clamped
                }
            } else if (new_pos < ref) {
                *errcode = OV_EINVAL;  // beyond the address range
                return OV_STREAM_ERROR;
            }
            self->pos = new_pos;
            seek->offset = ov_off_t(new_pos);
            return 0;
        }
        case OV_STREAM_FLUSH:
            return 0;
        default:
            *errcode = OV_EINVAL;
            return OV_STREAM_ERROR;
    }
}

static constinit const ov_stream_p_t stringio_stream_p = {
    .name = OV_QSTRnull,
    .read = stringio_read,
    .write = stringio_write,
    .ioctl = stringio_ioctl,
    .is_text = 1,
};

static constinit const ov_stream_p_t bytesio_stream_p = {
    .name = OV_QSTRnull,
    .read = stringio_read,
    .write = stringio_write,
    .ioctl = stringio_ioctl,
};

// ---- construction and printing --------------------------------------------------

static ov_obj_t stringio_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_arg_check_num(n_args, n_kw, 0, 1, false);
    ov_obj_stringio_t *o = ov_obj_malloc(ov_obj_stringio_t, type);
    o->vstr = m_new_obj(vstr_t);
    ov_obj_t init = n_args > 0 ? args[0] : ov_const_none;
    if (init == ov_const_none) {
        vstr_init(o->vstr, stringio_initial_alloc);
    } else if (ov_obj_is_int(init)) {
        // A number is the buffer's initial capacity.
        ov_int_t alloc = ov_arg_validate_int_min(ov_obj_get_int(init), 0, OV_QSTR_initial_value);
        vstr_init(o->vstr, size_t(alloc));
    } else if (ov_obj_is_str_or_bytes(init)) {
        size_t len;
        const uint8_t *data = ov_obj_str_get_data_no_check(init, &len);
        vstr_init_fixed_buf(o->vstr, len, reinterpret_cast<char *>(const_cast<uint8_t *>(data)));
        o->vstr->len = len;
        o->ref_obj = init;
    } else {
        ov_buffer_info_t info;
        ov_get_buffer_raise(init, &info, OV_BUFFER_READ);
        vstr_init(o->vstr, info.len);
        memcpy(o->vstr->buf, info.buf, info.len);
        o->vstr->len = info.len;
    }
    return ov_obj_from_ptr(o);
}

static void stringio_print(const ov_print_t *print, ov_obj_t self_in, ov_print_kind_t kind) {
    (void)kind;
    ov_printf(print, "<io.%q 0x%x>", ov_obj_get_type_qstr(self_in), unsigned(ov_obj_word(self_in)));
}

// ---- methods --------------------------------------------------------------------

static ov_obj_t stringio_getvalue(ov_obj_t self_in) {
    ov_obj_stringio_t *self = stringio_open(self_in);
    const ov_obj_type_t *result_type = stringio_is_text(self) ? &ov_type_str : &ov_type_bytes;
    // An untouched borrowed buffer is the object it came from.
    if (self->ref_obj != OV_OBJ_NULL && ov_obj_get_type(self->ref_obj) == result_type) {
        return self->ref_obj;
    }
    const vstr_t *v = self->vstr;
    if (result_type == &ov_type_str) {
        return ov_obj_new_str(v->buf, v->len);
    }
    return ov_obj_new_bytes(reinterpret_cast<const uint8_t *>(v->buf), v->len);
}
static OV_DEFINE_CONST_FUN_OBJ_1(stringio_getvalue_obj, stringio_getvalue);

static constinit const ov_rom_map_elem_t stringio_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_read), OV_ROM_PTR(&ov_stream_read_obj)},
    {OV_ROM_QSTR(OV_QSTR_readinto), OV_ROM_PTR(&ov_stream_readinto_obj)},
    {OV_ROM_QSTR(OV_QSTR_readline), OV_ROM_PTR(&ov_stream_unbuffered_readline_obj)},
    {OV_ROM_QSTR(OV_QSTR_readlines), OV_ROM_PTR(&ov_stream_unbuffered_readlines_obj)},
    {OV_ROM_QSTR(OV_QSTR_write), OV_ROM_PTR(&ov_stream_write_obj)},
    {OV_ROM_QSTR(OV_QSTR_seek), OV_ROM_PTR(&ov_stream_seek_obj)},
    {OV_ROM_QSTR(OV_QSTR_tell), OV_ROM_PTR(&ov_stream_tell_obj)},
    {OV_ROM_QSTR(OV_QSTR_flush), OV_ROM_PTR(&ov_stream_flush_obj)},
    {OV_ROM_QSTR(OV_QSTR_close), OV_ROM_PTR(&ov_stream_close_obj)},
    {OV_ROM_QSTR(OV_QSTR_getvalue), OV_ROM_PTR(&stringio_getvalue_obj)},
    {OV_ROM_QSTR(OV_QSTR___enter__), OV_ROM_PTR(&ov_stream___enter___obj)},
    {OV_ROM_QSTR(OV_QSTR___exit__), OV_ROM_PTR(&ov_stream___exit___obj)},
};
static constinit const ov_obj_dict_t stringio_locals_dict = ov_rom_dict(stringio_locals_dict_table);

OV_DEFINE_CONST_OBJ_TYPE(ov_type_stringio, OV_QSTR_StringIO, OV_TYPE_FLAG_ITER_IS_STREAM,
                         ov_slot_make_new(stringio_make_new), ov_slot_print(stringio_print),
                         ov_slot_protocol(&stringio_stream_p),
                         ov_slot_locals_dict(const_cast<ov_obj_dict_t *>(&stringio_locals_dict)));

OV_DEFINE_CONST_OBJ_TYPE(ov_type_bytesio, OV_QSTR_BytesIO, OV_TYPE_FLAG_ITER_IS_STREAM,
                         ov_slot_make_new(stringio_make_new), ov_slot_print(stringio_print),
                         ov_slot_protocol(&bytesio_stream_p),
                         ov_slot_locals_dict(const_cast<ov_obj_dict_t *>(&stringio_locals_dict)));
