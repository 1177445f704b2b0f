// py/qstr.h: interned strings.
// A qstr is the index of a byte string stored once. Indices 0..216 are the
// static pool in a fixed order (precompiled files and the operator name tables
// depend on it), then the sorted main pool of every name the firmware uses,
// then pools grown on the heap at run time. Each entry carries a one-byte hash
// (never 0) and a one-byte length, so an interned string is at most 255 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/ovconfig.h"

typedef size_t qstr;
typedef uint16_t qstr_short_t;
typedef uint8_t qstr_hash_t;
typedef uint8_t qstr_len_t;

// OV_QSTR_name constants, generated from the sources.
#include "genhdr/qstrdefs.generated.h"

struct qstr_pool_t {
    const qstr_pool_t *prev;
    size_t total_prev_len : 31;
    size_t is_sorted : 1;
    size_t alloc;
    size_t len;
    qstr_hash_t *hashes;
    qstr_len_t *lengths;
    const char *qstrs[];  // alloc entries follow the record
};
static_assert(sizeof(qstr_pool_t) == 24, "a heap pool is 24 + 6 * alloc bytes");

inline constexpr size_t QSTR_MAX_LEN = 255;

// Set the newest pool to the main constant pool and forget the open chunk.
void qstr_init();
inline void qstr_reset() { qstr_init(); }

// 5381, then h = h * 33 ^ byte; low 8 bits, 0 becomes 1.
size_t qstr_compute_hash(const uint8_t *data, size_t len);

// The index of an existing qstr with these bytes, or OV_QSTRnull.
qstr qstr_find_strn(const char *str, size_t len);
// Find, or intern a copy. Raises RuntimeError "name too long" above 255 bytes
// and MemoryError when the heap cannot grow.
qstr qstr_from_strn(const char *str, size_t len);
qstr qstr_from_str(const char *str);

size_t qstr_hash(qstr q);
size_t qstr_len(qstr q);
const char *qstr_str(qstr q);
const uint8_t *qstr_data(qstr q, size_t *len);

// The two pools in read-only memory (for tests and diagnostics).
extern const qstr_pool_t ov_qstr_const_pool;
extern const qstr_pool_t ov_qstr_static_pool;
