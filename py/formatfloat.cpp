// py/formatfloat.cpp: text of a single-precision float.
// This first version goes through the C library's double conversion, which is
// exact for every float but may differ from the shortest single-precision
// text in the last digits; the dedicated float printer replaces it.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "py/ovprint.h"

namespace {

// Copies text to buf (bounded by buf_size, NUL included); returns the length.
int put_text(char *buf, size_t buf_size, char sign, const char *text) {
    size_t n = 0;
    if (buf_size == 0) {
        return 0;
    }
    if (sign != 0 && n + 1 < buf_size) {
        buf[n++] = sign;
    }
    for (; *text != '\0' && n + 1 < buf_size; ++text) {
        buf[n++] = *text;
    }
    buf[n] = '\0';
    return int(n);
}

}  // namespace

int ov_format_float(float f, char *buf, size_t buf_size, char fmt, int prec, char sign) {
    if (buf_size == 0) {
        return 0;
    }
    if (prec < 0) {
        prec = 6;
    }
    bool upper = fmt == 'E' || fmt == 'F' || fmt == 'G';
    if (std::isnan(f)) {
        return put_text(buf, buf_size, sign, upper ? "NAN" : "nan");
    }
    bool neg = std::signbit(f);
    if (std::isinf(f)) {
        return put_text(buf, buf_size, neg ? '-' : sign, upper ? "INF" : "inf");
    }
    char spec[8];
    char *p = spec;
    *p++ = '%';
    if (!neg && sign != 0) {
        *p++ = sign;  // '+' or ' ', as the C library understands them
    }
    *p++ = '.';
    *p++ = '*';
    char conv = fmt;
    if (conv != 'e' && conv != 'E' && conv != 'f' && conv != 'F' && conv != 'g' && conv != 'G') {
        conv = 'g';
    }
    *p++ = conv;
    *p = '\0';
    int n = snprintf(buf, buf_size, spec, prec, double(f));
    if (n >= 0 && size_t(n) >= buf_size && (conv == 'f' || conv == 'F')) {
        // Too long for the buffer: drop fraction digits, and when the integer
        // part alone does not fit, use the exponent form.
        int over = n - int(buf_size - 1);
        if (over <= prec) {
            n = snprintf(buf, buf_size, spec, prec - over, double(f));
        } else {
            spec[p - spec - 1] = conv == 'f' ? 'e' : 'E';
            n = snprintf(buf, buf_size, spec, prec, double(f));
        }
    }
    if (n < 0) {
        buf[0] = '\0';
        return 0;
    }
    return size_t(n) < buf_size ? n : int(buf_size - 1);
}
