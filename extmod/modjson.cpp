// extmod/modjson.cpp: the json module.
//
// Writing is printing: every type that can appear in JSON prints itself for
// the PRINT_JSON kind, and the containers take their separators from the
// ov_print_ext_t they are handed. Reading is one loop over the input's bytes
// that keeps the open containers in a list on the heap, so deep nesting costs
// heap and never C stack. The reader is lenient by design: commas and colons
// may stand anywhere or be left out, and either closing bracket closes either
// kind of container.
#include "py/builtin.h"
#include "py/nlr.h"
#include "py/objarray.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/ovprint.h"
#include "py/parsenum.h"
#include "py/runtime.h"
#include "py/stream.h"

extern const ov_obj_module_t ov_module_json;

namespace {

// ---- writing ------------------------------------------------------------------

// The separators argument: None for ", " and ": ", else two strings.
void set_separators(ov_print_ext_t *print, ov_obj_t separators) {
    if (separators == ov_const_none) {
        print->item_separator = ", ";
        print->key_separator = ": ";
        return;
    }
    ov_obj_t *items;
    ov_obj_get_array_fixed_n(separators, 2, &items);
    print->item_separator = ov_obj_str_get_str(items[0]);
    print->key_separator = ov_obj_str_get_str(items[1]);
}

ov_obj_t json_dump(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args) {
    enum { ARG_obj, ARG_stream, ARG_separators };
    static constinit const ov_arg_t allowed_args[] = {
        {OV_QSTR_obj, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_stream, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_separators, OV_ARG_KW_ONLY | OV_ARG_OBJ, {.u_rom_obj = OV_ROM_NONE}},
    };
    ov_arg_val_t vals[3];
    ov_arg_parse_all(n_args, args, kw_args, 3, allowed_args, vals);
    ov_obj_t stream = vals[ARG_stream].u_obj;
    ov_get_stream_raise(stream, OV_STREAM_OP_WRITE);
    ov_print_ext_t print;
    print.base = {ov_obj_to_ptr(stream), ov_stream_write_adaptor};
    set_separators(&print, vals[ARG_separators].u_obj);
    ov_obj_print_helper(&print.base, vals[ARG_obj].u_obj, PRINT_JSON);
    return ov_const_none;
}

ov_obj_t json_dumps(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args) {
    enum { ARG_obj, ARG_separators };
    static constinit const ov_arg_t allowed_args[] = {
        {OV_QSTR_obj, OV_ARG_REQUIRED | OV_ARG_OBJ, {.u_obj = OV_OBJ_NULL}},
        {OV_QSTR_separators, OV_ARG_KW_ONLY | OV_ARG_OBJ, {.u_rom_obj = OV_ROM_NONE}},
    };
    ov_arg_val_t vals[2];
    ov_arg_parse_all(n_args, args, kw_args, 2, allowed_args, vals);
    ov_print_ext_t print;
    set_separators(&print, vals[ARG_separators].u_obj);
    vstr_t vstr;
    vstr_init_print(&vstr, 8, &print.base);
    ov_obj_print_helper(&print.base, vals[ARG_obj].u_obj, PRINT_JSON);
    return ov_obj_new_str_from_vstr(&vstr);
}

// ---- reading ------------------------------------------------------------------

constexpr size_t READINTO_BUF_SIZE = 64;

// The byte source of one parse: memory (loads), a native stream read a byte
// at a time, or an object's readinto method filling a 64-byte bytearray.
struct json_stream_t {
    ov_obj_t stream_obj;
    ov_stream_read_fun_t read;
    int errcode;
    ov_obj_t python_readinto[2];  // the method and its self
    ov_obj_t bytearray_obj;
    size_t start;
    size_t end;
    const uint8_t *mem;
    const uint8_t *mem_end;
    bool at_end;
    bool have_cur;  // cur is read from the source and not yet used
    uint8_t cur;    // the current byte; 0 is the end of the input
};

// Reads the next byte into cur.
void json_fetch(json_stream_t *s) {
    if (s->at_end) {
        return;
    }
    if (s->mem != nullptr) {
        if (s->mem < s->mem_end) {
            s->cur = *s->mem++;
            return;
        }
    } else if (s->read != nullptr) {
        uint8_t byte;
        size_t n = s->read(s->stream_obj, &byte, 1, &s->errcode);
        if (n == OV_STREAM_ERROR) {
            ov_raise_OSError(s->errcode);
        }
        if (n == 1) {
            s->cur = byte;
            return;
        }
    } else {
        if (s->start == s->end) {
            ov_obj_t call[3] = {s->python_readinto[0], s->python_readinto[1], s->bytearray_obj};
            ov_obj_t got = ov_call_method_n_kw(1, 0, call);
            if (got == ov_const_none) {
                s->errcode = OV_EAGAIN;
                ov_raise_OSError(s->errcode);
            }
            ov_int_t n = ov_obj_get_int(got);
            s->start = 0;
            s->end = n > 0 ? size_t(n) : 0;
        }
        // The method holds the bytearray and may have resized it: read what
        // it has now, never more.
        ov_buffer_info_t info;
        ov_get_buffer_raise(s->bytearray_obj, &info, OV_BUFFER_READ);
        if (s->end > info.len) {
            s->end = info.len;
        }
        if (s->start < s->end) {
            s->cur = static_cast<const uint8_t *>(info.buf)[s->start++];
            return;
        }
    }
    s->at_end = true;
    s->cur = 0;
}

// The current byte, read only when it is first asked for: a value that ends
// with its own closing byte (a bracket, a quote, a keyword) leaves the byte
// after it in the source, where load's caller finds it.
uint8_t json_peek(json_stream_t *s) {
    if (!s->have_cur) {
        json_fetch(s);
        s->have_cur = true;
    }
    return s->cur;
}

void json_consume(json_stream_t *s) { s->have_cur = false; }

// The white space of JSON text; other control bytes are no blanks.
bool is_json_space(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

[[noreturn]] void syntax_error() { ov_raise_ValueError(OV_ERROR_TEXT("syntax error in JSON")); }

// The rest of a keyword after its first letter.
void expect(json_stream_t *s, const char *rest) {
    for (; *rest != 0; ++rest) {
        if (json_peek(s) != uint8_t(*rest)) {
            syntax_error();
        }
        json_consume(s);
    }
}

bool is_number_byte(uint8_t c) {
    return unichar_isdigit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

// A number: first and the run of number bytes after it. Text the number
// parsers refuse ("1-2", "1e") is a JSON syntax error like any other.
ov_obj_t parse_number(json_stream_t *s, uint8_t first, vstr_t *text) {
    vstr_reset(text);
    vstr_add_byte(text, first);
    bool is_float = false;
    for (uint8_t c; is_number_byte(c = json_peek(s)); json_consume(s)) {
        is_float |= c == '.' || c == 'e' || c == 'E';
        vstr_add_byte(text, c);
    }
    ov_obj_t result = OV_OBJ_NULL;
    nlr_try(
        [&] {
            result = is_float ? ov_parse_num_decimal(vstr_str(text), vstr_len(text), false, false, nullptr)
                              : ov_parse_num_integer(vstr_str(text), vstr_len(text), 10, nullptr);
        },
        [&](void *exc) {
            if (!ov_obj_exception_match(ov_obj_from_ptr(exc), &ov_type_ValueError)) {
                nlr_jump(exc);
            }
        });
    if (result == OV_OBJ_NULL) {
        syntax_error();
    }
    return result;
}

unsigned hex_digit_value(uint8_t c) {
    // No validation: any byte stands for some value.
    return c >= '0' && c <= '9' ? unsigned(c - '0') : unsigned((c | 0x20) - 87);
}

// The four hexadecimal digits of a \u escape.
uint32_t parse_hex4(json_stream_t *s) {
    uint32_t num = 0;
    for (int i = 0; i < 4; ++i) {
        num = (num << 4) + hex_digit_value(json_peek(s));
        json_consume(s);
    }
    // Four digits make at most 16 bits; stray bytes must not make a value
    // that is no code point at all.
    return num & 0xffff;
}

void parse_escape(json_stream_t *s, vstr_t *text);

// A \u escape after its "u". Encoders write a character beyond U+FFFF as
// the two escapes of its UTF-16 surrogate pair: such a pair is that one
// character. A surrogate without its partner stays a code point of its own.
void parse_unicode_escape(json_stream_t *s, vstr_t *text) {
    uint32_t cp = parse_hex4(s);
    while (cp >= 0xd800 && cp < 0xdc00 && json_peek(s) == '\\') {
        json_consume(s);
        if (json_peek(s) != 'u') {
            vstr_add_char(text, cp);
            parse_escape(s, text);  // some other escape: it cannot come back here
            return;
        }
        json_consume(s);
        uint32_t next = parse_hex4(s);
        if (next >= 0xdc00 && next < 0xe000) {
            cp = 0x10000 + ((cp - 0xd800) << 10) + (next - 0xdc00);
            break;
        }
        vstr_add_char(text, cp);
        cp = next;
    }
    vstr_add_char(text, cp);
}

// The character an escape stands for, after its backslash.
void parse_escape(json_stream_t *s, vstr_t *text) {
    uint8_t c = json_peek(s);
    json_consume(s);
    switch (c) {
        case 0:
            syntax_error();
        case 'b':
            c = 8;
            break;
        case 'f':
            c = 12;
            break;
        case 'n':
            c = 10;
            break;
        case 'r':
            c = 13;
            break;
        case 't':
            c = 9;
            break;
        case 'u':
            parse_unicode_escape(s, text);
            return;
        default:
            break;  // \" \\ \/ and any other byte stand for themselves
    }
    vstr_add_byte(text, c);
}

// A string after its opening quote, up to the closing one.
ov_obj_t parse_string(json_stream_t *s, vstr_t *text) {
    vstr_reset(text);
    for (uint8_t c; (c = json_peek(s)) != '"';) {
        if (c == 0) {
            syntax_error();
        }
        json_consume(s);
        if (c == '\\') {
            parse_escape(s, text);
        } else {
            vstr_add_byte(text, c);
        }
    }
    json_consume(s);
    return ov_obj_new_str(vstr_str(text), vstr_len(text));
}

ov_obj_t json_parse(json_stream_t *s, bool first_value_only) {
    vstr_t text;
    vstr_init(&text, 8);
    ov_obj_t stack = OV_OBJ_NULL;  // the open containers outside stack_top
    ov_obj_t stack_top = OV_OBJ_NULL;
    bool stack_top_is_list = false;
    ov_obj_t key = OV_OBJ_NULL;  // a dict key waiting for its value
    for (;;) {
        uint8_t c = json_peek(s);
        if (c == 0) {
            syntax_error();
        }
        json_consume(s);
        ov_obj_t next;
        bool enter = false;
        switch (c) {
            case ',':
            case ':':
            case ' ':
            case '\t':
            case '\n':
            case '\r':
                continue;
            case 'n':
                expect(s, "ull");
                next = ov_const_none;
                break;
            case 'f':
                expect(s, "alse");
                next = ov_const_false;
                break;
            case 't':
                expect(s, "rue");
                next = ov_const_true;
                break;
            case '"':
                next = parse_string(s, &text);
                break;
            case '[':
                next = ov_obj_new_list(0, nullptr);
                enter = true;
                break;
            case '{':
                next = ov_obj_new_dict(0);
                enter = true;
                break;
            case ']':
            case '}': {
                // Nothing open, or a dict key left without its value.
                if (stack_top == OV_OBJ_NULL || key != OV_OBJ_NULL) {
                    syntax_error();
                }
                size_t depth = 0;
                if (stack != OV_OBJ_NULL) {
                    ov_obj_t *open;
                    ov_obj_list_get(stack, &depth, &open);
                }
                if (depth == 0) {
                    if (first_value_only) {
                        return stack_top;
                    }
                    goto done;
                }
                stack_top = ov_obj_list_pop(stack, depth - 1);
                stack_top_is_list = ov_obj_is_type(stack_top, &ov_type_list);
                continue;
            }
            default:
                if (c == '-' || unichar_isdigit(c)) {
                    next = parse_number(s, c, &text);
                    break;
                }
                syntax_error();
        }
        if (stack_top == OV_OBJ_NULL) {
            stack_top = next;
            stack_top_is_list = enter && ov_obj_is_type(next, &ov_type_list);
            if (!enter) {
                // A scalar at the top level is the whole value.
                goto done;
            }
            continue;
        }
        if (stack_top_is_list) {
            ov_obj_list_append(stack_top, next);
        } else if (key == OV_OBJ_NULL) {
            if (enter) {
                syntax_error();  // a container cannot be a key
            }
            key = next;
        } else {
            ov_obj_dict_store(stack_top, key, next);
            key = OV_OBJ_NULL;
        }
        if (enter) {
            if (stack == OV_OBJ_NULL) {
                stack = ov_obj_new_list(1, &stack_top);
            } else {
                ov_obj_list_append(stack, stack_top);
            }
            stack_top = next;
            stack_top_is_list = ov_obj_is_type(next, &ov_type_list);
        }
    }
done:
    if (!first_value_only) {
        while (is_json_space(json_peek(s))) {
            json_consume(s);
        }
        // A NUL byte is no end of the text, though it reads as one.
        if (json_peek(s) != 0 || !s->at_end) {
            syntax_error();
        }
    }
    vstr_clear(&text);
    return stack_top;
}

ov_obj_t json_load(ov_obj_t stream_obj) {
    json_stream_t s = {};
    s.stream_obj = stream_obj;
    const ov_stream_p_t *proto = ov_get_stream(stream_obj);
    if (proto != nullptr && proto->read != nullptr) {
        s.read = proto->read;
    } else {
        ov_load_method(stream_obj, OV_QSTR_readinto, s.python_readinto);
        s.bytearray_obj = ov_obj_new_bytearray(READINTO_BUF_SIZE, nullptr);
    }
    return json_parse(&s, true);
}

ov_obj_t json_loads(ov_obj_t text) {
    ov_buffer_info_t info;
    ov_get_buffer_raise(text, &info, OV_BUFFER_READ);
    json_stream_t s = {};
    s.stream_obj = text;
    s.mem = static_cast<const uint8_t *>(info.buf);
    s.mem_end = s.mem + info.len;
    return json_parse(&s, false);
}

OV_DEFINE_CONST_FUN_OBJ_KW(json_dump_obj, 2, json_dump);
OV_DEFINE_CONST_FUN_OBJ_KW(json_dumps_obj, 1, json_dumps);
OV_DEFINE_CONST_FUN_OBJ_1(json_load_obj, json_load);
OV_DEFINE_CONST_FUN_OBJ_1(json_loads_obj, json_loads);

constinit const ov_rom_map_elem_t json_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_json)},
    {OV_ROM_QSTR(OV_QSTR_dump), OV_ROM_PTR(&json_dump_obj)},
    {OV_ROM_QSTR(OV_QSTR_dumps), OV_ROM_PTR(&json_dumps_obj)},
    {OV_ROM_QSTR(OV_QSTR_load), OV_ROM_PTR(&json_load_obj)},
    {OV_ROM_QSTR(OV_QSTR_loads), OV_ROM_PTR(&json_loads_obj)},
};
constinit const ov_obj_dict_t json_module_globals = ov_rom_dict(json_module_globals_table);

}  // namespace

constinit const ov_obj_module_t ov_module_json = {{&ov_type_module}, const_cast<ov_obj_dict_t *>(&json_module_globals)};
