// py/mpz.cpp: arbitrary-precision integers.
// The mpn_* helpers work on bare digit arrays (least significant digit first)
// and return the length of their result with leading zero digits stripped;
// the mpz_* operations add the sign, the storage and the aliasing rules.
#include "py/mpz.h"

#include <bit>
#include <cassert>
#include <cstring>
#include <utility>

#include "py/misc.h"
#include "supervisor/background_callback.h"

namespace {

constexpr size_t MIN_ALLOC = 2;
// The largest allocation the 30-bit field can record.
constexpr size_t MAX_ALLOC = (size_t(1) << 30) - 1;

// ---- digit arrays -------------------------------------------------------------

// The length of the digits before `top` once leading zero digits are dropped.
size_t mpn_remove_trailing_zeros(const mpz_dig_t *oidig, const mpz_dig_t *idig) {
    while (idig > oidig && idig[-1] == 0) {
        --idig;
    }
    return size_t(idig - oidig);
}

// -1, 0 or 1; a longer normalised array is the larger.
int mpn_cmp(const mpz_dig_t *idig, size_t ilen, const mpz_dig_t *jdig, size_t jlen) {
    if (ilen != jlen) {
        return ilen < jlen ? -1 : 1;
    }
    for (size_t i = ilen; i > 0; --i) {
        if (idig[i - 1] != jdig[i - 1]) {
            return idig[i - 1] < jdig[i - 1] ? -1 : 1;
        }
    }
    return 0;
}

// i = j << n. i has room for jlen + ceil(n / 16) digits and may be j: the
// digits are produced from the top down, each above the one it comes from.
size_t mpn_shl(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, size_t n) {
    assert(n > 0 && jlen > 0);
    size_t n_whole = (n + MPZ_DIG_SIZE - 1) / MPZ_DIG_SIZE;
    unsigned n_part = unsigned(n % MPZ_DIG_SIZE);
    if (n_part == 0) {
        n_part = MPZ_DIG_SIZE;
    }
    mpz_dig_t *oidig = idig;
    idig += jlen + n_whole - 1;
    jdig += jlen - 1;
    // d holds the digit just read above the one being assembled.
    mpz_dbl_dig_t d = 0;
    for (size_t i = jlen; i > 0; --i, --idig, --jdig) {
        d |= *jdig;
        *idig = mpz_dig_t((d >> (MPZ_DIG_SIZE - n_part)) & DIG_MASK);
        d <<= MPZ_DIG_SIZE;
    }
    *idig = mpz_dig_t((d >> (MPZ_DIG_SIZE - n_part)) & DIG_MASK);
    std::memset(oidig, 0, (n_whole - 1) * sizeof(mpz_dig_t));
    return mpn_remove_trailing_zeros(oidig, oidig + jlen + n_whole);
}

// i = j >> n; i may be j (the digits move down). 0 digits when n reaches past the top.
size_t mpn_shr(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, size_t n) {
    size_t n_whole = n / MPZ_DIG_SIZE;
    unsigned n_part = unsigned(n % MPZ_DIG_SIZE);
    if (n_whole >= jlen) {
        return 0;
    }
    jdig += n_whole;
    jlen -= n_whole;
    mpz_dig_t *oidig = idig;
    for (size_t i = 0; i < jlen; ++i) {
        mpz_dbl_dig_t d = jdig[i];
        if (i + 1 < jlen) {
            d |= mpz_dbl_dig_t(jdig[i + 1]) << MPZ_DIG_SIZE;
        }
        idig[i] = mpz_dig_t((d >> n_part) & DIG_MASK);
    }
    return mpn_remove_trailing_zeros(oidig, oidig + jlen);
}

// i = j + k with jlen >= klen; i has room for jlen + 1 digits and may be j or k.
size_t mpn_add(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen) {
    mpz_dig_t *oidig = idig;
    mpz_dbl_dig_t carry = 0;
    jlen -= klen;
    for (; klen > 0; --klen, ++idig, ++jdig, ++kdig) {
        carry += mpz_dbl_dig_t(*jdig) + *kdig;
        *idig = mpz_dig_t(carry & DIG_MASK);
        carry >>= MPZ_DIG_SIZE;
    }
    for (; jlen > 0; --jlen, ++idig, ++jdig) {
        carry += *jdig;
        *idig = mpz_dig_t(carry & DIG_MASK);
        carry >>= MPZ_DIG_SIZE;
    }
    if (carry != 0) {
        *idig++ = mpz_dig_t(carry);
    }
    return size_t(idig - oidig);
}

// i = j - k with j >= k; i has room for jlen digits and may be j or k.
size_t mpn_sub(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen) {
    mpz_dig_t *oidig = idig;
    mpz_dbl_dig_signed_t borrow = 0;
    jlen -= klen;
    for (; klen > 0; --klen, ++idig, ++jdig, ++kdig) {
        borrow += mpz_dbl_dig_signed_t(*jdig) - mpz_dbl_dig_signed_t(*kdig);
        *idig = mpz_dig_t(borrow & mpz_dbl_dig_signed_t(DIG_MASK));
        borrow >>= MPZ_DIG_SIZE;  // arithmetic: 0 or -1
    }
    for (; jlen > 0; --jlen, ++idig, ++jdig) {
        borrow += *jdig;
        *idig = mpz_dig_t(borrow & mpz_dbl_dig_signed_t(DIG_MASK));
        borrow >>= MPZ_DIG_SIZE;
    }
    return mpn_remove_trailing_zeros(oidig, idig);
}

// i = i * dmul + dadd; i has room for one more digit.
size_t mpn_mul_dig_add_dig(mpz_dig_t *idig, size_t ilen, mpz_dig_t dmul, mpz_dig_t dadd) {
    mpz_dbl_dig_t carry = dadd;
    for (size_t i = 0; i < ilen; ++i) {
        carry += mpz_dbl_dig_t(idig[i]) * dmul;
        idig[i] = mpz_dig_t(carry & DIG_MASK);
        carry >>= MPZ_DIG_SIZE;
    }
    if (carry != 0) {
        idig[ilen++] = mpz_dig_t(carry);
    }
    return ilen;
}

// i = j * k, schoolbook; i has room for jlen + klen digits and is neither j nor k.
size_t mpn_mul(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen) {
    std::memset(idig, 0, (jlen + klen) * sizeof(mpz_dig_t));
    mpz_dig_t *oidig = idig;
    size_t ilen = 0;
    for (; klen > 0; --klen, ++idig, ++kdig) {
        mpz_dig_t *id = idig;
        // At most 0xffff + 0xffff * 0xffff + 0xffff: still 32 bits.
        mpz_dbl_dig_t carry = 0;
        for (size_t j = 0; j < jlen; ++j, ++id) {
            carry += mpz_dbl_dig_t(*id) + mpz_dbl_dig_t(jdig[j]) * *kdig;
            *id = mpz_dig_t(carry & DIG_MASK);
            carry >>= MPZ_DIG_SIZE;
        }
        if (carry != 0) {
            *id++ = mpz_dig_t(carry);
        }
        ilen = size_t(id - oidig);
        // A long product must not starve USB and the other background work.
        background_callback_run_all();
    }
    return ilen;
}

// Long division of the magnitudes: num becomes the remainder, quo the
// quotient. num has room for one digit more than *num_len, quo for
// *num_len + 1 digits (zeroed); den (den_len > 0) is left untouched.
void mpn_div(mpz_dig_t *num_dig, size_t *num_len, const mpz_dig_t *den_dig, size_t den_len, mpz_dig_t *quo_dig,
             size_t *quo_len) {
    int cmp = mpn_cmp(num_dig, *num_len, den_dig, den_len);
    if (cmp == 0) {
        *num_len = 0;
        quo_dig[0] = 1;
        *quo_len = 1;
        return;
    }
    if (cmp < 0) {
        *quo_len = 0;
        return;
    }

    // Normalise so that the divisor's top digit has its top bit set; then the
    // estimate from the top two remainder digits is at most 2 too large.
    unsigned norm_shift = unsigned(std::countl_zero(den_dig[den_len - 1]));
    num_dig[*num_len] = 0;
    ++*num_len;
    {
        mpz_dbl_dig_t carry = 0;
        for (size_t i = 0; i < *num_len; ++i) {
            mpz_dbl_dig_t n = num_dig[i];
            num_dig[i] = mpz_dig_t(((n << norm_shift) | carry) & DIG_MASK);
            carry = n >> (MPZ_DIG_SIZE - norm_shift);
        }
    }
    // The divisor's digits are shifted as they are read: d_norm carries the
    // bits the previous digit pushed out.
    mpz_dbl_dig_t lead_den_digit = mpz_dbl_dig_t(den_dig[den_len - 1]) << norm_shift;
    if (den_len >= 2) {
        lead_den_digit |= mpz_dbl_dig_t(den_dig[den_len - 2]) >> (MPZ_DIG_SIZE - norm_shift);
    }

    *quo_len = *num_len - den_len;
    mpz_dig_t *qd = quo_dig + *quo_len;
    mpz_dig_t *top = num_dig + *num_len - 1;
    while (size_t(top - num_dig) >= den_len) {
        mpz_dbl_dig_t quo = ((mpz_dbl_dig_t(*top) << MPZ_DIG_SIZE) | top[-1]) / lead_den_digit;
        if (quo > DIG_MASK) {
            quo = DIG_MASK;
        }
        // Subtract quo * den from the digits below the top. The product's carry
        // and the borrow are kept apart, so neither can overflow.
        mpz_dig_t *n = top - den_len;
        mpz_dbl_dig_t d_norm = 0;
        mpz_dbl_dig_t prod_carry = 0;
        mpz_dbl_dig_signed_t borrow = 0;
        for (size_t i = 0; i < den_len; ++i) {
            d_norm = (mpz_dbl_dig_t(den_dig[i]) << norm_shift) | (d_norm >> MPZ_DIG_SIZE);
            mpz_dbl_dig_t prod = quo * (d_norm & DIG_MASK) + prod_carry;
            prod_carry = prod >> MPZ_DIG_SIZE;
            borrow += mpz_dbl_dig_signed_t(n[i]) - mpz_dbl_dig_signed_t(prod & DIG_MASK);
            n[i] = mpz_dig_t(borrow & mpz_dbl_dig_signed_t(DIG_MASK));
            borrow >>= MPZ_DIG_SIZE;
        }
        borrow += mpz_dbl_dig_signed_t(*top) - mpz_dbl_dig_signed_t(prod_carry);
        // The estimate was too large while the remainder is negative: add the
        // divisor back.
        for (; borrow != 0; --quo) {
            d_norm = 0;
            mpz_dbl_dig_t carry = 0;
            for (size_t i = 0; i < den_len; ++i) {
                d_norm = (mpz_dbl_dig_t(den_dig[i]) << norm_shift) | (d_norm >> MPZ_DIG_SIZE);
                carry += mpz_dbl_dig_t(n[i]) + (d_norm & DIG_MASK);
                n[i] = mpz_dig_t(carry & DIG_MASK);
                carry >>= MPZ_DIG_SIZE;
            }
            borrow += mpz_dbl_dig_signed_t(carry);
        }
        *--qd = mpz_dig_t(quo);
        *top-- = 0;
        --*num_len;
    }

    // Undo the normalisation of what remains.
    {
        mpz_dbl_dig_t carry = 0;
        for (size_t i = *num_len; i > 0; --i) {
            mpz_dbl_dig_t n = num_dig[i - 1];
            num_dig[i - 1] = mpz_dig_t(((n >> norm_shift) | carry) & DIG_MASK);
            carry = (n << (MPZ_DIG_SIZE - norm_shift)) & DIG_MASK;
        }
    }
    *quo_len = mpn_remove_trailing_zeros(quo_dig, quo_dig + *quo_len);
    *num_len = mpn_remove_trailing_zeros(num_dig, num_dig + *num_len);
}

// The bitwise operators on infinite two's-complement strings. Each operand is
// turned into two's complement on the fly (digit inverted plus a carry that
// starts at 1) when negative; a negative result is turned back into a
// magnitude the same way. jlen >= klen; i has room for jlen + 1 digits and may
// be j or k. Digits of k beyond klen are its sign fill.
enum class bitop : uint8_t { and_, or_, xor_ };

size_t mpn_bitop_neg(bitop op, mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, bool jneg, const mpz_dig_t *kdig,
                     size_t klen, bool kneg, bool ineg) {
    mpz_dbl_dig_t jmask = jneg ? DIG_MASK : 0;
    mpz_dbl_dig_t kmask = kneg ? DIG_MASK : 0;
    mpz_dbl_dig_t imask = ineg ? DIG_MASK : 0;
    mpz_dbl_dig_t carryj = jneg;
    mpz_dbl_dig_t carryk = kneg;
    mpz_dbl_dig_t carryi = ineg;
    for (size_t i = 0; i < jlen; ++i) {
        carryj += jdig[i] ^ jmask;
        carryk += (i < klen ? kdig[i] : 0) ^ kmask;
        mpz_dbl_dig_t d;
        switch (op) {
            case bitop::and_:
                d = carryj & carryk;
                break;
            case bitop::or_:
                d = carryj | carryk;
                break;
            default:
                d = carryj ^ carryk;
                break;
        }
        carryi += (d & DIG_MASK) ^ imask;
        idig[i] = mpz_dig_t(carryi & DIG_MASK);
        carryj >>= MPZ_DIG_SIZE;
        carryk >>= MPZ_DIG_SIZE;
        carryi >>= MPZ_DIG_SIZE;
    }
    // Only a negative result made of all-zero low digits carries out, which
    // needs both operands' low digits zero: impossible for `or`.
    assert(op != bitop::or_ || carryi == 0);
    if (carryi != 0) {
        idig[jlen++] = mpz_dig_t(carryi);
    }
    return mpn_remove_trailing_zeros(idig, idig + jlen);
}

size_t mpn_and_neg(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, bool jneg, const mpz_dig_t *kdig, size_t klen,
                   bool kneg) {
    return mpn_bitop_neg(bitop::and_, idig, jdig, jlen, jneg, kdig, klen, kneg, jneg && kneg);
}

size_t mpn_or_neg(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, bool jneg, const mpz_dig_t *kdig, size_t klen,
                  bool kneg) {
    return mpn_bitop_neg(bitop::or_, idig, jdig, jlen, jneg, kdig, klen, kneg, jneg || kneg);
}

size_t mpn_xor_neg(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, bool jneg, const mpz_dig_t *kdig, size_t klen,
                   bool kneg) {
    return mpn_bitop_neg(bitop::xor_, idig, jdig, jlen, jneg, kdig, klen, kneg, jneg != kneg);
}

// ---- storage ------------------------------------------------------------------

// Room for `need` digits (at least MIN_ALLOC), exactly as many as asked.
// Digits hold no pointers, so the collector never scans them.
void mpz_need_dig(mpz_t *z, size_t need) {
    if (need < MIN_ALLOC) {
        need = MIN_ALLOC;
    }
    if (z->dig != nullptr && z->alloc >= need) {
        return;
    }
    assert(!z->fixed_dig);
    if (need > MAX_ALLOC) {
        m_malloc_fail(need * sizeof(mpz_dig_t));
    }
    if (z->dig == nullptr) {
        z->dig = static_cast<mpz_dig_t *>(m_malloc_without_collect(need * sizeof(mpz_dig_t)));
    } else {
        z->dig = m_renew(mpz_dig_t, z->dig, z->alloc, need);
    }
    z->alloc = need;
}

void mpz_set_zero(mpz_t *z) {
    z->len = 0;
    z->neg = 0;
}

// Stores a magnitude of up to 64 bits.
void mpz_set_magnitude(mpz_t *z, unsigned long long mag, bool neg) {
    size_t len = 0;
    while (mag != 0) {
        z->dig[len++] = mpz_dig_t(mag & DIG_MASK);
        mag >>= MPZ_DIG_SIZE;
    }
    z->len = len;
    z->neg = neg && len != 0;
}

// One, as constant data; only ever read.
constinit const mpz_dig_t one_dig[1] = {1};
constinit const mpz_t mpz_one = {0, 1, 1, 1, const_cast<mpz_dig_t *>(one_dig)};

}  // namespace

void mpz_init_zero(mpz_t *z) {
    z->neg = 0;
    z->fixed_dig = 0;
    z->alloc = 0;
    z->len = 0;
    z->dig = nullptr;
}

void mpz_init_from_int(mpz_t *z, int32_t val) {
    mpz_init_zero(z);
    mpz_set_from_int(z, val);
}

void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t alloc, int32_t val) {
    assert(alloc >= MPZ_NUM_DIG_FOR_INT);
    z->neg = 0;
    z->fixed_dig = 1;
    z->alloc = alloc;
    z->len = 0;
    z->dig = dig;
    mpz_set_from_int(z, val);
}

void mpz_deinit(mpz_t *z) {
    if (z != nullptr && !z->fixed_dig && z->dig != nullptr) {
        m_del(mpz_dig_t, z->dig, z->alloc);
        z->dig = nullptr;
        z->alloc = 0;
        z->len = 0;
    }
}

mpz_t *mpz_clone(const mpz_t *src) {
    assert(src->alloc != 0);
    mpz_t *z = m_new_obj(mpz_t);
    z->neg = src->neg;
    z->fixed_dig = 0;
    z->alloc = src->alloc;
    z->len = src->len;
    z->dig = static_cast<mpz_dig_t *>(m_malloc_without_collect(src->alloc * sizeof(mpz_dig_t)));
    std::memcpy(z->dig, src->dig, src->len * sizeof(mpz_dig_t));
    return z;
}

void mpz_free(mpz_t *z) {
    if (z != nullptr) {
        mpz_deinit(z);
        m_del(mpz_t, z, 1);
    }
}

// ---- setting ------------------------------------------------------------------

void mpz_set(mpz_t *dest, const mpz_t *src) {
    if (dest == src) {
        return;
    }
    if (src->len != 0) {
        mpz_need_dig(dest, src->len);
        std::memcpy(dest->dig, src->dig, src->len * sizeof(mpz_dig_t));
    }
    dest->len = src->len;
    dest->neg = src->neg;
}

void mpz_set_from_int(mpz_t *z, int32_t val) {
    if (val == 0) {
        mpz_set_zero(z);
        return;
    }
    mpz_need_dig(z, MPZ_NUM_DIG_FOR_INT);
    uint32_t mag = val < 0 ? 0u - uint32_t(val) : uint32_t(val);
    mpz_set_magnitude(z, mag, val < 0);
}

void mpz_set_from_ll(mpz_t *z, long long val, bool is_signed) {
    mpz_need_dig(z, MPZ_NUM_DIG_FOR_LL);
    unsigned long long mag = static_cast<unsigned long long>(val);
    bool neg = is_signed && val < 0;
    if (neg) {
        mag = 0ull - mag;
    }
    mpz_set_magnitude(z, mag, neg);
}

void mpz_set_from_float(mpz_t *z, float src) {
    uint32_t u = std::bit_cast<uint32_t>(src);
    int exp = int((u >> 23) & 0xff) - 127;
    uint32_t frc = u & 0x7fffff;
    if (exp < 0 || exp == 128) {
        // No integer part (or not a finite value, which callers refuse first).
        mpz_set_zero(z);
        return;
    }
    frc |= uint32_t(1) << 23;
    if (exp <= 23) {
        mpz_set_from_int(z, int32_t(frc >> (23 - exp)));
    } else {
        // The significand sits at bit exp - 23; the whole digits below it are zero.
        size_t shift = size_t(exp - 23);
        size_t n_dig = (size_t(exp) + 1 + MPZ_DIG_SIZE - 1) / MPZ_DIG_SIZE;
        mpz_need_dig(z, n_dig);
        size_t whole = shift / MPZ_DIG_SIZE;
        std::memset(z->dig, 0, n_dig * sizeof(mpz_dig_t));
        unsigned long long bits = static_cast<unsigned long long>(frc) << (shift % MPZ_DIG_SIZE);
        for (size_t i = whole; i < n_dig; ++i) {
            z->dig[i] = mpz_dig_t(bits & DIG_MASK);
            bits >>= MPZ_DIG_SIZE;
        }
        z->len = mpn_remove_trailing_zeros(z->dig, z->dig + n_dig);
    }
    z->neg = (u >> 31) != 0 && z->len != 0;
}

size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned base) {
    assert(base <= 36);
    const char *cur = str;
    const char *top = str + len;
    // Each character adds fewer than 8 bits.
    mpz_need_dig(z, len * 8 / MPZ_DIG_SIZE + 1);
    z->len = 0;
    for (; cur < top; ++cur) {
        unsigned v = uint8_t(*cur);
        if ('0' <= v && v <= '9') {
            v -= '0';
        } else if ('A' <= v && v <= 'Z') {
            v -= 'A' - 10;
        } else if ('a' <= v && v <= 'z') {
            v -= 'a' - 10;
        } else if (v == '_') {
            continue;
        } else {
            break;
        }
        if (v >= base) {
            break;
        }
        z->len = mpn_mul_dig_add_dig(z->dig, z->len, mpz_dig_t(base), mpz_dig_t(v));
    }
    z->neg = neg && z->len != 0;
    return size_t(cur - str);
}

void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const uint8_t *buf) {
    if (len == 0) {
        mpz_set_zero(z);
        return;
    }
    size_t n_dig = (len + 1) / 2;
    mpz_need_dig(z, n_dig);
    // From the least significant byte up, two to a digit.
    const uint8_t *b = big_endian ? buf + len - 1 : buf;
    ptrdiff_t step = big_endian ? -1 : 1;
    for (size_t i = 0; i < n_dig; ++i) {
        mpz_dig_t d = *b;
        b += step;
        if (2 * i + 1 < len) {
            d = mpz_dig_t(d | (*b << 8));
            b += step;
        }
        z->dig[i] = d;
    }
    z->len = mpn_remove_trailing_zeros(z->dig, z->dig + n_dig);
    z->neg = 0;
}

// ---- comparison ---------------------------------------------------------------

int mpz_cmp(const mpz_t *z1, const mpz_t *z2) {
    if (z1->neg != z2->neg) {
        return z1->neg ? -1 : 1;
    }
    int cmp = mpn_cmp(z1->dig, z1->len, z2->dig, z2->len);
    return z1->neg ? -cmp : cmp;
}

// ---- arithmetic ---------------------------------------------------------------

void mpz_abs_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_set(dest, z);
    dest->neg = 0;
}

void mpz_neg_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_set(dest, z);
    dest->neg = dest->len != 0 && !dest->neg;
}

void mpz_not_inpl(mpz_t *dest, const mpz_t *z) {
    if (z->len == 0) {
        mpz_set_from_int(dest, -1);
        return;
    }
    if (z->neg) {
        // ~(-m) = m - 1
        mpz_set(dest, z);
        dest->len = mpn_sub(dest->dig, dest->dig, dest->len, one_dig, 1);
        dest->neg = 0;
    } else {
        // ~m = -(m + 1)
        mpz_need_dig(dest, z->len + 1);
        mpz_set(dest, z);
        dest->len = mpn_add(dest->dig, dest->dig, dest->len, one_dig, 1);
        dest->neg = 1;
    }
}

void mpz_shl_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs) {
    if (lhs->len == 0 || rhs == 0) {
        mpz_set(dest, lhs);
        return;
    }
    size_t need = (rhs + MPZ_DIG_SIZE - 1) / MPZ_DIG_SIZE;
    if (need > MAX_ALLOC - lhs->len) {
        m_malloc_fail(MAX_ALLOC * sizeof(mpz_dig_t));
    }
    bool neg = lhs->neg;
    mpz_need_dig(dest, lhs->len + need);
    dest->len = mpn_shl(dest->dig, lhs->dig, lhs->len, rhs);
    dest->neg = neg;
}

void mpz_shr_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs) {
    if (lhs->len == 0 || rhs == 0) {
        mpz_set(dest, lhs);
        return;
    }
    bool neg = lhs->neg;
    // A negative number rounds toward minus infinity: look for 1 bits shifted
    // out before dest, which may be lhs, is overwritten.
    bool round_up = false;
    if (neg) {
        size_t n_whole = rhs / MPZ_DIG_SIZE;
        size_t scan = n_whole < lhs->len ? n_whole : lhs->len;
        for (size_t i = 0; i < scan && !round_up; ++i) {
            round_up = lhs->dig[i] != 0;
        }
        if (!round_up && n_whole < lhs->len) {
            mpz_dig_t low_bits = mpz_dig_t((1u << (rhs % MPZ_DIG_SIZE)) - 1);
            round_up = (lhs->dig[n_whole] & low_bits) != 0;
        }
    }
    mpz_need_dig(dest, lhs->len + (round_up ? 1 : 0));
    dest->len = mpn_shr(dest->dig, lhs->dig, lhs->len, rhs);
    if (round_up) {
        if (dest->len == 0) {
            dest->dig[0] = 1;
            dest->len = 1;
        } else {
            dest->len = mpn_add(dest->dig, dest->dig, dest->len, one_dig, 1);
        }
    }
    dest->neg = neg && dest->len != 0;
}

void mpz_add_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    bool lneg = lhs->neg;
    bool rneg = rhs->neg;
    // The larger magnitude first; on a tie the left operand counts as larger.
    if (mpn_cmp(lhs->dig, lhs->len, rhs->dig, rhs->len) < 0) {
        std::swap(lhs, rhs);
        std::swap(lneg, rneg);
    }
    if (lneg == rneg) {
        mpz_need_dig(dest, lhs->len + 1);
        dest->len = mpn_add(dest->dig, lhs->dig, lhs->len, rhs->dig, rhs->len);
    } else {
        mpz_need_dig(dest, lhs->len);
        dest->len = mpn_sub(dest->dig, lhs->dig, lhs->len, rhs->dig, rhs->len);
    }
    dest->neg = lneg && dest->len != 0;
}

void mpz_sub_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    bool lneg = lhs->neg;
    bool rneg = !rhs->neg;  // the sign the right operand is added with
    if (mpn_cmp(lhs->dig, lhs->len, rhs->dig, rhs->len) < 0) {
        std::swap(lhs, rhs);
        std::swap(lneg, rneg);
    }
    if (lneg == rneg) {
        mpz_need_dig(dest, lhs->len + 1);
        dest->len = mpn_add(dest->dig, lhs->dig, lhs->len, rhs->dig, rhs->len);
    } else {
        mpz_need_dig(dest, lhs->len);
        dest->len = mpn_sub(dest->dig, lhs->dig, lhs->len, rhs->dig, rhs->len);
    }
    dest->neg = lneg && dest->len != 0;
}

namespace {

using mpn_bitop_fun_t = size_t (*)(mpz_dig_t *, const mpz_dig_t *, size_t, bool, const mpz_dig_t *, size_t, bool);

void mpz_bitop_inpl(mpn_bitop_fun_t fn, mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    if (lhs->len < rhs->len) {
        std::swap(lhs, rhs);
    }
    bool lneg = lhs->neg;
    bool rneg = rhs->neg;
    mpz_need_dig(dest, lhs->len + ((lneg || rneg) ? 1 : 0));
    dest->len = fn(dest->dig, lhs->dig, lhs->len, lneg, rhs->dig, rhs->len, rneg);
}

}  // namespace

void mpz_and_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    bool neg = lhs->neg && rhs->neg;
    mpz_bitop_inpl(mpn_and_neg, dest, lhs, rhs);
    dest->neg = neg && dest->len != 0;
}

void mpz_or_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    bool neg = lhs->neg || rhs->neg;
    mpz_bitop_inpl(mpn_or_neg, dest, lhs, rhs);
    dest->neg = neg && dest->len != 0;
}

void mpz_xor_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    bool neg = lhs->neg != rhs->neg;
    mpz_bitop_inpl(mpn_xor_neg, dest, lhs, rhs);
    dest->neg = neg && dest->len != 0;
}

void mpz_mul_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    if (lhs->len == 0 || rhs->len == 0) {
        mpz_set_zero(dest);
        return;
    }
    // The product is built in dest, so an operand that is dest is copied first.
    mpz_t *temp1 = nullptr;
    mpz_t *temp2 = nullptr;
    if (lhs == dest) {
        lhs = temp1 = mpz_clone(lhs);
        if (rhs == dest) {
            rhs = lhs;
        }
    } else if (rhs == dest) {
        rhs = temp2 = mpz_clone(rhs);
    }
    mpz_need_dig(dest, lhs->len + rhs->len);
    dest->len = mpn_mul(dest->dig, lhs->dig, lhs->len, rhs->dig, rhs->len);
    dest->neg = lhs->neg != rhs->neg;
    mpz_free(temp1);
    mpz_free(temp2);
}

void mpz_pow_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    // x ** 0 is 1 even for x = 0, as for small ints.
    if (rhs->len == 0) {
        mpz_set_from_int(dest, 1);
        return;
    }
    if (lhs->len == 0 || rhs->neg) {
        mpz_set_zero(dest);
        return;
    }
    mpz_t *x = mpz_clone(lhs);
    mpz_t *n = mpz_clone(rhs);
    mpz_set_from_int(dest, 1);
    for (;;) {
        if (n->dig[0] & 1) {
            mpz_mul_inpl(dest, dest, x);
        }
        n->len = mpn_shr(n->dig, n->dig, n->len, 1);
        if (n->len == 0) {
            break;
        }
        mpz_mul_inpl(x, x, x);
    }
    mpz_free(x);
    mpz_free(n);
}

void mpz_pow3_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, const mpz_t *mod) {
    if (rhs->neg || mpn_cmp(mod->dig, mod->len, mpz_one.dig, mpz_one.len) == 0) {
        mpz_set_zero(dest);
        return;
    }
    if (rhs->len == 0) {
        mpz_set_from_int(dest, 1);
        return;
    }
    if (lhs->len == 0) {
        mpz_set_zero(dest);
        return;
    }
    mpz_t *x = mpz_clone(lhs);
    mpz_t *n = mpz_clone(rhs);
    mpz_t quo;
    mpz_init_zero(&quo);
    mpz_set_from_int(dest, 1);
    for (;;) {
        if (n->dig[0] & 1) {
            mpz_mul_inpl(dest, dest, x);
            mpz_divmod_inpl(&quo, dest, dest, mod);
        }
        n->len = mpn_shr(n->dig, n->dig, n->len, 1);
        if (n->len == 0) {
            break;
        }
        mpz_mul_inpl(x, x, x);
        mpz_divmod_inpl(&quo, x, x, mod);
    }
    mpz_deinit(&quo);
    mpz_free(x);
    mpz_free(n);
}

void mpz_divmod_inpl(mpz_t *dest_quo, mpz_t *dest_rem, const mpz_t *lhs, const mpz_t *rhs) {
    assert(!mpz_is_zero(rhs));
    assert(dest_quo != rhs && dest_quo != lhs && dest_rem != rhs);
    bool lneg = lhs->neg;
    mpz_need_dig(dest_quo, lhs->len + 1);
    std::memset(dest_quo->dig, 0, (lhs->len + 1) * sizeof(mpz_dig_t));
    dest_quo->len = 0;
    mpz_need_dig(dest_rem, lhs->len + 1);
    mpz_set(dest_rem, lhs);
    mpn_div(dest_rem->dig, &dest_rem->len, rhs->dig, rhs->len, dest_quo->dig, &dest_quo->len);
    dest_quo->neg = 0;
    dest_rem->neg = lneg && dest_rem->len != 0;
    if (lneg != bool(rhs->neg)) {
        // Floor the quotient: truncation rounded it toward zero.
        dest_quo->neg = dest_quo->len != 0;
        if (dest_rem->len != 0) {
            mpz_sub_inpl(dest_quo, dest_quo, &mpz_one);
            mpz_add_inpl(dest_rem, dest_rem, rhs);
        }
    }
}

// ---- conversions --------------------------------------------------------------

int32_t mpz_hash(const mpz_t *z) {
    uint32_t val = 0;
    for (size_t i = z->len; i > 0; --i) {
        val = (val << MPZ_DIG_SIZE) | z->dig[i - 1];
    }
    if (z->neg) {
        val = 0u - val;
    }
    return int32_t(val);
}

bool mpz_as_int_checked(const mpz_t *z, int32_t *value) {
    uint32_t val = 0;
    for (size_t i = z->len; i > 0; --i) {
        if (val > 0x7fff) {
            return false;
        }
        val = (val << MPZ_DIG_SIZE) | z->dig[i - 1];
    }
    *value = z->neg ? int32_t(0u - val) : int32_t(val);
    return true;
}

bool mpz_as_bytes(const mpz_t *z, bool big_endian, bool as_signed, size_t len, uint8_t *buf) {
    bool ok = true;
    bool neg = z->neg;
    size_t pos = 0;  // bytes written, from the least significant end
    mpz_dbl_dig_t carry = 1;
    for (size_t i = 0; i < z->len; ++i) {
        mpz_dbl_dig_t mag = z->dig[i];
        mpz_dbl_dig_t d = mag;
        if (neg) {
            carry += (~mag) & DIG_MASK;
            d = carry & DIG_MASK;
            carry >>= MPZ_DIG_SIZE;
        }
        for (unsigned j = 0; j < 2; ++j, d >>= 8, mag >>= 8) {
            if (pos < len) {
                buf[big_endian ? len - 1 - pos : pos] = uint8_t(d);
                ++pos;
            } else if ((mag & 0xff) != 0) {
                // Some of the value falls outside the buffer.
                ok = false;
            }
        }
    }
    if (pos == len) {
        if (as_signed && len > 0) {
            uint8_t top = buf[big_endian ? 0 : len - 1];
            ok = ok && ((top & 0x80) != 0) == neg;
        }
    } else {
        uint8_t fill = neg ? 0xff : 0x00;
        if (big_endian) {
            std::memset(buf, fill, len - pos);
        } else {
            std::memset(buf + pos, fill, len - pos);
        }
    }
    return ok;
}

float mpz_as_float(const mpz_t *z) {
    float val = 0.0f;
    for (size_t i = z->len; i > 0; --i) {
        val = val * 65536.0f + float(z->dig[i - 1]);
    }
    return z->neg ? -val : val;
}

size_t mpz_as_str_inpl(const mpz_t *z, unsigned base, const char *prefix, char base_char, char comma, char *str) {
    assert(str != nullptr);
    assert(2 <= base && base <= 32);
    char *s = str;
    if (z->len == 0) {
        if (prefix != nullptr) {
            while (*prefix != '\0') {
                *s++ = *prefix++;
            }
        }
        *s++ = '0';
        *s = '\0';
        return size_t(s - str);
    }

    // Repeated division of a scratch copy yields the digits, least
    // significant first; the text is reversed at the end.
    size_t ilen = z->len;
    mpz_dig_t *dig = static_cast<mpz_dig_t *>(m_malloc_without_collect(ilen * sizeof(mpz_dig_t)));
    std::memcpy(dig, z->dig, ilen * sizeof(mpz_dig_t));
    unsigned group = base == 10 ? 3 : 4;
    unsigned in_group = 0;
    for (;;) {
        mpz_dbl_dig_t a = 0;
        for (size_t i = ilen; i > 0; --i) {
            a = (a << MPZ_DIG_SIZE) | dig[i - 1];
            dig[i - 1] = mpz_dig_t(a / base);
            a %= base;
        }
        *s++ = char(a < 10 ? '0' + a : base_char + (a - 10));
        ilen = mpn_remove_trailing_zeros(dig, dig + ilen);
        if (ilen == 0) {
            break;
        }
        if (comma != 0 && ++in_group == group) {
            *s++ = comma;
            in_group = 0;
        }
    }
    m_del(mpz_dig_t, dig, z->len);

    if (prefix != nullptr) {
        size_t n = std::strlen(prefix);
        while (n > 0) {
            *s++ = prefix[--n];
        }
    }
    if (z->neg) {
        *s++ = '-';
    }
    size_t len = size_t(s - str);
    for (char *lo = str, *hi = s - 1; lo < hi; ++lo, --hi) {
        std::swap(*lo, *hi);
    }
    *s = '\0';
    return len;
}
