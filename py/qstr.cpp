// py/qstr.cpp: interned strings.
// The pools form a chain from the newest (last_pool) back to the static pool.
// Built-in pools sit in read-only memory; run-time pools and the text chunks
// they point into live on the collected heap until the next interpreter reset.
// A heap pool is one block: the record, `alloc` text pointers, `alloc` hash
// bytes, then `alloc` length bytes. It is allocated as scanned memory, since
// its text pointers are what keeps closed chunks alive; each chunk's first
// string sits at the chunk's start, so that pointer is exact. Chunks hold
// only text and are never scanned.
#include "py/qstr.h"

#include <cassert>
#include <cstring>

#include "py/gc.h"
#include "py/misc.h"
#include "py/objexcept.h"
#include "py/ovstate.h"
#include "py/runtime.h"

// A pool in read-only memory: qstr_pool_t with its entries inline.
template <size_t N>
struct qstr_pool_rom_t {
    const qstr_pool_t *prev;
    size_t total_prev_len : 31;
    size_t is_sorted : 1;
    size_t alloc;
    size_t len;
    const qstr_hash_t *hashes;
    const qstr_len_t *lengths;
    const char *qstrs[N];
};
static_assert(sizeof(qstr_pool_rom_t<0>) == sizeof(qstr_pool_t));
static_assert(offsetof(qstr_pool_rom_t<1>, alloc) == offsetof(qstr_pool_t, alloc));
static_assert(offsetof(qstr_pool_rom_t<1>, len) == offsetof(qstr_pool_t, len));
static_assert(offsetof(qstr_pool_rom_t<1>, hashes) == offsetof(qstr_pool_t, hashes));
static_assert(offsetof(qstr_pool_rom_t<1>, lengths) == offsetof(qstr_pool_t, lengths));
static_assert(offsetof(qstr_pool_rom_t<1>, qstrs) == offsetof(qstr_pool_t, qstrs));

#include "genhdr/qstrpool.generated.h"

// Precompiled files and the operator method-name tables store these indices.
static_assert(OV_QSTR_STATIC_POOL_LEN == 217);
static_assert(OV_QSTR_ == 1 && OV_QSTR___dir__ == 2 && OV_QSTR__lt_module_gt_ == 7);
static_assert(OV_QSTR_ArithmeticError == 30 && OV_QSTR_ZeroDivisionError == 56);
static_assert(OV_QSTR_abs == 57 && OV_QSTR_zip == 165 && OV_QSTR__lt_setcomp_gt_ == 170);
static_assert(OV_QSTR___abs__ == 171 && OV_QSTR___lt__ == 190 && OV_QSTR___xor__ == 216);
static_assert(OV_QSTR_BUILTIN_NUM == OV_QSTR_STATIC_POOL_LEN + OV_QSTR_MAIN_POOL_LEN);
static_assert(OV_QSTR_BUILTIN_NUM <= 0xffff, "built-in qstrs fit a qstr_short_t");

static inline size_t heap_pool_bytes(size_t alloc) {
    return sizeof(qstr_pool_t) + alloc * (sizeof(const char *) + sizeof(qstr_hash_t) + sizeof(qstr_len_t));
}

void qstr_init() {
    OV_STATE_VM(last_pool) = &ov_qstr_const_pool;
    OV_STATE_VM(qstr_last_chunk) = nullptr;
}

size_t qstr_compute_hash(const uint8_t *data, size_t len) {
    size_t hash = 5381;
    for (const uint8_t *top = data + len; data < top; ++data) {
        hash = (hash * 33) ^ *data;
    }
    hash &= 0xff;
    // 0 is kept free to mean "not computed yet" in string objects.
    return hash != 0 ? hash : 1;
}

// The pool holding q, and q's position in it.
static const qstr_pool_t *find_qstr(qstr q, size_t *pos) {
    const qstr_pool_t *pool = OV_STATE_VM(last_pool);
    while (q < pool->total_prev_len) {
        pool = pool->prev;  // ends at the static pool, whose first index is 0
    }
    *pos = q - pool->total_prev_len;
    assert(*pos < pool->len);
    return pool;
}

qstr qstr_find_strn(const char *str, size_t len) {
    if (len == 0) {
        return OV_QSTR_;
    }
    size_t hash = qstr_compute_hash(reinterpret_cast<const uint8_t *>(str), len);
    for (const qstr_pool_t *pool = OV_STATE_VM(last_pool); pool != nullptr; pool = pool->prev) {
        if (pool->len == 0) {
            continue;
        }
        size_t low = 0;
        size_t high = pool->len - 1;
        if (pool->is_sorted) {
            // Only narrows the window: the scan below still checks hash,
            // length and bytes, so the prefix comparison is safe.
            while (high - low > 1) {
                size_t mid = (low + high) / 2;
                if (strncmp(str, pool->qstrs[mid], len) <= 0) {
                    high = mid;
                } else {
                    low = mid;
                }
            }
        }
        // The hash bytes are searched with memchr: the unsorted pools are
        // scanned in full on every lookup, so this is the hot loop of
        // interning (split, dict keys, attribute names made at run time).
        const qstr_hash_t *hashes = pool->hashes;
        const qstr_hash_t *at = hashes + low;
        const qstr_hash_t *end = hashes + high + 1;
        while ((at = static_cast<const qstr_hash_t *>(memchr(at, int(hash), size_t(end - at)))) != nullptr) {
            size_t i = size_t(at - hashes);
            if (pool->lengths[i] == len && memcmp(pool->qstrs[i], str, len) == 0) {
                return pool->total_prev_len + i;
            }
            ++at;
        }
    }
    return OV_QSTRnull;
}

// Chunk allocations never trigger a collection: interning collects only
// when a pool has to grow.
[[nodiscard]] static char *chunk_alloc_maybe(size_t n_bytes) {
    uint16_t auto_collect = OV_STATE_MEM(gc_auto_collect_enabled);
    OV_STATE_MEM(gc_auto_collect_enabled) = 0;
    void *chunk = m_malloc_maybe_without_collect(n_bytes);
    OV_STATE_MEM(gc_auto_collect_enabled) = auto_collect;
    return static_cast<char *>(chunk);
}

// Copy the text into the open chunk (opening one if needed); returns the copy.
static const char *store_text(const char *str, size_t len) {
    size_t n = len + 1;
    char *chunk = OV_STATE_VM(qstr_last_chunk);
    if (chunk != nullptr && OV_STATE_VM(qstr_last_used) + n > OV_STATE_VM(qstr_last_alloc)) {
        if (gc_realloc(chunk, OV_STATE_VM(qstr_last_alloc) + n, false) != nullptr) {
            OV_STATE_VM(qstr_last_alloc) += n;
        } else {
            // Give back the unused tail and start a new chunk.
            (void)gc_realloc(chunk, OV_STATE_VM(qstr_last_used), false);
            OV_STATE_VM(qstr_last_chunk) = chunk = nullptr;
        }
    }
    if (chunk == nullptr) {
        size_t alloc = n > ov_cfg_alloc_qstr_chunk_init ? n : ov_cfg_alloc_qstr_chunk_init;
        chunk = chunk_alloc_maybe(alloc);
        if (chunk == nullptr && alloc != n) {
            alloc = n;
            chunk = chunk_alloc_maybe(alloc);
        }
        if (chunk == nullptr) {
            m_malloc_fail(n);
        }
        OV_STATE_VM(qstr_last_chunk) = chunk;
        OV_STATE_VM(qstr_last_alloc) = alloc;
        OV_STATE_VM(qstr_last_used) = 0;
    }
    char *text = chunk + OV_STATE_VM(qstr_last_used);
    memcpy(text, str, len);
    text[len] = '\0';
    OV_STATE_VM(qstr_last_used) += n;
    return text;
}

// The newest pool, with room for one more entry.
static qstr_pool_t *writable_pool() {
    const qstr_pool_t *last = OV_STATE_VM(last_pool);
    // The main pool's alloc only seeds the growth; it is never written.
    if (last != &ov_qstr_const_pool && last->len < last->alloc) {
        return const_cast<qstr_pool_t *>(last);
    }
    size_t alloc = last->alloc * 2;
    auto *pool = static_cast<qstr_pool_t *>(m_malloc_helper(heap_pool_bytes(alloc), M_MALLOC_COLLECT));
    if (pool == nullptr) {
        // No pool holds the new text, so the chunk must not stay a root of
        // its own: the next string starts a fresh one.
        OV_STATE_VM(qstr_last_chunk) = nullptr;
        m_malloc_fail(heap_pool_bytes(alloc));
    }
    pool->prev = last;
    pool->total_prev_len = last->total_prev_len + last->len;
    pool->is_sorted = 0;
    pool->alloc = alloc;
    pool->len = 0;
    pool->hashes = reinterpret_cast<qstr_hash_t *>(pool->qstrs + alloc);
    pool->lengths = pool->hashes + alloc;
    OV_STATE_VM(last_pool) = pool;
    return pool;
}

qstr qstr_from_strn(const char *str, size_t len) {
    qstr q = qstr_find_strn(str, len);
    if (q != OV_QSTRnull) {
        return q;
    }
    if (len > QSTR_MAX_LEN) {
        ov_raise_msg(&ov_type_RuntimeError, OV_ERROR_TEXT("name too long"));
    }
    const char *text = store_text(str, len);
    size_t hash = qstr_compute_hash(reinterpret_cast<const uint8_t *>(text), len);
    qstr_pool_t *pool = writable_pool();
    size_t at = pool->len++;
    pool->hashes[at] = qstr_hash_t(hash);
    pool->lengths[at] = qstr_len_t(len);
    pool->qstrs[at] = text;
    return pool->total_prev_len + at;
}

qstr qstr_from_str(const char *str) { return qstr_from_strn(str, strlen(str)); }

size_t qstr_hash(qstr q) {
    size_t pos;
    const qstr_pool_t *pool = find_qstr(q, &pos);
    return pool->hashes[pos];
}

size_t qstr_len(qstr q) {
    size_t pos;
    const qstr_pool_t *pool = find_qstr(q, &pos);
    return pool->lengths[pos];
}

const char *qstr_str(qstr q) {
    size_t pos;
    const qstr_pool_t *pool = find_qstr(q, &pos);
    return pool->qstrs[pos];
}

const uint8_t *qstr_data(qstr q, size_t *len) {
    size_t pos;
    const qstr_pool_t *pool = find_qstr(q, &pos);
    *len = pool->lengths[pos];
    return reinterpret_cast<const uint8_t *>(pool->qstrs[pos]);
}
