// py/obj.h: the value word, type records and the generic object helpers.
//
// Every Python value is one 32-bit word, ov_obj_t. The low bits select the kind,
// tested in this order because qstrs and immediates are carved out of the float
// space:
//   xxxx...xxx1  small int, 31-bit signed, value = (int32)o >> 1
//   xxxx...xx00  pointer to a record whose first field is its type
//   0000 0000 0xxx ... x0110  qstr, index = o >> 4 (bits 4..22)
//   0000 0000 0xxx ... x1110  immediate: None 0x0e, False 0x1e, True 0x3e
//   xxxx...xx10  packed single-precision float (word = bits + 0x80800000)
// OV_OBJ_NULL (0) and OV_OBJ_SENTINEL (4) are never Python values.
//
// A type record is a fixed header (type, flags, name, twelve slot-index bytes)
// followed by only the slots the type has. Index byte 0 means "absent", any
// other value is the 1-based position of the slot in the array after the header.
// Records built in read-only memory use ov_obj_type_rom_t<N>, whose slot bytes
// come from a consteval builder; read slots only through ov_type_get_<slot>.
#pragma once

#include <bit>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "py/misc.h"
#include "py/ovconfig.h"
#include "py/qstr.h"

// ---- the value word -----------------------------------------------------------

enum class ov_obj_t : uint32_t {};
static_assert(sizeof(ov_obj_t) == 4 && std::is_trivially_copyable_v<ov_obj_t>);

constexpr uint32_t ov_obj_word(ov_obj_t o) { return static_cast<uint32_t>(o); }
constexpr ov_obj_t ov_obj_from_word(uint32_t w) { return static_cast<ov_obj_t>(w); }
typedef int32_t ov_int_t;    // a machine-word signed integer
typedef uint32_t ov_uint_t;  // and its unsigned twin

inline constexpr ov_obj_t OV_OBJ_NULL = ov_obj_from_word(0);
inline constexpr ov_obj_t OV_OBJ_STOP_ITERATION = ov_obj_from_word(0);
inline constexpr ov_obj_t OV_OBJ_SENTINEL = ov_obj_from_word(4);

inline constexpr ov_int_t OV_SMALL_INT_MIN = -1073741824;
inline constexpr ov_int_t OV_SMALL_INT_MAX = 1073741823;

constexpr bool ov_obj_is_small_int(ov_obj_t o) { return (ov_obj_word(o) & 1) == 1; }
constexpr ov_int_t ov_obj_small_int_value(ov_obj_t o) { return ov_int_t(ov_obj_word(o)) >> 1; }
constexpr ov_obj_t ov_obj_new_small_int(ov_int_t n) { return ov_obj_from_word((uint32_t(n) << 1) | 1); }
constexpr bool ov_small_int_fits(ov_int_t n) { return ((uint32_t(n) ^ (uint32_t(n) << 1)) & 0x80000000u) == 0; }

constexpr bool ov_obj_is_qstr(ov_obj_t o) { return (ov_obj_word(o) & 0xff80000fu) == 0x6; }
constexpr qstr ov_obj_qstr_value(ov_obj_t o) { return ov_obj_word(o) >> 4; }
constexpr ov_obj_t ov_obj_new_qstr(qstr q) { return ov_obj_from_word((uint32_t(q) << 4) | 0x6); }

constexpr bool ov_obj_is_immediate_obj(ov_obj_t o) { return (ov_obj_word(o) & 0xff80000fu) == 0xe; }
constexpr uint32_t ov_obj_immediate_obj_value(ov_obj_t o) { return ov_obj_word(o) >> 4; }
constexpr ov_obj_t ov_obj_new_immediate_obj(uint32_t v) { return ov_obj_from_word((v << 4) | 0xe); }

inline constexpr ov_obj_t ov_const_none = ov_obj_new_immediate_obj(0);
inline constexpr ov_obj_t ov_const_false = ov_obj_new_immediate_obj(1);
inline constexpr ov_obj_t ov_const_true = ov_obj_new_immediate_obj(3);
static_assert(ov_obj_word(ov_const_none) == 0x0e && ov_obj_word(ov_const_false) == 0x1e &&
              ov_obj_word(ov_const_true) == 0x3e);

constexpr bool ov_obj_is_float(ov_obj_t o) {
    return (ov_obj_word(o) & 3) == 2 && (ov_obj_word(o) & 0xff800007u) != 0x6;
}
// Packing drops the two lowest mantissa bits; every NaN becomes one word so
// that no NaN payload can collide with the qstr and immediate patterns.
constexpr ov_obj_t ov_obj_new_float(float f) {
    if (f != f) {
        return ov_obj_from_word(0x00400002);
    }
    uint32_t u = std::bit_cast<uint32_t>(f);
    return ov_obj_from_word(((u & ~3u) | 2u) + 0x80800000u);
}
constexpr float ov_obj_float_value(ov_obj_t o) {
    uint32_t v = ov_obj_word(o) + 0x7f800000u;
    return std::bit_cast<float>((v & ~3u) | ((v >> 2) & 3u));
}
#define OV_OBJ_NEW_CONST_FLOAT(f) (ov_obj_new_float(f))
static_assert(ov_obj_word(ov_obj_new_float(__builtin_inff())) == 0x00000002);
static_assert(ov_obj_is_float(ov_obj_new_float(__builtin_inff())));
static_assert(std::bit_cast<uint32_t>(ov_obj_float_value(ov_obj_new_float(__builtin_nanf("")))) == 0x7fc00000u);
static_assert(!ov_obj_is_float(ov_const_none) && !ov_obj_is_float(ov_obj_new_qstr(5)));

constexpr bool ov_obj_is_obj(ov_obj_t o) { return (ov_obj_word(o) & 3) == 0; }

template <class T = void>
inline T *ov_obj_to_ptr(ov_obj_t o) {
    return reinterpret_cast<T *>(uintptr_t(ov_obj_word(o)));
}
inline ov_obj_t ov_obj_from_ptr(const void *p) { return ov_obj_from_word(uint32_t(reinterpret_cast<uintptr_t>(p))); }
#define OV_OBJ_TO_PTR(o) (ov_obj_to_ptr<void>(o))
#define OV_OBJ_FROM_PTR(p) (ov_obj_from_ptr(p))

constexpr ov_obj_t ov_obj_new_bool(bool b) { return b ? ov_const_true : ov_const_false; }

// Words in constant tables; macros so that a table stays link-time constant.
#define OV_ROM_QSTR(q) (ov_obj_t((uint32_t(q) << 4) | 0x6))
#define OV_ROM_INT(i) (ov_obj_t((uint32_t(i) << 1) | 1))
#define OV_ROM_PTR(p) (ov_obj_t(reinterpret_cast<uintptr_t>(p)))
#define OV_ROM_NONE (ov_const_none)
#define OV_ROM_FALSE (ov_const_false)
#define OV_ROM_TRUE (ov_const_true)

// ---- records ------------------------------------------------------------------

struct ov_obj_type_t;
struct ov_print_t;

struct ov_obj_base_t {
    const ov_obj_type_t *type;
};

// ---- operators and print kinds ------------------------------------------------

enum ov_unary_op_t : uint8_t {
#define OV_UNOP(name, q) OV_UNARY_OP_##name,
#include "py/unary_op.def"
#undef OV_UNOP
    OV_UNARY_OP_NUM
};
static_assert(OV_UNARY_OP_NOT == 3 && OV_UNARY_OP_HASH == 6 && OV_UNARY_OP_SIZEOF == 11);

enum ov_binary_op_t : uint8_t {
#define OV_BINOP(name, q) OV_BINARY_OP_##name,
#include "py/binary_op.def"
#undef OV_BINOP
};
inline constexpr uint8_t OV_BINARY_OP_NUM_BYTECODE = 35;
inline constexpr uint8_t OV_BINARY_OP_NUM_RUNTIME = 50;
static_assert(OV_BINARY_OP_INPLACE_OR == 9 && OV_BINARY_OP_OR == 22 && OV_BINARY_OP_ADD == 27 &&
              OV_BINARY_OP_POWER == 34 && OV_BINARY_OP_DIVMOD == 35 && OV_BINARY_OP_CONTAINS == 36 &&
              OV_BINARY_OP_REVERSE_OR == 37 && OV_BINARY_OP_REVERSE_POWER == 49 &&
              OV_BINARY_OP_NOT_IN == 50 && OV_BINARY_OP_IS_NOT == 51);
static_assert(OV_BINARY_OP_INPLACE_ADD + 13 == OV_BINARY_OP_ADD && OV_BINARY_OP_ADD + 15 == OV_BINARY_OP_REVERSE_ADD &&
              OV_BINARY_OP_INPLACE_POWER + 13 == OV_BINARY_OP_POWER);

enum ov_print_kind_t : uint8_t {
    PRINT_STR = 0,
    PRINT_REPR = 1,
    PRINT_EXC = 2,
    PRINT_JSON = 3,
    PRINT_RAW = 4,
    PRINT_EXC_SUBCLASS = 0x80,
};

// ---- iteration and buffers ----------------------------------------------------

inline constexpr size_t OV_OBJ_ITER_BUF_NSLOTS = 4;
struct ov_obj_iter_buf_t {
    ov_obj_base_t base;
    ov_obj_t buf[3];
};
static_assert(sizeof(ov_obj_iter_buf_t) == OV_OBJ_ITER_BUF_NSLOTS * sizeof(ov_obj_t));

struct ov_buffer_info_t {
    void *buf;
    size_t len;
    int typecode;
};
enum : unsigned {
    OV_BUFFER_READ = 1,
    OV_BUFFER_WRITE = 2,
    OV_BUFFER_RW = 3,
    OV_BUFFER_RAISE_IF_UNSUPPORTED = 4,
};

// ---- the type record ----------------------------------------------------------

using ov_make_new_fun_t = ov_obj_t (*)(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args);
using ov_print_fun_t = void (*)(const ov_print_t *print, ov_obj_t self, ov_print_kind_t kind);
using ov_call_fun_t = ov_obj_t (*)(ov_obj_t self, size_t n_args, size_t n_kw, const ov_obj_t *args);
using ov_unary_op_fun_t = ov_obj_t (*)(ov_unary_op_t op, ov_obj_t self);
using ov_binary_op_fun_t = ov_obj_t (*)(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs);
using ov_attr_fun_t = void (*)(ov_obj_t self, qstr attr, ov_obj_t *dest);
using ov_subscr_fun_t = ov_obj_t (*)(ov_obj_t self, ov_obj_t index, ov_obj_t value);
using ov_getiter_fun_t = ov_obj_t (*)(ov_obj_t self, ov_obj_iter_buf_t *iter_buf);
using ov_iternext_fun_t = ov_obj_t (*)(ov_obj_t self);
using ov_buffer_fun_t = int (*)(ov_obj_t self, ov_buffer_info_t *info, unsigned flags);

// The record an ITER_IS_CUSTOM type's iter slot points to.
struct ov_getiter_iternext_custom_t {
    ov_getiter_fun_t getiter;
    ov_iternext_fun_t iternext;
};

// The iter slot's meaning depends on the type's iterator flags.
union ov_iter_slot_t {
    ov_getiter_fun_t getiter;
    ov_iternext_fun_t iternext;
    const ov_getiter_iternext_custom_t *custom;
};

struct ov_obj_dict_t;
typedef const void *ov_const_ptr_t;
typedef ov_obj_dict_t *ov_obj_dict_ptr_t;

// The slots in index-byte order: the only place that order is written.
#define OV_SLOT_LIST(X)                     \
    X(make_new, ov_make_new_fun_t)          \
    X(print, ov_print_fun_t)                \
    X(call, ov_call_fun_t)                  \
    X(unary_op, ov_unary_op_fun_t)          \
    X(binary_op, ov_binary_op_fun_t)        \
    X(attr, ov_attr_fun_t)                  \
    X(subscr, ov_subscr_fun_t)              \
    X(iter, ov_iter_slot_t)                 \
    X(buffer, ov_buffer_fun_t)              \
    X(protocol, ov_const_ptr_t)             \
    X(parent, ov_const_ptr_t)               \
    X(locals_dict, ov_obj_dict_ptr_t)

enum ov_slot_t : uint8_t {
#define X(name, fun_t) OV_SLOT_##name,
    OV_SLOT_LIST(X)
#undef X
    OV_SLOT_NUM
};
static_assert(OV_SLOT_NUM == 12 && OV_SLOT_make_new == 0 && OV_SLOT_locals_dict == 11);

union ov_slot_fn_t {
    const void *none;
#define X(name, fun_t) fun_t name;
    OV_SLOT_LIST(X)
#undef X
};
static_assert(sizeof(ov_slot_fn_t) == sizeof(void *));

enum : uint16_t {
    OV_TYPE_FLAG_NONE = 0x0000,
    OV_TYPE_FLAG_IS_SUBCLASSED = 0x0001,
    OV_TYPE_FLAG_HAS_SPECIAL_ACCESSORS = 0x0002,
    OV_TYPE_FLAG_EQ_NOT_REFLEXIVE = 0x0004,
    OV_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE = 0x0008,
    OV_TYPE_FLAG_EQ_HAS_NEQ_TEST = 0x0010,
    OV_TYPE_FLAG_BINDS_SELF = 0x0020,
    OV_TYPE_FLAG_BUILTIN_FUN = 0x0040,
    OV_TYPE_FLAG_ITER_IS_GETITER = 0x0000,
    OV_TYPE_FLAG_ITER_IS_ITERNEXT = 0x0080,
    OV_TYPE_FLAG_ITER_IS_CUSTOM = 0x0100,
    OV_TYPE_FLAG_ITER_IS_STREAM = 0x0180,
    OV_TYPE_FLAG_ITER_MASK = 0x0180,
    OV_TYPE_FLAG_INSTANCE_TYPE = 0x0200,
    OV_TYPE_FLAG_SUBSCR_ALLOWS_STACK_SLICE = 0x0400,
    OV_TYPE_FLAG_PRINT_JSON = 0x0800,
};

// The fixed header; the slot array follows it directly.
struct ov_obj_type_t {
    ov_obj_base_t base;
    uint16_t flags;
    uint16_t name;  // qstr_short_t
    uint8_t slot_index[OV_SLOT_NUM];
};
static_assert(sizeof(ov_obj_type_t) == 20 && alignof(ov_obj_type_t) == alignof(void *));

// A type record in read-only memory with exactly N slots.
template <size_t N>
struct ov_obj_type_rom_t : ov_obj_type_t {
    ov_slot_fn_t slots[N];
};
// A type created at run time has room for all twelve.
typedef ov_obj_type_rom_t<OV_SLOT_NUM> ov_obj_full_type_t;

inline const ov_slot_fn_t *ov_type_slots(const ov_obj_type_t *t) {
    return reinterpret_cast<const ov_slot_fn_t *>(t + 1);
}
inline ov_slot_fn_t *ov_type_slots_mut(ov_obj_type_t *t) { return reinterpret_cast<ov_slot_fn_t *>(t + 1); }

#define X(name, fun_t)                                                            \
    inline fun_t ov_type_get_##name(const ov_obj_type_t *t) {                     \
        uint8_t i = t->slot_index[OV_SLOT_##name];                                \
        return i != 0 ? ov_type_slots(t)[i - 1].name : fun_t{};                   \
    }                                                                             \
    inline bool ov_type_has_##name(const ov_obj_type_t *t) { return t->slot_index[OV_SLOT_##name] != 0; }
OV_SLOT_LIST(X)
#undef X

// Set a slot of a run-time type (which has room for all twelve).
void ov_type_set_slot(ov_obj_full_type_t *t, ov_slot_t which, ov_slot_fn_t fn);

// ---- building type records in read-only memory --------------------------------

struct ov_slot_init_t {
    ov_slot_t which;
    ov_slot_fn_t fn;
};
#define X(name, fun_t) \
    consteval ov_slot_init_t ov_slot_##name(fun_t f) { return {OV_SLOT_##name, {.name = f}}; }
OV_SLOT_LIST(X)
#undef X
consteval ov_slot_init_t ov_slot_getiter(ov_getiter_fun_t f) { return {OV_SLOT_iter, {.iter = {.getiter = f}}}; }
consteval ov_slot_init_t ov_slot_iternext(ov_iternext_fun_t f) { return {OV_SLOT_iter, {.iter = {.iternext = f}}}; }
consteval ov_slot_init_t ov_slot_iter_custom(const ov_getiter_iternext_custom_t *c) {
    return {OV_SLOT_iter, {.iter = {.custom = c}}};
}

extern const ov_obj_type_t ov_type_type;
void ov_slot_listed_twice();  // not constexpr: reaching it fails the build

// The first slot listed gets index 1, the next 2, and so on.
template <size_t N>
consteval ov_obj_type_rom_t<N> ov_make_type(qstr name, uint16_t flags, const ov_slot_init_t (&s)[N]) {
    ov_obj_type_rom_t<N> t{};
    t.base.type = &ov_type_type;
    t.flags = flags;
    t.name = uint16_t(name);
    for (size_t i = 0; i < N; ++i) {
        if (t.slot_index[s[i].which] != 0) {
            ov_slot_listed_twice();
        }
        t.slot_index[s[i].which] = uint8_t(i + 1);
        t.slots[i] = s[i].fn;
    }
    return t;
}
// A type without any slot.
consteval ov_obj_type_rom_t<0> ov_make_type(qstr name, uint16_t flags) {
    ov_obj_type_rom_t<0> t{};
    t.base.type = &ov_type_type;
    t.flags = flags;
    t.name = uint16_t(name);
    return t;
}

// Defines the type record `sym` in read-only memory with exactly the slots
// listed. Other files see it through `extern const ov_obj_type_t sym;`: the
// record is a header-prefixed object of a larger type, reached by its symbol.
#define OV_DEFINE_CONST_OBJ_TYPE(sym, name_qstr, flags, ...) \
    extern constinit const auto sym##_rom_ asm(#sym) = ov_make_type((name_qstr), (flags) __VA_OPT__(, {__VA_ARGS__}))

// ---- maps (map.cpp) -----------------------------------------------------------
//
// One record, three shapes: a hash table with linear probing (default), an
// insertion-ordered array searched linearly (is_ordered), and a borrowed or
// read-only array (is_fixed). Hash slots hold OV_OBJ_NULL when empty and
// OV_OBJ_SENTINEL when deleted.

struct ov_map_elem_t {
    ov_obj_t key;
    ov_obj_t value;
};
typedef ov_map_elem_t ov_rom_map_elem_t;

struct ov_map_t {
    uint32_t all_keys_are_qstrs : 1;
    uint32_t is_fixed : 1;
    uint32_t is_ordered : 1;
    uint32_t used : 29;
    size_t alloc;
    ov_map_elem_t *table;
};
static_assert(sizeof(ov_map_t) == 12);

struct ov_set_t {
    size_t alloc;
    size_t used;
    ov_obj_t *table;
};

enum ov_map_lookup_kind_t : uint8_t {
    OV_MAP_LOOKUP = 0,
    OV_MAP_LOOKUP_ADD_IF_NOT_FOUND = 1,
    OV_MAP_LOOKUP_REMOVE_IF_FOUND = 2,
    OV_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND = 3,
};

inline bool ov_map_slot_is_filled(const ov_map_t *map, size_t pos) {
    ov_obj_t k = map->table[pos].key;
    return k != OV_OBJ_NULL && k != OV_OBJ_SENTINEL;
}
inline bool ov_set_slot_is_filled(const ov_set_t *set, size_t pos) {
    ov_obj_t k = set->table[pos];
    return k != OV_OBJ_NULL && k != OV_OBJ_SENTINEL;
}

void ov_map_init(ov_map_t *map, size_t n);
void ov_map_init_fixed_table(ov_map_t *map, size_t n, const ov_obj_t *table);
void ov_map_deinit(ov_map_t *map);
void ov_map_clear(ov_map_t *map);
// The entry found, added (value OV_OBJ_NULL, for the caller to set) or removed
// (no longer in the map, but still holding the removed value); null otherwise.
ov_map_elem_t *ov_map_lookup(ov_map_t *map, ov_obj_t key, ov_map_lookup_kind_t kind);
void ov_map_rehash(ov_map_t *map);
// The first entry >= x of the fixed list of hash-table sizes.
size_t ov_get_hash_alloc_greater_or_equal_to(size_t x);

void ov_set_init(ov_set_t *set, size_t n);
ov_obj_t ov_set_lookup(ov_set_t *set, ov_obj_t key, ov_map_lookup_kind_t kind);
ov_obj_t ov_set_remove_first(ov_set_t *set);
void ov_set_clear(ov_set_t *set);

// ---- the core object records --------------------------------------------------

struct ov_obj_dict_t {
    ov_obj_base_t base;
    ov_map_t map;
};

struct ov_obj_tuple_t {
    ov_obj_base_t base;
    size_t len;
    ov_obj_t items[];
};
// A constant tuple of N items in read-only memory, with the same prefix.
template <size_t N>
struct ov_rom_obj_tuple_t {
    ov_obj_base_t base;
    size_t len;
    ov_obj_t items[N];
};

struct ov_obj_list_t {
    ov_obj_base_t base;
    size_t alloc;
    size_t len;
    ov_obj_t *items;
};

// str and bytes; hash 0 means "not computed yet".
struct ov_obj_str_t {
    ov_obj_base_t base;
    size_t hash;
    size_t len;
    const uint8_t *data;
};

// Ellipsis and NotImplemented.
struct ov_obj_singleton_t {
    ov_obj_base_t base;
    qstr name;
};

struct ov_obj_traceback_t {
    ov_obj_base_t base;
    uint16_t alloc;  // in words
    uint16_t len;    // in words
    size_t *data;    // (file qstr, line, block qstr) triples, innermost first
};

struct ov_obj_exception_t {
    ov_obj_base_t base;
    ov_obj_tuple_t *args;
    ov_obj_traceback_t *traceback;
    ov_obj_exception_t *cause;
    ov_obj_exception_t *context;
    bool suppress_context;
    bool marked;
};

// A module: its globals dict (read-only for built-in modules).
struct ov_obj_module_t {
    ov_obj_base_t base;
    ov_obj_dict_t *globals;
};

template <class T>
concept ov_record = std::is_standard_layout_v<T> && std::is_trivially_destructible_v<T>;
static_assert(ov_record<ov_obj_dict_t> && ov_record<ov_obj_tuple_t> && ov_record<ov_obj_list_t> &&
              ov_record<ov_obj_str_t> && ov_record<ov_obj_exception_t> && ov_record<ov_obj_traceback_t>);

// ---- built-in types and constants of the object model -------------------------

extern const ov_obj_type_t ov_type_type;
extern const ov_obj_type_t ov_type_object;
extern const ov_obj_type_t ov_type_NoneType;
extern const ov_obj_type_t ov_type_bool;
extern const ov_obj_type_t ov_type_singleton;
// Completed by their own modules; declared here because the helpers dispatch on them.
extern const ov_obj_type_t ov_type_int;
extern const ov_obj_type_t ov_type_float;
extern const ov_obj_type_t ov_type_complex;
extern const ov_obj_type_t ov_type_str;
extern const ov_obj_type_t ov_type_bytes;
extern const ov_obj_type_t ov_type_tuple;
extern const ov_obj_type_t ov_type_list;
extern const ov_obj_type_t ov_type_dict;

extern const ov_obj_singleton_t ov_const_ellipsis_obj;
extern const ov_obj_singleton_t ov_const_notimplemented_obj;
extern const ov_rom_obj_tuple_t<0> ov_const_empty_tuple_obj;
extern const ov_obj_traceback_t ov_const_empty_traceback_obj;
#define ov_const_empty_tuple (OV_OBJ_FROM_PTR(&ov_const_empty_tuple_obj))
#define ov_const_ellipsis (OV_OBJ_FROM_PTR(&ov_const_ellipsis_obj))
#define ov_const_notimplemented (OV_OBJ_FROM_PTR(&ov_const_notimplemented_obj))

// ---- allocation of objects ----------------------------------------------------

// sizeof(T) bytes, raising on failure (after collecting), with `type` stored.
template <class T>
inline T *ov_obj_malloc_helper(size_t n_bytes, const ov_obj_type_t *type, bool finaliser) {
    T *o = static_cast<T *>(m_malloc_helper(n_bytes, M_MALLOC_RAISE_ERROR | M_MALLOC_COLLECT |
                                                         (finaliser ? unsigned(M_MALLOC_WITH_FINALISER) : 0u)));
    reinterpret_cast<ov_obj_base_t *>(o)->type = type;
    return o;
}
#define ov_obj_malloc(struct_type, obj_type) (ov_obj_malloc_helper<struct_type>(sizeof(struct_type), (obj_type), false))
#define ov_obj_malloc_with_finaliser(struct_type, obj_type) \
    (ov_obj_malloc_helper<struct_type>(sizeof(struct_type), (obj_type), true))
#define ov_obj_malloc_var(struct_type, var_type, n, obj_type) \
    (ov_obj_malloc_helper<struct_type>(sizeof(struct_type) + sizeof(var_type) * (n), (obj_type), false))

// ---- classification -----------------------------------------------------------

const ov_obj_type_t *ov_obj_get_type(ov_obj_t o);
const char *ov_obj_get_type_str(ov_obj_t o);
inline qstr ov_obj_get_type_qstr(ov_obj_t o) { return ov_obj_get_type(o)->name; }

inline bool ov_obj_is_type(ov_obj_t o, const ov_obj_type_t *t) {
    return ov_obj_is_obj(o) && ov_obj_to_ptr<ov_obj_base_t>(o)->type == t;
}
#define ov_obj_is_exact_type(o, t) (ov_obj_is_type((o), (t)))
inline bool ov_obj_is_bool(ov_obj_t o) { return o == ov_const_false || o == ov_const_true; }
inline bool ov_obj_is_int(ov_obj_t o) { return ov_obj_is_small_int(o) || ov_obj_is_type(o, &ov_type_int); }
inline bool ov_obj_is_str(ov_obj_t o) { return ov_obj_is_qstr(o) || ov_obj_is_type(o, &ov_type_str); }
bool ov_obj_is_str_or_bytes(ov_obj_t o);
bool ov_obj_is_tuple_compatible(ov_obj_t o);
inline bool ov_obj_is_instance_type(const ov_obj_type_t *t) { return (t->flags & OV_TYPE_FLAG_INSTANCE_TYPE) != 0; }
bool ov_obj_is_callable(ov_obj_t o);
// The type's protocol record if present and named `name`, else null.
const void *ov_proto_get(qstr name, ov_obj_t o);

// ---- printing -----------------------------------------------------------------

void ov_obj_print_helper(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind);
void ov_obj_print(ov_obj_t o, ov_print_kind_t kind);
void ov_obj_print_exception(const ov_print_t *print, ov_obj_t exc);
void ov_obj_print_exception_with_limit(const ov_print_t *print, ov_obj_t exc, ov_int_t limit);

// ---- conversions to C values --------------------------------------------------

bool ov_obj_get_int_maybe(ov_obj_t o, ov_int_t *value);
ov_int_t ov_obj_get_int(ov_obj_t o);
ov_int_t ov_obj_get_int_truncated(ov_obj_t o);
bool ov_obj_get_float_maybe(ov_obj_t o, float *value);
float ov_obj_get_float(ov_obj_t o);
bool ov_obj_get_complex_maybe(ov_obj_t o, float *real, float *imag);
void ov_obj_get_complex(ov_obj_t o, float *real, float *imag);
void ov_obj_get_array(ov_obj_t o, size_t *len, ov_obj_t **items);
void ov_obj_get_array_fixed_n(ov_obj_t o, size_t n, ov_obj_t **items);

// ---- sequences, subscription, buffers, identity -------------------------------

size_t ov_get_index(const ov_obj_type_t *type, size_t len, ov_obj_t index, bool is_slice);
ov_obj_t ov_obj_len_maybe(ov_obj_t o);
ov_obj_t ov_obj_len(ov_obj_t o);
ov_obj_t ov_obj_subscr(ov_obj_t o, ov_obj_t index, ov_obj_t value);
bool ov_get_buffer(ov_obj_t o, ov_buffer_info_t *info, unsigned flags);
void ov_get_buffer_raise(ov_obj_t o, ov_buffer_info_t *info, unsigned flags);
ov_obj_t ov_obj_id(ov_obj_t o);

// ---- truth and equality -------------------------------------------------------

bool ov_obj_is_true(ov_obj_t o);
ov_obj_t ov_obj_equal_not_equal(ov_binary_op_t op, ov_obj_t a, ov_obj_t b);
bool ov_obj_equal(ov_obj_t a, ov_obj_t b);
