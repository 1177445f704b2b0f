// py/stream.cpp: the generic stream methods over the stream protocol record.
// Everything here works through the three functions of the record, so one set
// of method objects serves in-memory streams, the console, files and serial
// ports alike. Buffers are vstrs that become the result object without a copy.
#include "py/stream.h"

#include "py/builtin.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/runtime.h"

// ---- finding the record ---------------------------------------------------------

const ov_stream_p_t *ov_get_stream(ov_obj_t obj) {
    return static_cast<const ov_stream_p_t *>(ov_proto_get(OV_QSTRnull, obj));
}

const ov_stream_p_t *ov_get_stream_raise(ov_obj_t obj, unsigned ops) {
    const ov_stream_p_t *s = ov_get_stream(obj);
    if (s == nullptr || ((ops & OV_STREAM_OP_READ) && s->read == nullptr) ||
        ((ops & OV_STREAM_OP_WRITE) && s->write == nullptr) || ((ops & OV_STREAM_OP_IOCTL) && s->ioctl == nullptr)) {
        ov_raise_msg(&ov_type_OSError, OV_ERROR_TEXT("stream operation not supported"));
    }
    return s;
}

// ---- transfers ------------------------------------------------------------------

size_t ov_stream_rw(ov_obj_t obj, void *buf_in, size_t size, int *errcode, uint8_t flags) {
    const ov_stream_p_t *s = ov_get_stream(obj);
    uint8_t *buf = static_cast<uint8_t *>(buf_in);
    size_t done = 0;
    *errcode = 0;
    while (size > 0) {
        size_t n = (flags & OV_STREAM_RW_WRITE) ? s->write(obj, buf, size, errcode) : s->read(obj, buf, size, errcode);
        if (n == OV_STREAM_ERROR) {
            // Data already moved must not be lost behind a would-block.
            if (*errcode == OV_EAGAIN && done != 0) {
                *errcode = 0;
            }
            return done;
        }
        if (n == 0) {
            return done;
        }
        if (flags & OV_STREAM_RW_ONCE) {
            return n;
        }
        buf += n;
        size -= n;
        done += n;
    }
    return done;
}

ov_obj_t ov_stream_write(ov_obj_t obj, const void *buf, size_t len, uint8_t flags) {
    ov_get_stream_raise(obj, OV_STREAM_OP_WRITE);
    int errcode;
    size_t n = ov_stream_rw(obj, const_cast<void *>(buf), len, &errcode, flags | OV_STREAM_RW_WRITE);
    if (errcode != 0) {
        if (errcode == OV_EAGAIN) {
            return ov_const_none;
        }
        ov_raise_OSError(errcode);
    }
    return ov_obj_new_int_from_uint(ov_uint_t(n));
}

// Builds no count object, so printing works while the heap is locked; text
// that would block is dropped, as a write's None result would be ignored.
void ov_stream_write_adaptor(void *self, const char *buf, size_t len) {
    ov_obj_t obj = ov_obj_from_ptr(self);
    ov_get_stream_raise(obj, OV_STREAM_OP_WRITE);
    int errcode;
    ov_stream_rw(obj, const_cast<char *>(buf), len, &errcode, OV_STREAM_RW_WRITE);
    if (errcode != 0 && errcode != OV_EAGAIN) {
        ov_raise_OSError(errcode);
    }
}

ov_off_t ov_stream_seek(ov_obj_t obj, ov_off_t offset, int whence, int *errcode) {
    const ov_stream_p_t *s = ov_get_stream_raise(obj, OV_STREAM_OP_IOCTL);
    ov_stream_seek_t seek = {offset, whence};
    if (s->ioctl(obj, OV_STREAM_SEEK, reinterpret_cast<uintptr_t>(&seek), errcode) == OV_STREAM_ERROR) {
        return -1;
    }
    return seek.offset;
}

static void stream_ioctl_raise(ov_obj_t obj, ov_uint_t request) {
    const ov_stream_p_t *s = ov_get_stream_raise(obj, OV_STREAM_OP_IOCTL);
    int errcode;
    if (s->ioctl(obj, request, 0, &errcode) == OV_STREAM_ERROR) {
        ov_raise_OSError(errcode);
    }
}

void ov_stream_flush(ov_obj_t obj) { stream_ioctl_raise(obj, OV_STREAM_FLUSH); }

void ov_stream_close(ov_obj_t obj) { stream_ioctl_raise(obj, OV_STREAM_CLOSE); }

// ---- results --------------------------------------------------------------------

// The vstr's bytes as the stream's kind of value (str after a UTF-8 check).
static ov_obj_t stream_result(const ov_stream_p_t *s, vstr_t *vstr) {
    return s->is_text ? ov_obj_new_str_from_vstr(vstr) : ov_obj_new_bytes_from_vstr(vstr);
}

// What a read that would block and got nothing gives.
static ov_obj_t stream_would_block(const ov_stream_p_t *s) {
    if (!s->pyserial_dont_return_none_compatibility) {
        return ov_const_none;
    }
    return s->is_text ? ov_obj_new_qstr(OV_QSTR_) : ov_const_empty_bytes;
}

// ---- read -----------------------------------------------------------------------

// Reads until the end of the stream, growing the buffer 256 bytes at a time.
static ov_obj_t stream_read_all(ov_obj_t obj, const ov_stream_p_t *s) {
    constexpr size_t step = 256;
    vstr_t vstr;
    vstr_init(&vstr, step);
    char *p = vstr.buf;
    size_t room = step;
    for (;;) {
        int errcode;
        size_t n = s->read(obj, p, room, &errcode);
        if (n == OV_STREAM_ERROR) {
            if (errcode == OV_EAGAIN) {
                if (vstr.len == 0) {
                    vstr_clear(&vstr);
                    return stream_would_block(s);
                }
                break;
            }
            vstr_clear(&vstr);
            ov_raise_OSError(errcode);
        }
        if (n == 0) {
            break;
        }
        vstr.len += n;
        if (n == room) {
            p = vstr_extend(&vstr, step);
            room = step;
        } else {
            p += n;
            room -= n;
        }
    }
    return stream_result(s, &vstr);
}

// Bytes after a lead byte that its character still needs.
static unsigned utf8_extra_bytes(uint8_t b) {
    if ((b & 0xe0) == 0xc0) {
        return 1;
    }
    if ((b & 0xf0) == 0xe0) {
        return 2;
    }
    if ((b & 0xf8) == 0xf0) {
        return 3;
    }
    return 0;
}

// Reads `n_chars` characters: first as many bytes, then again for the
// characters still missing and the bytes of an incomplete last character, so
// that nothing beyond the last character is ever taken from the stream.
static ov_obj_t stream_read_text(ov_obj_t obj, const ov_stream_p_t *s, size_t n_chars, uint8_t flags) {
    vstr_t vstr;
    vstr_init(&vstr, n_chars + 1);
    size_t chars_left = n_chars;
    size_t pending = 0;  // continuation bytes the last character still needs
    size_t want = n_chars;
    while (want > 0) {
        char *p = vstr_add_len(&vstr, want);
        int errcode;
        size_t n = ov_stream_rw(obj, p, want, &errcode, flags);
        if (errcode != 0) {
            vstr_cut_tail_bytes(&vstr, want);
            if (errcode == OV_EAGAIN) {
                if (vstr.len == 0) {
                    vstr_clear(&vstr);
                    return stream_would_block(s);
                }
                break;
            }
            vstr_clear(&vstr);
            ov_raise_OSError(errcode);
        }
        vstr_cut_tail_bytes(&vstr, want - n);
        for (size_t i = 0; i < n; ++i) {
            uint8_t b = uint8_t(p[i]);
            if (pending > 0 && (b & 0xc0) == 0x80) {
                --pending;
                continue;
            }
            // A lead byte (or a stray one, which counts as a character of its own).
            if (chars_left > 0) {
                --chars_left;
            }
            pending = utf8_extra_bytes(b);
        }
        if (n < want) {
            break;  // the end of the stream
        }
        want = chars_left + pending;
    }
    return stream_result(s, &vstr);
}

static ov_obj_t stream_read_generic(size_t n_args, const ov_obj_t *args, uint8_t flags) {
    ov_obj_t obj = args[0];
    const ov_stream_p_t *s = ov_get_stream_raise(obj, OV_STREAM_OP_READ);
    ov_int_t size = -1;
    if (n_args > 1 && args[1] != ov_const_none) {
        size = ov_obj_get_int(args[1]);
    } else if (s->pyserial_read_compatibility) {
        size = 1;
    }
    if (size < 0) {
        return stream_read_all(obj, s);
    }
    if (s->is_text) {
        return stream_read_text(obj, s, size_t(size), flags);
    }
    vstr_t vstr;
    vstr_init_len(&vstr, size_t(size));
    int errcode;
    size_t n = ov_stream_rw(obj, vstr.buf, size_t(size), &errcode, flags);
    if (errcode != 0) {
        vstr_clear(&vstr);
        if (errcode == OV_EAGAIN) {
            return stream_would_block(s);
        }
        ov_raise_OSError(errcode);
    }
    vstr.len = n;
    return stream_result(s, &vstr);
}

static ov_obj_t stream_read(size_t n_args, const ov_obj_t *args) {
    return stream_read_generic(n_args, args, OV_STREAM_RW_READ);
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ov_stream_read_obj, 1, 2, stream_read);

// ---- readinto and write: the buffer window --------------------------------------

// The part of the buffer that the (buf[, nbytes]) or (buf, off, nbytes)
// arguments select: the offset is clamped to the buffer, the count to what
// is left after it.
static void stream_buffer_window(size_t n_args, const ov_obj_t *args, ov_buffer_info_t *info, unsigned buf_flags,
                                 uint8_t **start, size_t *len) {
    ov_get_buffer_raise(args[1], info, buf_flags);
    size_t off = 0;
    size_t avail = info->len;
    if (n_args == 4) {
        ov_int_t o = ov_obj_get_int(args[2]);
        off = o < 0 ? 0 : size_t(o) > avail ? avail : size_t(o);
        avail -= off;
    }
    if (n_args >= 3) {
        ov_int_t n = ov_obj_get_int(args[n_args - 1]);
        if (n < 0) {
            avail = 0;
        } else if (size_t(n) < avail) {
            avail = size_t(n);
        }
    }
    *start = static_cast<uint8_t *>(info->buf) + off;
    *len = avail;
}

static ov_obj_t stream_readinto(size_t n_args, const ov_obj_t *args) {
    ov_obj_t obj = args[0];
    const ov_stream_p_t *s = ov_get_stream_raise(obj, OV_STREAM_OP_READ);
    ov_buffer_info_t info;
    uint8_t *start;
    size_t len;
    stream_buffer_window(n_args, args, &info, OV_BUFFER_WRITE, &start, &len);
    int errcode;
    uint8_t flags = s->pyserial_readinto_compatibility ? OV_STREAM_RW_ONCE : OV_STREAM_RW_READ;
    size_t n = ov_stream_rw(obj, start, len, &errcode, flags);
    if (errcode != 0) {
        if (errcode == OV_EAGAIN) {
            return s->pyserial_dont_return_none_compatibility ? ov_obj_new_small_int(0) : ov_const_none;
        }
        ov_raise_OSError(errcode);
    }
    return ov_obj_new_int_from_uint(ov_uint_t(n));
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ov_stream_readinto_obj, 2, 4, stream_readinto);

static ov_obj_t stream_write_method(size_t n_args, const ov_obj_t *args) {
    ov_get_stream_raise(args[0], OV_STREAM_OP_WRITE);
    ov_buffer_info_t info;
    uint8_t *start;
    size_t len;
    stream_buffer_window(n_args, args, &info, OV_BUFFER_READ, &start, &len);
    return ov_stream_write(args[0], start, len, OV_STREAM_RW_WRITE);
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ov_stream_write_obj, 2, 4, stream_write_method);

// ---- lines ----------------------------------------------------------------------

// One line, read a byte at a time so that nothing after the newline is
// consumed; at most max_size bytes when max_size is not negative.
static ov_obj_t stream_readline(ov_obj_t obj, ov_int_t max_size) {
    const ov_stream_p_t *s = ov_get_stream_raise(obj, OV_STREAM_OP_READ);
    vstr_t vstr;
    vstr_init(&vstr, max_size < 0 ? 16 : size_t(max_size));
    while (max_size < 0 || vstr.len < size_t(max_size)) {
        char *p = vstr_add_len(&vstr, 1);
        int errcode;
        size_t n = s->read(obj, p, 1, &errcode);
        if (n == OV_STREAM_ERROR) {
            vstr.len -= 1;
            if (errcode == OV_EAGAIN) {
                if (vstr.len == 0) {
                    vstr_clear(&vstr);
                    return stream_would_block(s);
                }
                break;
            }
            vstr_clear(&vstr);
            ov_raise_OSError(errcode);
        }
        if (n == 0) {
            vstr.len -= 1;
            break;
        }
        if (*p == '\n') {
            break;
        }
    }
    return stream_result(s, &vstr);
}

static ov_obj_t stream_readline_method(size_t n_args, const ov_obj_t *args) {
    ov_int_t max_size = -1;
    if (n_args > 1 && args[1] != ov_const_none) {
        max_size = ov_obj_get_int(args[1]);
    }
    return stream_readline(args[0], max_size);
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ov_stream_unbuffered_readline_obj, 1, 2, stream_readline_method);

// An empty line (or None, for a stream that would block) ends the lines.
static bool line_is_last(ov_obj_t line) { return line == ov_const_none || ov_obj_str_get_len(line) == 0; }

static ov_obj_t stream_readlines(ov_obj_t self) {
    ov_obj_t lines = ov_obj_new_list(0, nullptr);
    for (;;) {
        ov_obj_t line = stream_readline(self, -1);
        if (line_is_last(line)) {
            return lines;
        }
        ov_obj_list_append(lines, line);
    }
}
OV_DEFINE_CONST_FUN_OBJ_1(ov_stream_unbuffered_readlines_obj, stream_readlines);

ov_obj_t ov_stream_unbuffered_iter(ov_obj_t self) {
    ov_obj_t line = stream_readline(self, -1);
    return line_is_last(line) ? OV_OBJ_STOP_ITERATION : line;
}

// ---- seek, tell, flush, close ---------------------------------------------------

static ov_obj_t stream_seek_method(size_t n_args, const ov_obj_t *args) {
    ov_off_t offset = ov_obj_get_int(args[1]);
    int whence = n_args > 2 ? int(ov_obj_get_int(args[2])) : 0;
    // Before the start is always wrong; relative seeks clamp at 0 instead.
    if (whence == 0 && offset < 0) {
        ov_raise_OSError(OV_EINVAL);
    }
    int errcode;
    ov_off_t pos = ov_stream_seek(args[0], offset, whence, &errcode);
    if (pos == -1) {
        ov_raise_OSError(errcode);
    }
    return ov_obj_new_int_from_uint(ov_uint_t(pos));
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ov_stream_seek_obj, 2, 3, stream_seek_method);

static ov_obj_t stream_tell(ov_obj_t self) {
    int errcode;
    ov_off_t pos = ov_stream_seek(self, 0, 1, &errcode);
    if (pos == -1) {
        ov_raise_OSError(errcode);
    }
    return ov_obj_new_int_from_uint(ov_uint_t(pos));
}
OV_DEFINE_CONST_FUN_OBJ_1(ov_stream_tell_obj, stream_tell);

static ov_obj_t stream_flush(ov_obj_t self) {
    ov_stream_flush(self);
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_1(ov_stream_flush_obj, stream_flush);

static ov_obj_t stream_close(ov_obj_t self) {
    ov_stream_close(self);
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_1(ov_stream_close_obj, stream_close);

static ov_obj_t stream___exit__(size_t n_args, const ov_obj_t *args) {
    (void)n_args;
    ov_stream_close(args[0]);
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ov_stream___exit___obj, 4, 4, stream___exit__);

static ov_obj_t stream___enter__(ov_obj_t self) { return self; }
OV_DEFINE_CONST_FUN_OBJ_1(ov_stream___enter___obj, stream___enter__);
