// supervisor/settings.h: the settings file "/settings.toml" on the internal
// drive: top-level `key = value` lines, read byte by byte at each lookup.
#pragma once

#include <cstddef>

#include "py/misc.h"
#include "py/obj.h"

inline constexpr const char *SETTINGS_PATH = "/settings.toml";

enum settings_err_t {
    SETTINGS_OK = 0,
    SETTINGS_ERR_OPEN = 1,
    SETTINGS_ERR_UNICODE = 2,
    SETTINGS_ERR_LENGTH = 3,
    SETTINGS_ERR_NOT_FOUND = 4,
    SETTINGS_ERR_BAD_VALUE = 5,
};

// Append key's value to vstr; quoted tells whether it was a quoted string.
settings_err_t settings_get_vstr(const char *key, vstr_t *vstr, bool *quoted);
// The value NUL-terminated into buf; SETTINGS_ERR_LENGTH when it does not fit.
settings_err_t settings_get_buf_terminated(const char *key, char *buf, size_t len, bool *quoted);
// The value text (escapes of quoted strings processed).
settings_err_t settings_get_raw_vstr(const char *key, vstr_t *vstr);
// An integer setting; errors other than a missing file or key are reported
// on the console.
settings_err_t settings_get_int(const char *key, ov_int_t *value);
// str for quoted values, else bool, int or float in that order of attempts;
// anything else is SETTINGS_ERR_BAD_VALUE (SETTINGS_ERR_LENGTH when it is
// too long to be a number).
settings_err_t settings_get_obj(const char *key, ov_obj_t *value);
