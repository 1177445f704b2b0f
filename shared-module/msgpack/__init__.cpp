// shared-module/msgpack/__init__.cpp: MessagePack over the stream protocol.
//
// Values go straight to and come straight from the stream's own read and
// write functions, a header or a piece of at most 256 bytes at a time. All
// numbers on the wire are big-endian. Nesting recurses on the C stack, which
// the depth check bounds (a self-containing list, or a message of thousands
// of nested arrays, ends in a RuntimeError).
//
// Containers are built as their elements arrive rather than at the size the
// header announces, so a header claiming four billion elements costs nothing
// until the stream runs dry.
#include <bit>
#include <cstring>

#include "py/gc.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "shared-bindings/msgpack/ExtType.h"
#include "shared-bindings/msgpack/__init__.h"

namespace {

struct msgpack_stream_t {
    ov_obj_t stream_obj;
    ov_stream_read_fun_t read;
    ov_stream_write_fun_t write;
    int errcode;
};

constexpr size_t PIECE = 256;

[[noreturn]] void raise_eof() { ov_raise_o(ov_obj_new_exception(&ov_type_EOFError)); }

// ---- writing ------------------------------------------------------------------

void write_bytes(msgpack_stream_t *s, const void *buf, size_t n) {
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    while (n > 0) {
        size_t done = s->write(s->stream_obj, p, n, &s->errcode);
        if (done == OV_STREAM_ERROR || s->errcode != 0) {
            ov_raise_OSError(s->errcode);
        }
        if (done == 0) {
            raise_eof();
        }
        done = done < n ? done : n;
        p += done;
        n -= done;
    }
}

void write1(msgpack_stream_t *s, uint8_t byte) { write_bytes(s, &byte, 1); }

// A code byte followed by an n-byte big-endian number.
void write_code_num(msgpack_stream_t *s, uint8_t code, uint32_t value, size_t n) {
    uint8_t buf[5] = {code};
    for (size_t i = 0; i < n; ++i) {
        buf[1 + i] = uint8_t(value >> (8 * (n - 1 - i)));
    }
    write_bytes(s, buf, 1 + n);
}

// code, code + 1 or code + 2 with a one-, two- or four-byte size.
void write_size(msgpack_stream_t *s, uint8_t code, size_t size) {
    if (size < 256) {
        write_code_num(s, code, uint32_t(size), 1);
    } else if (size < 65536) {
        write_code_num(s, uint8_t(code + 1), uint32_t(size), 2);
    } else {
        write_code_num(s, uint8_t(code + 2), uint32_t(size), 4);
    }
}

void pack_array(msgpack_stream_t *s, size_t len) {
    if (len <= 15) {
        write1(s, uint8_t(0x90 | len));
    } else if (len <= 65535) {
        write_code_num(s, 0xdc, uint32_t(len), 2);
    } else {
        write_code_num(s, 0xdd, uint32_t(len), 4);
    }
}

void pack_map(msgpack_stream_t *s, size_t len) {
    if (len <= 15) {
        write1(s, uint8_t(0x80 | len));
    } else if (len <= 65535) {
        write_code_num(s, 0xde, uint32_t(len), 2);
    } else {
        write_code_num(s, 0xdf, uint32_t(len), 4);
    }
}

void pack_int(msgpack_stream_t *s, ov_int_t x) {
    // -32 is left to the signed 8-bit form: the one-byte negative range
    // written here starts at -31.
    if (x >= -31 && x <= 127) {
        write1(s, uint8_t(x));
    } else if (x >= -128 && x <= 127) {
        write_code_num(s, 0xd0, uint32_t(x), 1);
    } else if (x >= -32768 && x <= 32767) {
        write_code_num(s, 0xd1, uint32_t(x), 2);
    } else {
        write_code_num(s, 0xd2, uint32_t(x), 4);
    }
}

void pack_ext(msgpack_stream_t *s, const mod_msgpack_extype_obj_t *ext) {
    ov_buffer_info_t info;
    ov_get_buffer_raise(ext->data, &info, OV_BUFFER_READ);
    switch (info.len) {
        case 1:
            write1(s, 0xd4);
            break;
        case 2:
            write1(s, 0xd5);
            break;
        case 4:
            write1(s, 0xd6);
            break;
        case 8:
            write1(s, 0xd7);
            break;
        case 16:
            write1(s, 0xd8);
            break;
        default:
            write_size(s, 0xc7, info.len);
            break;
    }
    write1(s, uint8_t(ext->code));
    write_bytes(s, info.buf, info.len);
}

// An instance of a class derived from str, tuple, list, dict, int or float
// is written as the value of that built-in base: text stays text, and a
// subclass needs no default handler.
ov_obj_t native_value(ov_obj_t obj) {
    if (!ov_obj_is_obj(obj) || !ov_obj_is_instance_type(ov_obj_get_type(obj))) {
        return obj;
    }
    static constinit const ov_obj_type_t *const bases[] = {&ov_type_str,  &ov_type_tuple, &ov_type_list,
                                                           &ov_type_dict, &ov_type_int,   &ov_type_float};
    for (const ov_obj_type_t *base : bases) {
        ov_obj_t native = ov_obj_cast_to_native_base(obj, base);
        if (native != OV_OBJ_NULL) {
            ov_obj_assert_native_inited(native);
            return native;
        }
    }
    return obj;
}

void pack(ov_obj_t obj, msgpack_stream_t *s, ov_obj_t default_handler) {
    ov_cstack_check();
    obj = native_value(obj);
    if (ov_obj_is_small_int(obj)) {
        pack_int(s, ov_obj_small_int_value(obj));
    } else if (ov_obj_is_str(obj)) {
        size_t len;
        const uint8_t *data = ov_obj_str_get_data(obj, &len);
        if (len <= 31) {
            write1(s, uint8_t(0xa0 | len));
        } else {
            write_size(s, 0xd9, len);
        }
        write_bytes(s, data, len);
    } else if (ov_obj_is_type(obj, &mod_msgpack_exttype_type)) {
        pack_ext(s, ov_obj_to_ptr<mod_msgpack_extype_obj_t>(obj));
    } else if (ov_obj_is_type(obj, &ov_type_tuple)) {
        size_t len;
        ov_obj_t *items;
        ov_obj_tuple_get(obj, &len, &items);
        pack_array(s, len);
        for (size_t i = 0; i < len; ++i) {
            pack(items[i], s, default_handler);
        }
    } else if (ov_obj_is_type(obj, &ov_type_list)) {
        size_t len;
        ov_obj_t *items;
        ov_obj_list_get(obj, &len, &items);
        pack_array(s, len);
        // A default handler may change the list: its length and items are
        // read afresh for every element.
        for (size_t i = 0;; ++i) {
            ov_obj_list_get(obj, &len, &items);
            if (i >= len) {
                break;
            }
            pack(items[i], s, default_handler);
        }
    } else if (ov_obj_is_float(obj)) {
        uint32_t bits = std::bit_cast<uint32_t>(ov_obj_float_value(obj));
        write_code_num(s, 0xca, bits, 4);
    } else if (ov_obj_is_dict_or_ordereddict(obj)) {
        ov_map_t *map = ov_obj_dict_get_map(obj);
        pack_map(s, map->used);
        // The table is read afresh for every slot, for the same reason.
        for (size_t i = 0; i < map->alloc; ++i) {
            if (ov_map_slot_is_filled(map, i)) {
                ov_obj_t value = map->table[i].value;
                pack(map->table[i].key, s, default_handler);
                pack(value, s, default_handler);
            }
        }
    } else if (obj == ov_const_none) {
        write1(s, 0xc0);
    } else if (obj == ov_const_false) {
        write1(s, 0xc2);
    } else if (obj == ov_const_true) {
        write1(s, 0xc3);
    } else {
        ov_buffer_info_t info;
        if (ov_get_buffer(obj, &info, OV_BUFFER_READ)) {
            write_size(s, 0xc4, info.len);
            write_bytes(s, info.buf, info.len);
        } else if (default_handler == ov_const_none) {
            ov_raise_ValueError(OV_ERROR_TEXT("no default packer"));
        } else {
            pack(ov_call_function_1(default_handler, obj), s, ov_const_none);
        }
    }
}

// ---- reading ------------------------------------------------------------------

void read_bytes(msgpack_stream_t *s, void *buf, size_t n) {
    if (n == 0) {
        return;
    }
    size_t got = s->read(s->stream_obj, buf, n, &s->errcode);
    if (got == OV_STREAM_ERROR || s->errcode != 0) {
        ov_raise_OSError(s->errcode);
    }
    if (got == 0) {
        raise_eof();
    }
    if (got < n) {
        ov_raise_ValueError(OV_ERROR_TEXT("short read"));
    }
}

uint8_t read1(msgpack_stream_t *s) {
    uint8_t b;
    read_bytes(s, &b, 1);
    return b;
}

// An n-byte big-endian number (n <= 8).
uint64_t read_num(msgpack_stream_t *s, size_t n) {
    uint8_t buf[8];
    read_bytes(s, buf, n);
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        v = (v << 8) | buf[i];
    }
    return v;
}

// A size of one, two or four bytes for index 0, 1 or 2.
size_t read_size(msgpack_stream_t *s, unsigned index) { return size_t(read_num(s, size_t(1) << index)); }

// len bytes in pieces of at most PIECE bytes, into a buffer that grows as
// they come: a length the stream cannot back is found out before it is
// allocated.
void read_into_vstr(msgpack_stream_t *s, vstr_t *vstr, size_t len) {
    vstr_init(vstr, len < PIECE ? len + 1 : PIECE);
    while (len > 0) {
        size_t n = len < PIECE ? len : PIECE;
        char *p = vstr_add_len(vstr, n);
        read_bytes(s, p, n);
        len -= n;
    }
}

ov_obj_t read_bin(msgpack_stream_t *s, size_t len) {
    vstr_t vstr;
    read_into_vstr(s, &vstr, len);
    return ov_obj_new_bytes_from_vstr(&vstr);
}

ov_obj_t read_str(msgpack_stream_t *s, size_t len) {
    vstr_t vstr;
    read_into_vstr(s, &vstr, len);
    return ov_obj_new_str_from_vstr(&vstr);
}

ov_obj_t unpack(msgpack_stream_t *s, ov_obj_t ext_hook, bool use_list);

ov_obj_t read_ext(msgpack_stream_t *s, size_t len, ov_obj_t ext_hook) {
    auto code = int8_t(read1(s));
    ov_obj_t data = read_bin(s, len);
    if (ext_hook != ov_const_none) {
        return ov_call_function_2(ext_hook, ov_obj_new_small_int(code), data);
    }
    return mod_msgpack_exttype_new(code, data);
}

ov_obj_t read_array(msgpack_stream_t *s, size_t len, ov_obj_t ext_hook, bool use_list) {
    ov_obj_t list = ov_obj_new_list(0, nullptr);
    for (size_t i = 0; i < len; ++i) {
        ov_obj_list_append(list, unpack(s, ext_hook, use_list));
    }
    if (use_list) {
        return list;
    }
    size_t n;
    ov_obj_t *items;
    ov_obj_list_get(list, &n, &items);
    return ov_obj_new_tuple(n, items);
}

ov_obj_t read_map(msgpack_stream_t *s, size_t len, ov_obj_t ext_hook, bool use_list) {
    // Sized for the announced entries, up to a bound: beyond it the dict grows
    // as entries actually arrive.
    constexpr size_t PRESIZE_MAX = 64;
    ov_obj_t dict = ov_obj_new_dict(len < PRESIZE_MAX ? len : PRESIZE_MAX);
    for (size_t i = 0; i < len; ++i) {
        ov_obj_t key = unpack(s, ext_hook, use_list);
        ov_obj_t value = unpack(s, ext_hook, use_list);
        ov_obj_dict_store(dict, key, value);
    }
    return dict;
}

ov_obj_t unpack(msgpack_stream_t *s, ov_obj_t ext_hook, bool use_list) {
    ov_cstack_check();
    uint8_t code = read1(s);
    if (code < 0x80 || code >= 0xe0) {
        return ov_obj_new_small_int(int8_t(code));  // positive and negative fixint
    }
    if ((code & 0xe0) == 0xa0) {
        size_t len = code & 0x1f;
        char buf[31];
        read_bytes(s, buf, len);
        return ov_obj_new_str(buf, len);
    }
    if ((code & 0xf0) == 0x90) {
        return read_array(s, code & 0x0f, ext_hook, use_list);
    }
    if ((code & 0xf0) == 0x80) {
        return read_map(s, code & 0x0f, ext_hook, use_list);
    }
    switch (code) {
        case 0xc0:
            return ov_const_none;
        case 0xc2:
            return ov_const_false;
        case 0xc3:
            return ov_const_true;
        case 0xc4:
        case 0xc5:
        case 0xc6:
            return read_bin(s, read_size(s, code - 0xc4));
        case 0xc7:
        case 0xc8:
        case 0xc9:
            return read_ext(s, read_size(s, code - 0xc7), ext_hook);
        case 0xca:
            return ov_obj_new_float(std::bit_cast<float>(uint32_t(read_num(s, 4))));
        case 0xcb:
            return ov_obj_new_float(float(std::bit_cast<double>(read_num(s, 8))));
        case 0xcc:
            return ov_obj_new_small_int(ov_int_t(read_num(s, 1)));
        case 0xcd:
            return ov_obj_new_small_int(ov_int_t(read_num(s, 2)));
        case 0xce:
            return ov_obj_new_int_from_uint(ov_uint_t(read_num(s, 4)));
        case 0xcf:
            return ov_obj_new_int_from_ull(read_num(s, 8));
        case 0xd0:
            return ov_obj_new_small_int(int8_t(read_num(s, 1)));
        case 0xd1:
            return ov_obj_new_small_int(int16_t(read_num(s, 2)));
        case 0xd2:
            return ov_obj_new_int(int32_t(uint32_t(read_num(s, 4))));
        case 0xd3:
            return ov_obj_new_int_from_ll(static_cast<long long>(read_num(s, 8)));
        case 0xd4:
        case 0xd5:
        case 0xd6:
        case 0xd7:
        case 0xd8:
            return read_ext(s, size_t(1) << (code - 0xd4), ext_hook);
        case 0xd9:
        case 0xda:
        case 0xdb:
            return read_str(s, read_size(s, code - 0xd9));
        case 0xdc:
        case 0xdd:
            return read_array(s, read_size(s, code - 0xdc + 1), ext_hook, use_list);
        case 0xde:
        case 0xdf:
            return read_map(s, read_size(s, code - 0xde + 1), ext_hook, use_list);
        default:
            break;
    }
    ov_raise_ValueError(OV_ERROR_TEXT("Invalid format"));
}

}  // namespace

void common_hal_msgpack_pack(ov_obj_t obj, ov_obj_t stream_obj, ov_obj_t default_handler) {
    const ov_stream_p_t *proto = ov_get_stream_raise(stream_obj, OV_STREAM_OP_WRITE);
    msgpack_stream_t s = {stream_obj, proto->read, proto->write, 0};
    pack(obj, &s, default_handler);
}

ov_obj_t common_hal_msgpack_unpack(ov_obj_t stream_obj, ov_obj_t ext_hook, bool use_list) {
    const ov_stream_p_t *proto = ov_get_stream_raise(stream_obj, OV_STREAM_OP_READ);
    msgpack_stream_t s = {stream_obj, proto->read, proto->write, 0};
    return unpack(&s, ext_hook, use_list);
}
