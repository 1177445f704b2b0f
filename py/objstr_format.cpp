// py/objstr_format.cpp: str.format (also bytes.format) and the % operator
// of str and bytes.
// Both formatters scan the template once and write into one growing buffer;
// numbers go straight into it through the padding-aware printers of
// py/ovprint.h, so the only intermediate objects are the strings made for a
// conversion (!r, !s) and the scratch text of %r and %s. The result has the
// template's type.
//
// Text counts in bytes throughout (widths, precisions, padding), as the
// printers do. A str result stays valid UTF-8: a precision cut backs off to a
// character boundary, a character made from an int (the 'c' type of both
// formatters) is encoded as UTF-8 in a str and is one raw byte in bytes, and
// the bytes of a bytes argument are checked before they become str text.
#include <cstring>

#include "py/gc.h"
#include "py/objarray.h"
#include "py/objdict.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/ovprint.h"
#include "py/runtime.h"

namespace {

// An int (small or arbitrary precision) or a bool.
bool arg_looks_integer(ov_obj_t o) { return ov_obj_is_int(o) || ov_obj_is_bool(o); }

// Looks integer, or is a float.
bool arg_looks_numeric(ov_obj_t o) { return arg_looks_integer(o) || ov_obj_is_float(o); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An instance of a class derived from int, float, str or bytes is formatted
// by its native part; any other object is its own value.
constinit const ov_obj_type_t *const formatted_native_types[] = {&ov_type_int, &ov_type_float, &ov_type_str,
                                                                 &ov_type_bytes};
ov_obj_t native_value(ov_obj_t o) {
    if (!ov_obj_is_obj(o) || !ov_obj_is_instance_type(ov_obj_get_type(o))) {
        return o;
    }
    for (const ov_obj_type_t *t : formatted_native_types) {
        ov_obj_t native = ov_obj_cast_to_native_base(o, t);
        if (native != OV_OBJ_NULL) {
            ov_obj_assert_native_inited(native);
            return native;
        }
    }
    return o;
}

// Decimal digits at *s (below top) as a width or precision. A value too big
// to print stops growing at 2**30, so that the printers' arithmetic cannot
// overflow; printing that much runs out of memory anyway.
int parse_decimal(const char **s, const char *top) {
    constexpr int cap = 1 << 30;
    int v = 0;
    const char *p = *s;
    for (; p < top && is_digit(*p); ++p) {
        v = v < cap / 10 ? v * 10 + (*p - '0') : cap;
    }
    *s = p;
    return v;
}

// The length of data cut to at most prec bytes; in UTF-8 text the cut backs
// off to the start of the character it would split.
size_t cut_to_precision(const char *data, size_t len, int prec, bool text) {
    if (prec < 0 || size_t(prec) >= len) {
        return len;
    }
    size_t n = size_t(prec);
    while (text && n > 0 && utf8_is_continuation(uint8_t(data[n]))) {
        --n;
    }
    return n;
}

// The character for the 'c' type: the value's low 8 bits, as UTF-8 in text
// and as one byte otherwise. buf has room for 2 bytes; returns the length.
size_t char_from_int(ov_obj_t arg, bool text, char *buf) {
    uint8_t b = uint8_t(ov_obj_get_int_truncated(arg));
    if (text && b >= 0x80) {
        buf[0] = char(0xc0 | (b >> 6));
        buf[1] = char(0x80 | (b & 0x3f));
        return 2;
    }
    buf[0] = char(b);
    return 1;
}

// A result of bytes or bytearray type holds raw bytes; anything else is text.
bool is_text_type(const ov_obj_type_t *type) {
    return type != &ov_type_bytes && type != &ov_type_bytearray;
}

// ---- str.format ------------------------------------------------------------------------

[[noreturn]] void raise_unmatched(char brace) {
    ov_raise_ValueError_varg(OV_ERROR_TEXT("unmatched '%c' in format"), brace);
}

[[noreturn]] void raise_unknown_format_code(char type, ov_obj_t arg) {
    ov_raise_ValueError_varg(OV_ERROR_TEXT("unknown format code '%c' for object of type '%q'"), type,
                             ov_obj_get_type_qstr(arg));
}

[[noreturn]] void raise_attributes_not_supported() {
    ov_raise_NotImplementedError(OV_ERROR_TEXT("attributes not supported"));
}

// The argument a field names: automatic numbering for an empty name, a
// positional index for a name starting with a digit, else a keyword.
ov_obj_t field_argument(const char *name, const char *name_top, int *arg_i, size_t n_args, const ov_obj_t *args,
                        ov_map_t *kwargs) {
    size_t index;
    if (name == name_top) {
        if (*arg_i < 0) {
            ov_raise_ValueError(
                OV_ERROR_TEXT("can't switch from manual field specification to automatic field numbering"));
        }
        index = size_t(*arg_i);
        ++*arg_i;
    } else if (is_digit(*name)) {
        if (*arg_i > 0) {
            ov_raise_ValueError(
                OV_ERROR_TEXT("can't switch from automatic field numbering to manual field specification"));
        }
        *arg_i = -1;
        index = 0;
        for (; name < name_top && is_digit(*name); ++name) {
            if (index <= n_args) {  // beyond that the index is out of range anyway
                index = index * 10 + size_t(*name - '0');
            }
        }
        if (name < name_top) {
            raise_attributes_not_supported();
        }
    } else {
        const char *key_top = name;
        while (key_top < name_top && *key_top != '.' && *key_top != '[') {
            ++key_top;
        }
        if (key_top < name_top) {
            raise_attributes_not_supported();
        }
        ov_obj_t key = ov_obj_new_str_via_qstr(name, size_t(key_top - name));
        ov_map_elem_t *e = kwargs != nullptr ? ov_map_lookup(kwargs, key, OV_MAP_LOOKUP) : nullptr;
        if (e == nullptr) {
            ov_raise_type_arg(&ov_type_KeyError, key);
        }
        return e->value;
    }
    // args[0] is the template.
    if (index >= n_args - 1) {
        ov_raise_IndexError_varg(OV_ERROR_TEXT("%q index out of range"), qstr(OV_QSTR_tuple));
    }
    return args[index + 1];
}

bool is_align(char c) { return c == '<' || c == '>' || c == '=' || c == '^'; }

// Formats arg by the (already expanded) spec
// [[fill]align][sign][#][0][width][grouping][.precision][type].
void format_with_spec(const ov_print_t *print, ov_obj_t obj, const char *s, const char *top, bool text) {
    ov_obj_t arg = native_value(obj);  // messages name obj's own type
    char fill = '\0';
    char align = '\0';
    char sign = '\0';
    char type = '\0';
    unsigned flags = 0;
    int width = -1;
    int prec = -1;

    if (s + 1 < top && is_align(s[1])) {
        fill = s[0];
        align = s[1];
        s += 2;
    } else if (s < top && is_align(s[0])) {
        align = *s++;
    }
    if (s < top && (*s == '+' || *s == '-' || *s == ' ')) {
        sign = *s++;
        if (sign == '+') {
            flags |= PF_FLAG_SHOW_SIGN;
        } else if (sign == ' ') {
            flags |= PF_FLAG_SPACE_SIGN;
        }
    }
    if (s < top && *s == '#') {
        flags |= PF_FLAG_SHOW_PREFIX;
        ++s;
    }
    if (s < top && *s == '0') {
        if (align == '\0' && arg_looks_numeric(arg)) {
            align = '=';
        }
        if (fill == '\0') {
            fill = '0';
        }
        ++s;
    }
    if (s < top && is_digit(*s)) {
        width = parse_decimal(&s, top);
    }
    if (s < top && (*s == ',' || *s == '_')) {
        flags |= unsigned(uint8_t(*s)) << PF_FLAG_SEP_POS;
        ++s;
    }
    if (s < top && *s == '.') {
        ++s;
        if (s >= top || !is_digit(*s)) {
            ov_raise_ValueError(OV_ERROR_TEXT("invalid format specifier"));
        }
        prec = parse_decimal(&s, top);
    }
    if (s < top && *s != '\0' && strchr("bcdeEfFgGnosxX%", *s) != nullptr) {
        type = *s++;
    }
    if (s < top) {
        ov_raise_ValueError(OV_ERROR_TEXT("invalid format specifier"));
    }

    if (fill == '\0') {
        fill = ' ';
    }
    if (sign != '\0') {
        if (type == 's') {
            ov_raise_ValueError(OV_ERROR_TEXT("sign not allowed in string format specifier"));
        }
        if (type == 'c') {
            ov_raise_ValueError(OV_ERROR_TEXT("sign not allowed with integer format specifier 'c'"));
        }
    }
    if (align == '\0') {
        align = arg_looks_numeric(arg) ? '>' : '<';
    }
    switch (align) {
        case '<':
            flags |= PF_FLAG_LEFT_ADJUST;
            break;
        case '=':
            flags |= PF_FLAG_PAD_AFTER_SIGN;
            break;
        case '^':
            flags |= PF_FLAG_CENTER_ADJUST;
            break;
        default:
            break;  // '>' is the printers' own way
    }

    if (arg_looks_integer(arg)) {
        unsigned base = 10;
        char base_char = 'a';
        switch (type) {
            case '\0':
            case 'd':
            case 'n':
                break;
            case 'b':
                base = 2;
                break;
            case 'o':
                base = 8;
                if (flags & PF_FLAG_SHOW_PREFIX) {
                    flags |= PF_FLAG_SHOW_OCTAL_LETTER;
                }
                break;
            case 'x':
                base = 16;
                break;
            case 'X':
                base = 16;
                base_char = 'A';
                break;
            case 'c': {
                char ch[2];
                ov_print_strn(print, ch, char_from_int(arg, text, ch), flags, fill, width);
                return;
            }
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case '%':
                base = 0;  // printed as a float below
                break;
            default:
                raise_unknown_format_code(type, obj);
        }
        if (base != 0) {
            ov_print_ov_int(print, arg, base, base_char, flags, fill, width, 0);
            return;
        }
    }

    if (arg_looks_numeric(arg)) {
        float f = ov_obj_get_float(arg);
        switch (type) {
            case '\0':
            case 'n':
                type = 'g';
                break;
            case '%':
                type = 'f';
                f *= 100.0f;
                flags |= PF_FLAG_ADD_PERCENT;
                break;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
                break;
            default:
                raise_unknown_format_code(type, obj);
        }
        ov_print_float(print, f, type, flags, fill, width, prec);
        return;
    }

    if (align == '=') {
        ov_raise_ValueError(OV_ERROR_TEXT("'=' alignment not allowed in string format specifier"));
    }
    if (type != '\0' && type != 's') {
        raise_unknown_format_code(type, obj);
    }
    size_t len;
    const uint8_t *bytes = ov_obj_str_get_data(arg, &len);  // others raise the implicit-conversion error
    if (text && !ov_obj_is_str(arg) && !utf8_check(bytes, len)) {
        // The bytes of a bytes argument become str text: checked like any
        // text made from outside bytes.
        ov_raise_msg(&ov_type_UnicodeError, nullptr);
    }
    const char *data = reinterpret_cast<const char *>(bytes);
    len = cut_to_precision(data, len, prec, text);
    ov_print_strn(print, data, len, flags, fill, width);
}

}  // namespace

vstr_t ov_obj_str_format_helper(const char *str, const char *top, int *arg_i, size_t n_args, const ov_obj_t *args,
                                ov_map_t *kwargs) {
    bool text = is_text_type(ov_obj_get_type(args[0]));
    vstr_t vstr;
    ov_print_t print;
    vstr_init_print(&vstr, 16, &print);

    for (; str < top; ++str) {
        if (*str == '}') {
            if (str + 1 < top && str[1] == '}') {
                ++str;
                vstr_add_byte(&vstr, '}');
                continue;
            }
            raise_unmatched('}');
        }
        if (*str != '{') {
            vstr_add_byte(&vstr, uint8_t(*str));
            continue;
        }
        ++str;
        if (str < top && *str == '{') {
            vstr_add_byte(&vstr, '{');
            continue;
        }

        // A field: name, then !conversion, then :spec up to the matching '}'.
        const char *name = str;
        while (str < top && *str != '!' && *str != ':' && *str != '}') {
            ++str;
        }
        const char *name_top = str;
        char conversion = '\0';
        if (str < top && *str == '!') {
            ++str;
            if (str < top) {
                if (*str != 'r' && *str != 's') {
                    ov_raise_ValueError(OV_ERROR_TEXT("bad conversion specifier"));
                }
                conversion = *str++;
            }
        }
        if (str >= top) {
            raise_unmatched('{');
        }
        if (*str != ':' && *str != '}') {
            ov_raise_ValueError(OV_ERROR_TEXT("expected ':' after format specifier"));
        }
        const char *spec = nullptr;
        const char *spec_top = nullptr;
        if (*str == ':') {
            spec = ++str;
            int depth = 1;
            for (; str < top; ++str) {
                if (*str == '{') {
                    ++depth;
                } else if (*str == '}' && --depth == 0) {
                    break;
                }
            }
            if (str >= top) {
                raise_unmatched('{');
            }
            spec_top = str;
        }
        // str is at the field's closing brace.

        ov_obj_t arg = field_argument(name, name_top, arg_i, n_args, args, kwargs);
        ov_print_kind_t kind = conversion == 'r' ? PRINT_REPR : PRINT_STR;
        if (spec == nullptr) {
            ov_obj_print_helper(&print, arg, kind);
            continue;
        }
        if (conversion != '\0') {
            vstr_t conv;
            ov_print_t conv_print;
            vstr_init_print(&conv, 16, &conv_print);
            ov_obj_print_helper(&conv_print, arg, kind);
            arg = ov_obj_new_str_from_utf8_vstr(&conv);
        }
        if (memchr(spec, '{', size_t(spec_top - spec)) == nullptr) {
            format_with_spec(&print, arg, spec, spec_top, text);
        } else {
            // Nested fields in the spec take their arguments after this one.
            ov_cstack_check();
            vstr_t expanded = ov_obj_str_format_helper(spec, spec_top, arg_i, n_args, args, kwargs);
            format_with_spec(&print, arg, expanded.buf, expanded.buf + expanded.len, text);
            vstr_clear(&expanded);
        }
    }
    return vstr;
}

ov_obj_t ov_obj_str_format(size_t n_args, const ov_obj_t *args, ov_map_t *kwargs) {
    ov_obj_t self = args[0];
    const ov_obj_type_t *type = ov_obj_get_type(self);
    size_t len;
    const char *str;
    char *copy = nullptr;
    if (ov_obj_is_str_or_bytes(self)) {
        str = reinterpret_cast<const char *>(ov_obj_str_get_data_no_check(self, &len));
    } else {
        // A mutable template (bytearray) is copied: an argument's __str__
        // could change it under the scan.
        ov_buffer_info_t info;
        ov_get_buffer_raise(self, &info, OV_BUFFER_READ);
        len = info.len;
        copy = static_cast<char *>(m_malloc(len + 1));
        memcpy(copy, info.buf, len);
        str = copy;
    }
    int arg_i = 0;
    vstr_t vstr = ov_obj_str_format_helper(str, str + len, &arg_i, n_args, args, kwargs);
    if (copy != nullptr) {
        m_free(copy);
    }
    return ov_obj_new_str_type_from_vstr(type, &vstr);
}

// ---- the % operator ---------------------------------------------------------------

namespace {

[[noreturn]] void raise_incomplete_format() { ov_raise_ValueError(OV_ERROR_TEXT("incomplete format")); }

[[noreturn]] void raise_needs_more_arguments() {
    ov_raise_TypeError(OV_ERROR_TEXT("format string needs more arguments"));
}

// The next positional argument as an int (a '*' width or precision).
int star_argument(const ov_obj_t *args, size_t n_args, size_t *arg_i) {
    if (*arg_i >= n_args) {
        raise_needs_more_arguments();
    }
    return int(ov_obj_get_int(args[(*arg_i)++]));
}

}  // namespace

ov_obj_t ov_obj_str_modulo_format(ov_obj_t pattern, ov_obj_t args_in) {
    bool is_bytes = ov_obj_get_type(pattern) == &ov_type_bytes;
    size_t len;
    const char *start = reinterpret_cast<const char *>(ov_obj_str_get_data_no_check(pattern, &len));
    const char *top = start + len;

    size_t n_args = 1;
    ov_obj_t *args = &args_in;
    ov_obj_t dict = OV_OBJ_NULL;
    if (ov_obj_is_tuple_compatible(args_in)) {
        ov_obj_tuple_get(args_in, &n_args, &args);
    } else if (ov_obj_is_exact_type(args_in, &ov_type_dict)) {
        dict = args_in;
    }
    size_t arg_i = 0;

    vstr_t vstr;
    ov_print_t print;
    vstr_init_print(&vstr, 16, &print);

    for (const char *str = start; str < top; ++str) {
        if (*str != '%') {
            vstr_add_byte(&vstr, uint8_t(*str));
            continue;
        }
        if (++str >= top) {
            raise_incomplete_format();
        }
        if (*str == '%') {
            vstr_add_byte(&vstr, '%');
            continue;
        }

        ov_obj_t arg = OV_OBJ_NULL;
        if (*str == '(') {
            if (dict == OV_OBJ_NULL) {
                ov_raise_TypeError(OV_ERROR_TEXT("format needs a dict"));
            }
            arg_i = 1;  // the mapping was the one positional argument
            const char *key = ++str;
            while (str < top && *str != ')') {
                ++str;
            }
            if (str >= top) {
                ov_raise_ValueError(OV_ERROR_TEXT("incomplete format key"));
            }
            arg = ov_obj_dict_get(dict, ov_obj_new_str_via_qstr(key, size_t(str - key)));
            ++str;
        }

        unsigned flags = 0;
        char fill = ' ';
        bool alt = false;
        for (; str < top; ++str) {
            if (*str == '-') {
                flags |= PF_FLAG_LEFT_ADJUST;
            } else if (*str == '+') {
                flags |= PF_FLAG_SHOW_SIGN;
            } else if (*str == ' ') {
                flags |= PF_FLAG_SPACE_SIGN;
            } else if (*str == '#') {
                alt = true;
            } else if (*str == '0') {
                flags |= PF_FLAG_PAD_AFTER_SIGN;
                fill = '0';
            } else {
                break;
            }
        }
        if (str >= top) {
            raise_incomplete_format();
        }

        int width = 0;
        if (*str == '*') {
            width = star_argument(args, n_args, &arg_i);
            if (width < 0 && width > -__INT_MAX__) {
                // as printf does: a negative width adjusts to the left
                flags |= PF_FLAG_LEFT_ADJUST;
                width = -width;
            }
            ++str;
        } else {
            width = parse_decimal(&str, top);
        }
        if (str >= top) {
            raise_incomplete_format();
        }
        int prec = -1;
        if (*str == '.') {
            if (++str >= top) {
                raise_incomplete_format();
            }
            if (*str == '*') {
                prec = star_argument(args, n_args, &arg_i);
                ++str;
            } else {
                prec = parse_decimal(&str, top);
            }
            if (str >= top) {
                raise_incomplete_format();
            }
        }
        if (flags & PF_FLAG_LEFT_ADJUST) {
            // left adjustment pads with spaces after the text, never zeros
            fill = ' ';
            flags &= ~unsigned(PF_FLAG_PAD_AFTER_SIGN);
        }

        if (arg == OV_OBJ_NULL) {
            if (arg_i >= n_args) {
                raise_needs_more_arguments();
            }
            arg = args[arg_i++];
        }

        // Numbers and characters come from the native part of a derived
        // class's instance; %r and %s print the object itself.
        char conv = *str;
        if (conv != 'r' && conv != 's') {
            arg = native_value(arg);
        }
        switch (conv) {
            case 'c': {
                char ch[2];
                size_t n;
                // One byte of text: a str, or bytes in a bytes template.
                bool one_byte = (ov_obj_is_str(arg) || (is_bytes && ov_obj_is_type(arg, &ov_type_bytes))) &&
                                ov_obj_str_get_len(arg) == 1;
                if (one_byte) {
                    ch[0] = char(*ov_obj_str_get_data_no_check(arg, &n));
                } else if (arg_looks_integer(arg)) {
                    n = char_from_int(arg, !is_bytes, ch);
                } else {
                    ov_raise_TypeError_varg(OV_ERROR_TEXT("%%c needs int or char"));
                }
                ov_print_strn(&print, ch, n, flags, ' ', width);
                break;
            }
            case 'd':
            case 'i':
            case 'u':
                if (ov_obj_is_float(arg)) {
                    arg = ov_obj_new_int_from_float(ov_obj_float_value(arg));
                }
                ov_print_ov_int(&print, arg, 10, 'a', flags, fill, width, prec);
                break;
            case 'o':
                if (alt) {
                    flags |= PF_FLAG_SHOW_PREFIX | PF_FLAG_SHOW_OCTAL_LETTER;
                }
                ov_print_ov_int(&print, arg, 8, 'a', flags, fill, width, prec);
                break;
            case 'x':
            case 'X':
                if (alt) {
                    flags |= PF_FLAG_SHOW_PREFIX;
                }
                ov_print_ov_int(&print, arg, 16, conv == 'x' ? 'a' : 'A', flags, fill, width, prec);
                break;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
                ov_print_float(&print, ov_obj_get_float(arg), conv, flags, fill, width, prec);
                break;
            case 'r':
            case 's': {
                ov_print_kind_t kind = PRINT_STR;
                if (conv == 'r') {
                    kind = PRINT_REPR;
                } else if (is_bytes && ov_obj_is_type(native_value(arg), &ov_type_bytes)) {
                    // bytes into a bytes template: the bytes themselves
                    kind = PRINT_RAW;
                    arg = native_value(arg);
                }
                vstr_t scratch;
                ov_print_t scratch_print;
                vstr_init_print(&scratch, 16, &scratch_print);
                ov_obj_print_helper(&scratch_print, arg, kind);
                size_t n = cut_to_precision(scratch.buf, scratch.len, prec, !is_bytes);
                ov_print_strn(&print, scratch.buf, n, flags, ' ', width);
                vstr_clear(&scratch);
                break;
            }
            default:
                ov_raise_ValueError_varg(OV_ERROR_TEXT("unsupported format character '%c' (0x%x) at index %d"),
                                         conv, unsigned(uint8_t(conv)), int(str - start));
        }
    }

    if (dict == OV_OBJ_NULL && arg_i != n_args) {
        ov_raise_TypeError(OV_ERROR_TEXT("format string didn't convert all arguments"));
    }
    return ov_obj_new_str_type_from_vstr(is_bytes ? &ov_type_bytes : &ov_type_str, &vstr);
}
