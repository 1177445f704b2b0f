// The settings file reader (see settings.h). A streaming scanner: no buffer
// beyond the FAT driver's sector window, each lookup rescans from the start.
#include "supervisor/settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "extmod/fat/fat.h"
#include "extmod/vfs_fat.h"
#include "py/objint.h"
#include "py/parsenum.h"
#include "py/ovprint.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "supervisor/filesystem.h"

namespace {

// Looks up one key in the settings file and converts its text to the type asked for. The public
// functions wrap a sink around their destination, and find scans the file a byte at a time until
// the key matches, then passes the value to the quoted or the unquoted reader, which fills the
// sink. The typed readers work on that text afterwards, using the quoted flag to tell strings from
// bare values. END lies outside the byte range 0 to 255, so it cannot be mistaken for data.
constexpr int END = -1;

struct scanner_t {
    FIL fp;
};

// A read error and the end of the file look the same to callers.
int next_byte(scanner_t *s) {
    uint8_t b;
    unsigned got;
    if (f_read(&s->fp, &b, 1, &got) != FR_OK || got != 1) {
        return END;
    }
    return b;
}

bool is_space(int c) { return c == ' ' || c == '\t'; }

// Where the value goes: a growing text or a fixed buffer that counts what
// it cannot hold.
struct sink_t {
    // When set, it receives the bytes; when null, buf and cap are used instead.
    vstr_t *vstr;
    char *buf;
    size_t cap;
    // Counts every byte put, including those beyond cap, so that the caller can detect a value
    // that did not fit.
    size_t len;
};

void put(sink_t *k, char c) {
    if (k->vstr != nullptr) {
        vstr_add_byte(k->vstr, uint8_t(c));
    } else if (k->len < k->cap) {
        k->buf[k->len] = c;
    }
    ++k->len;
}

// The lead byte states the length and each following byte carries six bits. For 0x20AC the third
// branch gives 0xE2, 0x82, 0xAC.
void put_utf8(sink_t *k, uint32_t cp) {
    if (cp < 0x80) {
        put(k, char(cp));
    } else if (cp < 0x800) {
        put(k, char(0xC0 | (cp >> 6)));
        put(k, char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        put(k, char(0xE0 | (cp >> 12)));
        put(k, char(0x80 | ((cp >> 6) & 0x3F)));
        put(k, char(0x80 | (cp & 0x3F)));
    } else {
        put(k, char(0xF0 | (cp >> 18)));
        put(k, char(0x80 | ((cp >> 12) & 0x3F)));
        put(k, char(0x80 | ((cp >> 6) & 0x3F)));
        put(k, char(0x80 | (cp & 0x3F)));
    }
}

// Consumes the newline as well. It must not be called when the newline has already been read, or
// the following line would be lost.
void skip_line(scanner_t *s) {
    int c;
    do {
        c = next_byte(s);
    } while (c != END && c != '\n');
}

// Starts after the opening quote. On failure the sink keeps the bytes put so far, so its content
// counts only with SETTINGS_OK. A raw newline inside the quotes is an error; it has to be written
// as an escape.
settings_err_t read_quoted(scanner_t *s, sink_t *k) {
    for (;;) {
        int c = next_byte(s);
        if (c == END || c == '\n') {
            return SETTINGS_ERR_BAD_VALUE;
        }
        if (c == '"') {
            break;
        }
        if (c != '\\') {
            put(k, char(c));
            continue;
        }
        c = next_byte(s);
        switch (c) {
            case END:
            case '\n':
                return SETTINGS_ERR_BAD_VALUE;
            case 'b': put(k, 8); break;
            case 'f': put(k, 12); break;
            case 'n': put(k, '\n'); break;
            case 'r': put(k, '\r'); break;
            case 't': put(k, '\t'); break;
            case 'v': put(k, 11); break;
            case 'u':
            case 'U': {
                // All 4 or 8 digits are required. Eight hex digits fill exactly 32 bits, so cp
                // cannot overflow before the range check below.
                int digits = c == 'u' ? 4 : 8;
                uint32_t cp = 0;
                for (int i = 0; i < digits; ++i) {
                    int h = next_byte(s);
                    int v = h >= '0' && h <= '9' ? h - '0'
                            : h >= 'a' && h <= 'f' ? h - 'a' + 10
                            : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                   : -1;
                    if (v < 0) {
                        return SETTINGS_ERR_BAD_VALUE;
                    }
                    cp = cp * 16 + uint32_t(v);
                }
                if (cp >= 0x110000) {
                    return SETTINGS_ERR_UNICODE;
                }
                put_utf8(k, cp);
                break;
            }
            default:
                // Any other escaped character stands for itself, which is how a quote or a
                // backslash gets into a value.
                put(k, char(c));
        }
    }
    // Only blanks and a comment may follow.
    for (;;) {
        int c = next_byte(s);
        if (c == END || c == '\n' || c == '#') {
            return SETTINGS_OK;
        }
        if (!is_space(c) && c != '\r') {
            return SETTINGS_ERR_BAD_VALUE;
        }
    }
}

// c is the first byte of the value, already read by find. Blanks are stored as they come, since
// only a later byte shows whether they are inside the value: for "12 3" followed by two blanks and
// a comment, six bytes are put, trailing ends at 2 and the length becomes 4.
void read_unquoted(scanner_t *s, sink_t *k, int c) {
    size_t trailing = 0;
    while (c != END && c != '\n' && c != '#') {
        if (is_space(c) || c == '\r') {
            ++trailing;
        } else {
            trailing = 0;
        }
        put(k, char(c));
        c = next_byte(s);
    }
    if (k->vstr != nullptr) {
        k->vstr->len -= trailing;
    }
    // Taking the blanks off the count also means that blanks beyond the buffer's end do not make a
    // short value too long.
    k->len -= trailing;
}

settings_err_t find(const char *key, sink_t *k, bool *quoted) {
    fs_user_mount_t *vfs = filesystem_lumaro();
    if (vfs == nullptr) {
        return SETTINGS_ERR_OPEN;
    }
    scanner_t s;
    if (f_open(&vfs->fatfs, &s.fp, SETTINGS_PATH, FA_READ) != FR_OK) {
        return SETTINGS_ERR_OPEN;
    }
    settings_err_t result = SETTINGS_ERR_NOT_FOUND;
    *quoted = false;
    for (;;) {
        int c = next_byte(&s);
        while (is_space(c)) {
            c = next_byte(&s);
        }
        // A table header ends the search, so only keys above the first one can be found. A zero
        // byte ends it too.
        if (c == END || c == '[' || c == 0) {
            break;
        }
        if (c == '\n') {
            continue;
        }
        // The key is compared while reading, so c is left holding the first byte after the match.
        // For key "AB", the line "AC=1" stops at C with key bytes left over, and "ABC=1" uses up
        // the key but then fails the test for the equals sign.
        const char *p = key;
        while (*p != 0 && c == uint8_t(*p)) {
            ++p;
            c = next_byte(&s);
        }
        if (*p != 0) {
            // If the mismatch was the newline itself, the line is already finished and skipping
            // would swallow the next one.
            if (c != '\n') {
                skip_line(&s);
            }
            continue;
        }
        while (is_space(c)) {
            c = next_byte(&s);
        }
        if (c != '=') {
            if (c != '\n') {
                skip_line(&s);
            }
            continue;
        }
        c = next_byte(&s);
        while (is_space(c)) {
            c = next_byte(&s);
        }
        // A key with nothing after the equals sign is an error, not an empty value.
        if (c == END || c == '\n' || c == '\r') {
            result = SETTINGS_ERR_BAD_VALUE;
        } else if (c == '"') {
            *quoted = true;
            result = read_quoted(&s, k);
        } else {
            read_unquoted(&s, k, c);
            result = SETTINGS_OK;
        }
        // The first line with the key decides, even when its value is bad; later duplicates are
        // not looked at.
        break;
    }
    (void)f_close(&s.fp);
    return result;
}

}  // namespace

settings_err_t settings_get_vstr(const char *key, vstr_t *vstr, bool *quoted) {
    sink_t k{vstr, nullptr, 0, 0};
    return find(key, &k, quoted);
}

settings_err_t settings_get_buf_terminated(const char *key, char *buf, size_t len, bool *quoted) {
    sink_t k{nullptr, buf, len, 0};
    settings_err_t err = find(key, &k, quoted);
    if (err == SETTINGS_OK) {
        // The terminator needs a byte too: a buffer of 16 takes values of up to 15 bytes. On any
        // error the buffer is left unterminated and must not be read as a string.
        if (k.len + 1 > len) {
            return SETTINGS_ERR_LENGTH;
        }
        buf[k.len] = 0;
    }
    return err;
}

settings_err_t settings_get_raw_vstr(const char *key, vstr_t *vstr) {
    bool quoted;
    return settings_get_vstr(key, vstr, &quoted);
}

namespace {

// The buffers the typed readers use: a value that does not fit one cannot
// be of that kind.
constexpr size_t INT_BUF = 16;
constexpr size_t FLOAT_BUF = 48;

// An integer as strtol reads it with base 0 (decimal, 0x hexadecimal,
// leading 0 octal, one sign, blanks around it), and nothing else. The value
// always fits 64 bits: the text fits INT_BUF.
bool parse_int(const char *text, long long *value) {
    char *end;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise be taken for a new one.
    errno = 0;
    long long v = strtoll(text, &end, 0);
    if (end == text || errno == ERANGE) {
        return false;
    }
    while (*end == ' ' || *end == '\t') {
        ++end;
    }
    if (*end != 0) {
        return false;
    }
    *value = v;
    return true;
}

// One sign, then "inf", "nan" or a number the float parser reads in full.
bool parse_float(const char *text, size_t len, float *value) {
    // The sign is removed here and applied at the end, so that "-inf" works like "-1.5".
    bool neg = len > 0 && text[0] == '-';
    if (len > 0 && (text[0] == '-' || text[0] == '+')) {
        ++text;
        --len;
    }
    float f;
    if (len == 3 && memcmp(text, "inf", 3) == 0) {
        f = __builtin_inff();
    } else if (len == 3 && memcmp(text, "nan", 3) == 0) {
        f = __builtin_nanf("");
    } else {
        const char *end = ov_parse_float_internal(text, len, &f);
        // The parser must stop exactly at the end of the text; trailing characters make the value
        // invalid.
        if (end == nullptr || end == text || end != text + len) {
            return false;
        }
    }
    *value = neg ? -f : f;
    return true;
}

}  // namespace

settings_err_t settings_get_int(const char *key, ov_int_t *value) {
    char buf[INT_BUF];
    bool quoted;
    settings_err_t err = settings_get_buf_terminated(key, buf, sizeof buf, &quoted);
    long long v;
    // The order matters: v is set only if parse_int succeeds, so the range tests come after it.
    // 0x80000000 parses as 2147483648 and is refused as one above INT32_MAX.
    if (err == SETTINGS_OK && (quoted || !parse_int(buf, &v) || v < INT32_MIN || v > INT32_MAX)) {
        err = SETTINGS_ERR_BAD_VALUE;
    }
    if (err == SETTINGS_OK) {
        *value = ov_int_t(v);
    }
    // A missing file or key is reported only through the return value, so callers can fall back to
    // a default without console output.
    if (err != SETTINGS_OK && err != SETTINGS_ERR_OPEN && err != SETTINGS_ERR_NOT_FOUND) {
        ov_printf(&ov_plat_print, "An error occurred while retrieving '%s':\r\n", key);
        ov_print_str(&ov_plat_print, err == SETTINGS_ERR_UNICODE     ? "Invalid unicode escape"
                                     : err == SETTINGS_ERR_BAD_VALUE ? "Invalid format"
                                                                     : "Internal error");
        ov_print_str(&ov_plat_print, "\n");
    }
    return err;
}

settings_err_t settings_get_obj(const char *key, ov_obj_t *value) {
    vstr_t v;
    vstr_init(&v, 32);
    bool quoted;
    // A failed read may have left part of the value in v, which is why the error path clears it.
    settings_err_t err = settings_get_vstr(key, &v, &quoted);
    if (err != SETTINGS_OK) {
        vstr_clear(&v);
        return err;
    }
    if (quoted) {
        *value = ov_obj_new_str_from_utf8_vstr(&v);
        return SETTINGS_OK;
    }
    // The attempts in order, each as if read into its own buffer: bool and
    // int take 16 bytes, a float 48; a longer value is none of them.
    const char *text = vstr_null_terminated_str(&v);
    // "42" becomes an int, and "3000000000" one made from the 64-bit value because it exceeds
    // INT32_MAX. In "1e3" the integer parser stops at the e, so the float attempt takes it.
    // Sixteen plain digits are too long for the integer attempt and become a float as well.
    long long i;
    float f;
    if (strcmp(text, "true") == 0 || strcmp(text, "false") == 0) {
        *value = ov_obj_new_bool(text[0] == 't');
    } else if (v.len < INT_BUF && parse_int(text, &i)) {
        *value = i >= INT32_MIN && i <= INT32_MAX ? ov_obj_new_int(ov_int_t(i)) : ov_obj_new_int_from_ll(i);
    } else if (v.len >= FLOAT_BUF) {
        err = SETTINGS_ERR_LENGTH;
    } else if (parse_float(text, v.len, &f)) {
        *value = ov_obj_new_float(f);
    } else {
        err = SETTINGS_ERR_BAD_VALUE;
    }
    vstr_clear(&v);
    return err;
}
