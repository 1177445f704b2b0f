// py/mpz.h: arbitrary-precision integers.
//
// A number is sign and magnitude: `dig` holds the magnitude in 16-bit digits,
// least significant first, `len` of them in use out of `alloc`. A product of
// two digits plus two carries fits 32 bits, so no inner loop needs 64-bit
// arithmetic on the 32-bit board.
//
// Invariants every operation keeps:
//   - normalised: when len > 0 the top digit dig[len-1] is non-zero; zero is len 0;
//   - zero is never negative;
//   - alloc >= len.
// A `fixed_dig` number borrows its digits (a small array on the caller's
// stack) and is never grown, reallocated or freed; the temporaries made from
// small ints are of this kind, so mixed operations allocate nothing for them.
//
// Digit storage comes from the collected heap and is grown to exactly the size
// needed. The library knows nothing of Python objects; its callers test the
// user-visible conditions (zero divisors, bases, negative exponents) first and
// the library only asserts them.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint16_t mpz_dig_t;
typedef uint32_t mpz_dbl_dig_t;
typedef int32_t mpz_dbl_dig_signed_t;

inline constexpr unsigned MPZ_DIG_SIZE = 16;
inline constexpr unsigned MPZ_DBL_DIG_SIZE = 32;
inline constexpr mpz_dbl_dig_t DIG_MASK = 0xffff;
inline constexpr mpz_dig_t DIG_MSB = 0x8000;
// Digits enough for any machine word and for any 64-bit value.
inline constexpr size_t MPZ_NUM_DIG_FOR_INT = 2;
inline constexpr size_t MPZ_NUM_DIG_FOR_LL = 4;
static_assert(MPZ_NUM_DIG_FOR_INT * MPZ_DIG_SIZE >= 32 && MPZ_NUM_DIG_FOR_LL * MPZ_DIG_SIZE >= 64);
static_assert(sizeof(mpz_dbl_dig_t) * 8 == MPZ_DBL_DIG_SIZE && sizeof(mpz_dig_t) * 8 == MPZ_DIG_SIZE);

struct mpz_t {
    // neg, fixed_dig and alloc share one word, from the least significant bit.
    size_t neg : 1;
    size_t fixed_dig : 1;
    size_t alloc : 30;
    size_t len;
    mpz_dig_t *dig;
};
static_assert(sizeof(mpz_t) == 12);

// ---- storage ------------------------------------------------------------------

// Zero, with no storage until a value needs some.
void mpz_init_zero(mpz_t *z);
void mpz_init_from_int(mpz_t *z, int32_t val);
// A number over caller storage of `alloc` digits (at least MPZ_NUM_DIG_FOR_INT).
void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t alloc, int32_t val);
// Frees the digits unless they are borrowed.
void mpz_deinit(mpz_t *z);
// A heap copy of `src` (record and digits), released with mpz_free.
mpz_t *mpz_clone(const mpz_t *src);
void mpz_free(mpz_t *z);

// ---- setting ------------------------------------------------------------------

void mpz_set(mpz_t *dest, const mpz_t *src);
void mpz_set_from_int(mpz_t *z, int32_t val);
// A 64-bit value, read as signed or unsigned.
void mpz_set_from_ll(mpz_t *z, long long val, bool is_signed);
// The integer part of a finite float.
void mpz_set_from_float(mpz_t *z, float src);
// Digits of `base` (at most 36; underscores are skipped) from the start of
// `str`, stopping at the first character that is no such digit. Returns the
// number of characters consumed.
size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned base);
// The unsigned value of `len` bytes in the given byte order.
void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const uint8_t *buf);

// ---- queries ------------------------------------------------------------------

inline bool mpz_is_zero(const mpz_t *z) { return z->len == 0; }
inline bool mpz_is_neg(const mpz_t *z) { return z->len != 0 && z->neg != 0; }
// Upper bound of the bits of the magnitude.
inline size_t mpz_max_num_bits(const mpz_t *z) { return z->len * MPZ_DIG_SIZE; }
// -1, 0 or 1 as z1 is less than, equal to or greater than z2.
int mpz_cmp(const mpz_t *z1, const mpz_t *z2);

// ---- arithmetic ---------------------------------------------------------------
// Each writes its result into `dest`, which may be an operand; multiplication
// and the powers clone an aliased operand first.

void mpz_abs_inpl(mpz_t *dest, const mpz_t *z);
void mpz_neg_inpl(mpz_t *dest, const mpz_t *z);
// ~z = -(z + 1).
void mpz_not_inpl(mpz_t *dest, const mpz_t *z);
void mpz_shl_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs);
// Rounds toward minus infinity, as the shift of a two's-complement value.
void mpz_shr_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs);
void mpz_add_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_sub_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
// Bitwise operations on infinite two's-complement bit strings.
void mpz_and_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_or_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_xor_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_mul_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
// lhs ** rhs; an exponent of 0 gives 1, else a zero base or a negative exponent gives 0.
void mpz_pow_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
// lhs ** rhs % mod with floor modulo; a negative exponent or a modulus of
// magnitude 1 gives 0, then an exponent of 0 gives 1 and a zero base 0. `mod` is non-zero.
void mpz_pow3_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, const mpz_t *mod);
// Floor division: the remainder takes the divisor's sign. `rhs` is non-zero;
// the destinations are distinct from the operands except that `dest_rem` may
// be `lhs`.
void mpz_divmod_inpl(mpz_t *dest_quo, mpz_t *dest_rem, const mpz_t *lhs, const mpz_t *rhs);

// ---- conversions --------------------------------------------------------------

// The low 32 bits of the magnitude, negated for a negative number.
int32_t mpz_hash(const mpz_t *z);
// False when the magnitude exceeds 0x7fffffff.
[[nodiscard]] bool mpz_as_int_checked(const mpz_t *z, int32_t *value);
// The low `len` bytes, two's complement for a negative number; false when the
// value does not fit (with `as_signed`, including the sign bit).
[[nodiscard]] bool mpz_as_bytes(const mpz_t *z, bool big_endian, bool as_signed, size_t len, uint8_t *buf);
float mpz_as_float(const mpz_t *z);
// Text in `base` (2-32): sign, prefix (may be null), the digits with letters
// from `base_char`, grouped by `comma` (0 for none) in threes for base 10 and
// fours otherwise. `str` must be large enough; it is NUL-terminated and the
// length without the NUL is returned.
size_t mpz_as_str_inpl(const mpz_t *z, unsigned base, const char *prefix, char base_char, char comma, char *str);
