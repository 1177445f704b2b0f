// py/moderrno.cpp: the errno module and the texts OSError prints for numbers.
// One list gives the constants, the errorcode dict and the messages, so the
// three can never disagree.
#include "py/builtin.h"
#include "py/errtext.h"
#include "py/objdict.h"
#include "py/objmodule.h"

// Name, its interned string, and the message OSError prints (null: the name
// is printed instead).
#define OV_ERRNO_LIST(X)                                                \
    X(EPERM, OV_QSTR_EPERM, OV_ERROR_TEXT("Operation not permitted"))   \
    X(ENOENT, OV_QSTR_ENOENT, OV_ERROR_TEXT("No such file/directory"))  \
    X(EIO, OV_QSTR_EIO, OV_ERROR_TEXT("Input/output error"))            \
    X(EBADF, OV_QSTR_EBADF, nullptr)                                    \
    X(EAGAIN, OV_QSTR_EAGAIN, nullptr)                                  \
    X(ENOMEM, OV_QSTR_ENOMEM, nullptr)                                  \
    X(EACCES, OV_QSTR_EACCES, OV_ERROR_TEXT("Permission denied"))       \
    X(EBUSY, OV_QSTR_EBUSY, nullptr)                                    \
    X(EEXIST, OV_QSTR_EEXIST, OV_ERROR_TEXT("File exists"))             \
    X(ENODEV, OV_QSTR_ENODEV, OV_ERROR_TEXT("No such device"))          \
    X(ENOTDIR, OV_QSTR_ENOTDIR, nullptr)                                \
    X(EISDIR, OV_QSTR_EISDIR, nullptr)                                  \
    X(EINVAL, OV_QSTR_EINVAL, OV_ERROR_TEXT("Invalid argument"))        \
    X(EMFILE, OV_QSTR_EMFILE, nullptr)                                  \
    X(ENOSPC, OV_QSTR_ENOSPC, OV_ERROR_TEXT("No space left on device")) \
    X(EROFS, OV_QSTR_EROFS, OV_ERROR_TEXT("Read-only filesystem"))      \
    X(EOPNOTSUPP, OV_QSTR_EOPNOTSUPP, nullptr)                          \
    X(EADDRINUSE, OV_QSTR_EADDRINUSE, nullptr)                          \
    X(ECONNABORTED, OV_QSTR_ECONNABORTED, nullptr)                      \
    X(ECONNRESET, OV_QSTR_ECONNRESET, nullptr)                          \
    X(ENOBUFS, OV_QSTR_ENOBUFS, nullptr)                                \
    X(ENOTCONN, OV_QSTR_ENOTCONN, nullptr)                              \
    X(ETIMEDOUT, OV_QSTR_ETIMEDOUT, nullptr)                            \
    X(ECONNREFUSED, OV_QSTR_ECONNREFUSED, nullptr)                      \
    X(EHOSTUNREACH, OV_QSTR_EHOSTUNREACH, nullptr)                      \
    X(EALREADY, OV_QSTR_EALREADY, nullptr)                              \
    X(EINPROGRESS, OV_QSTR_EINPROGRESS, nullptr)

// Pairs a number with its name for the searches in errno_find. The message is not here;
// errno_message picks it from the number.
struct errno_entry_t {
    int value;
    // Sixteen bits hold the interned string's index, so each index must stay below 65536; the cast
    // in the table would silently cut off a larger one.
    uint16_t name;  // qstr
};

static constinit const errno_entry_t errno_table[] = {
#define X(name, q, message) {OV_##name, uint16_t(q)},
    OV_ERRNO_LIST(X)
#undef X
};

// A stored message's address is fixed only at link time, so the messages are
// chosen by code rather than kept in the constant table.
static ov_rom_error_text_t errno_message(int value) {
    // Each list entry becomes one case, so two names with the same number on some platform would
    // stop the build with a duplicate case label.
    switch (value) {
#define X(name, q, message) \
    case OV_##name:         \
        return message;
        OV_ERRNO_LIST(X)
#undef X
        default:
            // Null comes back both for a number outside the list and for an entry listed without a
            // message, such as EBADF. The caller can't tell them apart here and has to look the
            // number up first.
            return nullptr;
    }
}

// Maps number to name, the reverse of the module globals below, which map each name to its number.
static constinit const ov_rom_map_elem_t errorcode_table[] = {
#define X(name, q, message) {OV_ROM_INT(OV_##name), OV_ROM_QSTR(q)},
    OV_ERRNO_LIST(X)
#undef X
};
// The dict below takes this count twice, so it follows the list when entries are added or removed.
inline constexpr size_t errorcode_len = sizeof(errorcode_table) / sizeof(errorcode_table[0]);

// Keyed by numbers: fixed and ordered like a table dict, but not all-qstr.
static constinit const ov_obj_dict_t errno_errorcode_dict = {
    {&ov_type_dict}, {0, 1, 1, errorcode_len, errorcode_len, const_cast<ov_map_elem_t *>(errorcode_table)}};

static constinit const ov_rom_map_elem_t errno_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_errno)},
    {OV_ROM_QSTR(OV_QSTR_errorcode), OV_ROM_PTR(&errno_errorcode_dict)},
#define X(name, q, message) {OV_ROM_QSTR(q), OV_ROM_INT(OV_##name)},
    OV_ERRNO_LIST(X)
#undef X
};
static constinit const ov_obj_dict_t errno_module_globals = ov_rom_dict(errno_module_globals_table);

constinit const ov_obj_module_t ov_module_errno = {{&ov_type_module},
                                                   const_cast<ov_obj_dict_t *>(&errno_module_globals)};

// Searches the table in list order and returns a pointer into it, which stays valid for the whole
// run. Null means the value is not a small int or its number is not listed.
static const errno_entry_t *errno_find(ov_obj_t errno_val) {
    // This test has to come first, because the value can only be unpacked from an object that
    // really is a small int.
    if (!ov_obj_is_small_int(errno_val)) {
        return nullptr;
    }
    ov_int_t value = ov_obj_small_int_value(errno_val);
    for (const errno_entry_t &e : errno_table) {
        if (e.value == value) {
            return &e;
        }
    }
    return nullptr;
}

// Gives the bare name without any message. An unknown number yields qstr 0, which callers must
// treat as "no name" rather than print.
qstr ov_errno_to_str(ov_obj_t errno_val) {
    const errno_entry_t *e = errno_find(errno_val);
    return e != nullptr ? qstr(e->name) : qstr(0);
}

// Tries the message first, then the name, and gives null if the number is unknown. ENOENT gives
// "No such file/directory" when that fits in len and "ENOENT" when it doesn't; EBADF has no
// message and gives "EBADF". The text may have been unpacked into buf, so buf must live as long as
// the result is used.
const char *ov_common_errno_to_str(ov_obj_t errno_val, char *buf, size_t len) {
    const errno_entry_t *e = errno_find(errno_val);
    if (e == nullptr) {
        return nullptr;
    }
    ov_rom_error_text_t message = errno_message(e->value);
    // The length is checked before unpacking, so a short buffer is left untouched and the caller
    // gets the whole name instead of a cut-off message.
    if (message != nullptr && decompress_length(message) <= len) {
        return decompress(message, buf);
    }
    return qstr_str(e->name);
}
