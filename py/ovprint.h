// py/ovprint.h: print sinks and the formatter.
// All text output goes through an ov_print_t: a data pointer and a function
// that takes bytes. ov_printf understands %b %c %d %u %x %X %p %P %q %s %S and
// the float directives, with flags - + space 0, a width and a precision.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "py/errtext.h"
#include "py/obj.h"

typedef void (*ov_print_strn_t)(void *data, const char *str, size_t len);

struct ov_print_t {
    void *data;
    ov_print_strn_t print_strn;
};

// A printer with its own separators for containers (JSON output).
struct ov_print_ext_t {
    ov_print_t base;
    const char *item_separator;
    const char *key_separator;
};

enum : unsigned {
    PF_FLAG_LEFT_ADJUST = 0x001,
    PF_FLAG_SHOW_SIGN = 0x002,
    PF_FLAG_SPACE_SIGN = 0x004,
    PF_FLAG_SHOW_PREFIX = 0x008,
    PF_FLAG_PAD_AFTER_SIGN = 0x010,
    PF_FLAG_CENTER_ADJUST = 0x020,
    PF_FLAG_ADD_PERCENT = 0x040,
    PF_FLAG_SHOW_OCTAL_LETTER = 0x080,
    PF_FLAG_ALWAYS_DECIMAL = 0x100,
    PF_FLAG_SEP_POS = 9,  // bits 9..16: the digit-group separator character
};

// The console (with "\n" turned into "\r\n") and whatever sys.stdout is.
extern const ov_print_t ov_plat_print;
extern const ov_print_t ov_sys_stdout_print;

int ov_print_str(const ov_print_t *print, const char *str);
int ov_print_strn(const ov_print_t *print, const char *str, size_t len, unsigned flags, char fill, int width);
int ov_print_ov_int(const ov_print_t *print, ov_obj_t x, unsigned base, int base_char, unsigned flags, char fill,
                    int width, int prec);
int ov_print_float(const ov_print_t *print, float f, char fmt, unsigned flags, char fill, int width, int prec);

int ov_printf(const ov_print_t *print, const char *fmt, ...);
int ov_vprintf(const ov_print_t *print, const char *fmt, va_list args);
int ov_cprintf(const ov_print_t *print, ov_rom_error_text_t msg, ...);
int ov_vcprintf(const ov_print_t *print, ov_rom_error_text_t msg, va_list args);

// The stored message, decoded, to sys.stdout.
void serial_write_compressed(ov_rom_error_text_t msg);

// Hooks the number Parts provide: integer digits and float text.
// ov_format_float writes at most buf_size bytes including the NUL.
int ov_format_float(float f, char *buf, size_t buf_size, char fmt, int prec, char sign);
