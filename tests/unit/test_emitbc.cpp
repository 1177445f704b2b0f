// Unit tests of the bytecode format (integers, jumps, prelude, line table,
// opcode table) and of the emitter driven by hand through its passes.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "ov_test_env.h"
#include "py/bc.h"
#include "py/emit.h"
#include "py/emitglue.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/ovprint.h"
#include "py/runtime.h"

// Checks the bytecode format at two levels. The first tests call the encoders and decoders
// directly and compare them with byte strings worked out by hand. The EmitBc tests then build
// whole functions: a body lambda makes the emitter calls, unit_t replays it through the scope,
// stack-size, code-size and emit passes, and the finished bytes are read back from the scope's raw
// code through the prelude decoder. As a body runs once per pass, it has to make the same emitter
// calls each time. The generated code is inspected as data and is not run.
typedef std::vector<uint8_t> bytes_t;

// Byte strings compare as hex text, so that a failure shows where they differ.
static std::string hex(const bytes_t &b) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t x : b) {
        s += digits[x >> 4];
        s += digits[x & 15];
        s += ' ';
    }
    return s;
}

// ---- variable-length integers --------------------------------------------------

TEST(bc_varint, unsigned_encodings) {
    // Seven bits go in a byte, highest group first, and the top bit is set on each byte except the
    // last. So 300 = 2 * 128 + 44 becomes 0x82 0x2c, and 32 bits need five bytes, the first
    // holding just the four highest bits (0x8f).
    static const struct {
        ov_uint_t v;
        bytes_t enc;
    } cases[] = {
        {0, {0x00}},
        {1, {0x01}},
        {127, {0x7f}},
        {128, {0x81, 0x00}},
        {300, {0x82, 0x2c}},
        {16383, {0xff, 0x7f}},
        {16384, {0x81, 0x80, 0x00}},
        {0xffffffffu, {0x8f, 0xff, 0xff, 0xff, 0x7f}},
    };
    for (const auto &c : cases) {
        uint8_t buf[8];
        // The filler makes a stray write visible: after the call, the byte just behind the
        // encoding must still be 0xee.
        std::memset(buf, 0xee, sizeof(buf));
        size_t n = ov_bc_encode_uint(buf, c.v);
        EXPECT_EQ(bytes_t(buf, buf + n), c.enc) << "v=" << c.v;
        EXPECT_EQ(ov_bc_uint_size(c.v), c.enc.size()) << "v=" << c.v;
        EXPECT_EQ(buf[n], 0xee) << "wrote past the encoding, v=" << c.v;
        const uint8_t *p = buf;
        EXPECT_EQ(ov_bc_decode_uint(&p), c.v);
        EXPECT_EQ(p, buf + n);
        // Skipping has to stop where decoding does, because code that steps over an operand
        // without reading it relies on the same end.
        EXPECT_EQ(ov_bc_skip_uint(buf), buf + n);
    }
}

TEST(bc_varint, signed_small_int_encodings) {
    // Around the sign bit (bit 6) of each group: a value whose top group has the
    // wrong sign bit takes an extra group of 0x00 or 0x7f.
    static const struct {
        // The groups are laid out as in the unsigned form, but bit 6 of the first byte is the sign
        // and is extended upward on decoding. 64 is 0x40 in one group, which would read as -64, so
        // a zero group goes in front: 0x80 0x40. In the same way -65 is 0xff 0x3f, that is -1 *
        // 128 + 63.
        ov_int_t v;
        bytes_t enc;
    } cases[] = {
        {0, {0x00}},
        {1, {0x01}},
        {63, {0x3f}},
        {64, {0x80, 0x40}},
        {-1, {0x7f}},
        {-17, {0x6f}},
        {-64, {0x40}},
        {-65, {0xff, 0x3f}},
        {8191, {0xbf, 0x7f}},
        {8192, {0x80, 0xc0, 0x00}},
        {-8192, {0xc0, 0x00}},
        {-8193, {0xff, 0xbf, 0x7f}},
        {OV_SMALL_INT_MAX, {0x83, 0xff, 0xff, 0xff, 0x7f}},
        {OV_SMALL_INT_MIN, {0xfc, 0x80, 0x80, 0x80, 0x00}},
    };
    for (const auto &c : cases) {
        uint8_t buf[8];
        size_t n = ov_bc_encode_sint(buf, c.v);
        EXPECT_EQ(bytes_t(buf, buf + n), c.enc) << "v=" << c.v;
        const uint8_t *p = buf;
        EXPECT_EQ(ov_bc_decode_sint(&p), c.v);
        EXPECT_EQ(p, buf + n);
    }
}

// Walks the values within two of each power of two and of its negative. With bit 6, for example,
// it tries 62 to 66 and -66 to -62, which covers the steps from 63 to 64 and from -64 to -65 where
// the encoding grows by a byte.
TEST(bc_varint, signed_round_trip_across_group_boundaries) {
    for (int bit = 0; bit < 30; ++bit) {
        for (ov_int_t base : {ov_int_t(1) << bit, -(ov_int_t(1) << bit)}) {
            for (ov_int_t d = -2; d <= 2; ++d) {
                ov_int_t v = base + d;
                // The signed form is tested for small-int values, so a value that does not fit one
                // is passed over.
                if (!ov_small_int_fits(v)) {
                    continue;
                }
                uint8_t buf[8];
                size_t n = ov_bc_encode_sint(buf, v);
                const uint8_t *p = buf;
                // ASSERT rather than EXPECT ends the test at the first bad value, which keeps one
                // broken boundary from flooding the output of the nested loops.
                ASSERT_EQ(ov_bc_decode_sint(&p), v);
                ASSERT_EQ(size_t(p - buf), n);
                // The instruction sizer must agree on where the operand ends.
                EXPECT_EQ(ov_bc_skip_uint(buf), buf + n) << "v=" << v;
            }
        }
    }
}

// ---- jumps ---------------------------------------------------------------------

TEST(bc_jump, decoding_short_and_long_forms) {
    static const struct {
        // The short form is one byte with the top bit clear. The long form has the top bit set,
        // the low seven bits in the first byte and the next eight in the second, so its order is
        // the reverse of a varint's. Signed jumps are stored with a bias, 0x40 for short and
        // 0x4000 for long: 0xbe 0x7f gives 0x3e + 0x7f * 128 = 16318, less 16384 is -66.
        bytes_t enc;
        bool is_signed;
        ov_int_t offset;
    } cases[] = {
        {{0x00}, true, -64},          {{0x40}, true, 0},
        {{0x7f}, true, 63},           {{0x00}, false, 0},
        {{0x7f}, false, 127},         {{0x80, 0x00}, true, -0x4000},
        {{0xff, 0xff}, true, 0x3fff}, {{0xbe, 0x7f}, true, -66},
        {{0xbf, 0x80}, true, 63},     {{0x80, 0x01}, false, 128},
        {{0xff, 0xff}, false, 0x7fff},
    };
    for (const auto &c : cases) {
        const uint8_t *p = c.enc.data();
        EXPECT_EQ(ov_bc_decode_jump(&p, c.is_signed), c.offset);
        // The pointer must end right behind the operand, since an offset counts from there.
        EXPECT_EQ(p, c.enc.data() + c.enc.size());
    }
}

// ---- the prelude ---------------------------------------------------------------

static bool same_signature(const ov_bc_signature_t &a, const ov_bc_signature_t &b) {
    // Compares field by field. A field added to the signature needs its term here, or the
    // round-trip tests would pass even if the encoder dropped it.
    return a.n_state == b.n_state && a.n_exc_stack == b.n_exc_stack && a.scope_flags == b.scope_flags &&
           a.n_pos_args == b.n_pos_args && a.n_kwonly_args == b.n_kwonly_args && a.n_def_pos_args == b.n_def_pos_args;
}

// The first byte holds four bits of n_state - 1, one of the exception stack and two of the
// positional count: n_state 4 with two arguments is 3 << 3 | 2 = 0x1a. Further bytes follow while
// some field has bits left, and each carries one flag bit, two state bits and one bit for each
// other field. The flags therefore set the length in the async case: bit 4 travels in the fifth
// extra byte, giving six bytes in all.
TEST(bc_prelude, signature_encodings) {
    static const struct {
        ov_bc_signature_t sig;
        bytes_t enc;
    } cases[] = {
        {{4, 0, 0, 2, 0, 0}, {0x1a}},           // n_state 4, two positional arguments
        {{1, 0, 0, 0, 0, 0}, {0x00}},           //
        {{16, 1, 0, 3, 0, 0}, {0x7f}},          // every bit of the first byte
        {{17, 0, 0, 0, 0, 0}, {0x80, 0x10}},    // S = 16 needs a second byte
        {{1, 2, 0, 0, 0, 0}, {0x80, 0x02}},     // E bit 1
        {{1, 0, 0, 4, 0, 0}, {0x80, 0x04}},     // A bit 2
        {{1, 0, 0x01, 0, 0, 0}, {0x80, 0x40}},  // generator flag
        {{1, 0, 0, 0, 1, 1}, {0x80, 0x09}},     // one keyword-only argument, one default
        {{1, 0, 0x10, 0, 0, 0}, {0x80, 0x80, 0x80, 0x80, 0x80, 0x40}},  // async: flag bit 4
    };
    for (const auto &c : cases) {
        uint8_t buf[OV_BC_SIGNATURE_MAX_BYTES];
        size_t n = ov_bc_encode_signature(buf, &c.sig);
        EXPECT_EQ(bytes_t(buf, buf + n), c.enc) << "n_state=" << c.sig.n_state;
        ov_bc_signature_t out;
        const uint8_t *p = buf;
        ov_bc_decode_signature(&p, &out);
        EXPECT_TRUE(same_signature(out, c.sig)) << "n_state=" << c.sig.n_state;
        EXPECT_EQ(p, buf + n);
    }
}

// Grows one field at a time and then all of them together, so that bits which land in another
// field's place show up as a mismatch.
TEST(bc_prelude, signature_round_trips_and_keeps_only_signature_flags) {
    const size_t values[] = {0, 1, 2, 3, 4, 7, 8, 15, 16, 31, 63, 64, 255, 1000, 65535};
    for (size_t v : values) {
        // n_state is v + 1 because the format stores it less one and so cannot express 0. The
        // flags are masked with 0x1f since the signature has room for five of them, and a higher
        // bit would be lost and fail the comparison.
        const ov_bc_signature_t sigs[] = {
            {v + 1, 0, 0, 0, 0, 0}, {1, v, 0, 0, 0, 0}, {1, 0, 0, v, 0, 0},
            {1, 0, 0, 0, v, 0},     {1, 0, 0, 0, 0, v}, {v + 1, v, v & 0x1f, v, v, v},
        };
        for (const ov_bc_signature_t &sig : sigs) {
            // Four spare bytes leave room for an encoding that is slightly too long, so that the
            // length check below can report it. The 0xee filler has its top bit set, so a decoder
            // that runs past the end sees a continuation and finishes with p in the wrong place.
            uint8_t buf[OV_BC_SIGNATURE_MAX_BYTES + 4];
            std::memset(buf, 0xee, sizeof(buf));
            size_t n = ov_bc_encode_signature(buf, &sig);
            ASSERT_LE(n, OV_BC_SIGNATURE_MAX_BYTES);
            ov_bc_signature_t out;
            const uint8_t *p = buf;
            ov_bc_decode_signature(&p, &out);
            EXPECT_TRUE(same_signature(out, sig)) << "v=" << v;
            EXPECT_EQ(p, buf + n) << "v=" << v;
        }
    }
    // Flags outside the signature's five bits are not stored.
    ov_bc_signature_t sig = {3, 0, 0x0121, 1, 0, 0};
    uint8_t buf[OV_BC_SIGNATURE_MAX_BYTES];
    ov_bc_encode_signature(buf, &sig);
    const uint8_t *p = buf;
    ov_bc_signature_t out;
    ov_bc_decode_signature(&p, &out);
    // 0x0121 has bits 0, 5 and 8 set. Bit 0 alone lies within the five stored flags, so 0x01 comes
    // back.
    EXPECT_EQ(out.scope_flags, 0x01u);
}

// Each byte carries six bits of n_info above one bit of n_cell, lowest bits first, with the top
// bit as the continuation mark. {5, 2} gives 0x8a, which is 5 << 1 with a cell bit of 0, and then
// 0x01 for the second cell bit. The buffer size has to allow for n_cell, which gains a single bit
// per byte.
TEST(bc_prelude, size_field) {
    static const struct {
        size_t n_info, n_cell;
        bytes_t enc;
    } cases[] = {
        {0, 0, {0x00}},     {1, 0, {0x02}},       {63, 1, {0x7f}},
        {64, 0, {0x80, 0x02}}, {5, 2, {0x8a, 0x01}}, {4095, 3, {0xff, 0x7f}},
        {4096, 0, {0x80, 0x80, 0x02}},
        {1, 255, {0x83, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x01}},  // n_cell takes a bit a byte
    };
    for (const auto &c : cases) {
        uint8_t buf[OV_BC_SIZE_MAX_BYTES];
        size_t n = ov_bc_encode_size(buf, c.n_info, c.n_cell);
        EXPECT_EQ(bytes_t(buf, buf + n), c.enc) << c.n_info << "," << c.n_cell;
        size_t i, k;
        const uint8_t *p = buf;
        ov_bc_decode_size(&p, &i, &k);
        EXPECT_EQ(i, c.n_info);
        EXPECT_EQ(k, c.n_cell);
        EXPECT_EQ(p, buf + n);
    }
}

// ---- the line table ------------------------------------------------------------

static bytes_t encode_lines(size_t b, size_t l) {
    // The encoder takes as much of both distances as fits in one entry of one or two bytes and
    // subtracts it through the pointers. Repeating until both are 0 yields the full series, and
    // two zeros give an empty table.
    bytes_t out;
    while (b > 0 || l > 0) {
        uint8_t buf[2];
        size_t n = ov_bc_encode_line_entry(buf, &b, &l);
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

TEST(bc_lines, entries) {
    static const struct {
        size_t bytes, lines;
        // One-byte entries hold two bits of lines above five bits of bytes, so 5 bytes and 3 lines
        // are 3 << 5 | 5 = 0x65. Two-byte entries start with the top bit, then come three high
        // line bits, four bits of bytes and a second byte with the low line bits: 9 bytes and
        // 0x2ff lines are 0xa9 0xff. While more than 31 bytes remain, entries of 0x1f advance the
        // code without moving the line.
        bytes_t enc;
    } cases[] = {
        {0, 1, {0x20}},
        {5, 3, {0x65}},
        {31, 3, {0x7f}},
        {32, 1, {0x1f, 0x21}},  // a line may only start where its code does
        {3, 7, {0x83, 0x07}},
        {16, 7, {0x70, 0x60, 0x20}},  // more than 15 bytes: one-byte entries
        {0, 2047, {0xf0, 0xff}},
        {0, 2050, {0xf0, 0xff, 0x60}},
        {0, 5000, {0xf0, 0xff, 0xf0, 0xff, 0xb0, 0x8a}},
        {40, 100, {0x1f, 0x89, 100}},
        {9, 0x2ff, {0xa9, 0xff}},
    };
    for (const auto &c : cases) {
        bytes_t enc = encode_lines(c.bytes, c.lines);
        EXPECT_EQ(enc, c.enc) << c.bytes << " bytes, " << c.lines << " lines";
        const uint8_t *li = enc.data();
        const uint8_t *top = li + enc.size();
        // The new line starts exactly at the offset the entries cover.
        EXPECT_EQ(ov_bc_get_source_line(li, top, c.bytes), 1 + c.lines);
        if (c.bytes > 0) {
            // One byte earlier the old line must still hold. This fails if an entry adds its lines
            // before all the bytes are covered, as it would for 32 or 40 bytes if the first entry
            // already carried lines.
            EXPECT_EQ(ov_bc_get_source_line(li, top, c.bytes - 1), 1u);
        }
    }
}

// ---- the opcode table ----------------------------------------------------------

TEST(bc_opcodes, exactly_the_documented_bytes_are_opcodes) {
    // Inclusive ranges of the byte values that have no instruction. Adding or removing an opcode
    // means changing these ranges too, as the loop checks both directions: a listed byte must not
    // be an opcode and an unlisted one must be.
    static const struct {
        unsigned first, last;
    } not_opcodes[] = {{0x00, 0x0f}, {0x1d, 0x1f}, {0x38, 0x3f}, {0x41, 0x41}, {0x4c, 0x4f},
                       {0x60, 0x61}, {0x6a, 0x6f}, {0xd4, 0xd6}, {0xfa, 0xff}};
    for (unsigned b = 0; b < 256; ++b) {
        bool listed = false;
        for (const auto &r : not_opcodes) {
            listed = listed || (r.first <= b && b <= r.last);
        }
        EXPECT_EQ(ov_bc_is_opcode(uint8_t(b)), !listed) << "byte 0x" << std::hex << b;
        // Having a name and being an opcode go together, so a null name marks exactly the unused
        // bytes.
        EXPECT_EQ(ov_bc_opcode_name(uint8_t(b)) != nullptr, !listed);
    }
    // For a byte inside a range the name is that of the whole range: 0xb5 is the load of slot 5
    // and reports LOAD_FAST_MULTI.
    EXPECT_STREQ(ov_bc_opcode_name(0x42), "JUMP");
    EXPECT_STREQ(ov_bc_opcode_name(0xb5), "LOAD_FAST_MULTI");
    EXPECT_STREQ(ov_bc_opcode_name(0xf9), "BINARY_OP_MULTI");
}

TEST(bc_opcodes, dispatch_table_expands_to_256_entries) {
    // The way the interpreter builds its table: one entry per byte value.
#define ENTRY(name, value, count, arg, extra, stack) OV_BC_REPEAT(count, value)
// Unused bytes need entries as well. Without the -1 fillers each later opcode would slide down to
// a lower index.
#define NO_ENTRY(value, count) OV_BC_REPEAT(count, -1)
    static constexpr int table[] = {OV_BC_OPCODE_LIST(ENTRY, NO_ENTRY)};
#undef ENTRY
#undef NO_ENTRY
    // The length catches a gap or overlap in the list as a whole. The loop below then catches
    // entries in the wrong place, which could still add up to 256.
    static_assert(std::size(table) == 256);
    for (unsigned b = 0; b < 256; ++b) {
        // An opcode that covers a range repeats the first byte of that range, so 0x70 up to its
        // last value share one entry and the operand has to be taken from the byte itself.
        EXPECT_EQ(table[b], ov_bc_is_opcode(uint8_t(b)) ? int(ov_bc_byte_table.b[b].first) : -1) << b;
    }
    EXPECT_EQ(table[0x75], OV_BC_LOAD_CONST_SMALL_INT_MULTI);
    EXPECT_EQ(table[0xd2], OV_BC_UNARY_OP_MULTI);
}

// The size follows from the high nibble: 0x1 to 0x3 take a varint, 0x4 takes a jump offset and the
// rest stand alone. Bytes that are not opcodes are sized by the same rule, so the loop covers all
// 256 values.
TEST(bc_opcodes, size_of_every_byte_value) {
    for (unsigned b = 0; b < 256; ++b) {
        const unsigned hi = b >> 4;
        // Three opcodes have one fixed byte after their operand: the two closure makers store the
        // number of closed-over variables there, and the unwind jump stores its depth.
        const size_t extra = (b == 0x20 || b == 0x21 || b == 0x40) ? 1 : 0;
        // A three-byte varint or a long jump after the opcode.
        const uint8_t long_operand[] = {uint8_t(b), 0x81, 0x80, 0x05, 0x07, 0x07};
        // A one-byte varint or a short jump.
        const uint8_t short_operand[] = {uint8_t(b), 0x05, 0x07, 0x07};
        size_t want_long, want_short;
        if (hi >= 1 && hi <= 3) {
            want_long = 4;
            want_short = 2;
        } else if (hi == 4) {
            want_long = 3;
            want_short = 2;
        } else {
            want_long = want_short = 1;
        }
        EXPECT_EQ(ov_bc_opcode_size(long_operand), want_long + extra) << "byte 0x" << std::hex << b;
        EXPECT_EQ(ov_bc_opcode_size(short_operand), want_short + extra) << "byte 0x" << std::hex << b;
    }
}

// ---- code units ----------------------------------------------------------------

class EmitBc : public testing::Test {
   protected:
    // The VM is up before a test body starts and goes down after it ends. The raw codes, strings,
    // tuples and emitters made in a test must therefore not be kept beyond it.
    void SetUp() override { ov_test_vm_start(512 * 1024); }
    void TearDown() override { ov_test_vm_stop(); }
};

// A new raw code is reserved and has no code until bytecode is assigned. The same object is then
// assigned four times, which shows that the generator and async marks are worked out afresh from
// the flags: the last case has to clear what the async case had set.
TEST_F(EmitBc, raw_code_glue) {
    ov_raw_code_t *rc = ov_emit_glue_new_raw_code();
    EXPECT_EQ(rc->kind, OV_CODE_RESERVED);
    EXPECT_TRUE(ov_proto_fun_is_raw_code(rc));
    EXPECT_EQ(rc->fun_data, nullptr);
    // A minimal function: signature, size with one byte of info, name index 0, then
    // LOAD_CONST_NONE and RETURN_VALUE.
    static const uint8_t code[] = {0x00, 0x02, 0x00, 0x51, 0x63};
    ov_raw_code_t *children[1] = {nullptr};
    static const struct {
        uint16_t flags;
        bool gen, async;
    } cases[] = {{0, false, false}, {OV_SCOPE_FLAG_GENERATOR, true, false},
                 {OV_SCOPE_FLAG_GENERATOR | OV_SCOPE_FLAG_ASYNC, true, true}, {OV_SCOPE_FLAG_VARARGS, false, false}};
    for (const auto &c : cases) {
        ov_emit_glue_assign_bytecode(rc, code, children, c.flags);
        EXPECT_EQ(rc->kind, OV_CODE_BYTECODE);
        // The pointers themselves are compared: code and child table are referred to and not
        // copied, so they have to live as long as the raw code is used.
        EXPECT_EQ(rc->fun_data, code);
        EXPECT_EQ(rc->children, children);
        EXPECT_EQ(bool(rc->is_generator), c.gen) << c.flags;
        EXPECT_EQ(bool(rc->is_async), c.async) << c.flags;
        EXPECT_TRUE(ov_proto_fun_is_raw_code(rc));
    }
}

TEST_F(EmitBc, qstr_and_constant_tables) {
    ov_emit_common_t common;
    // The name given here takes index 0, so the names used later count from 1. Asking again for a
    // known name returns its old index.
    ov_emit_common_init(&common, OV_QSTR__lt_module_gt_);
    EXPECT_EQ(ov_emit_common_use_qstr(&common, OV_QSTR__lt_module_gt_), 0u);
    EXPECT_EQ(ov_emit_common_use_qstr(&common, OV_QSTR_key), 1u);
    EXPECT_EQ(ov_emit_common_use_qstr(&common, OV_QSTR_value), 2u);
    EXPECT_EQ(ov_emit_common_use_qstr(&common, OV_QSTR_key), 1u);

    ov_obj_t one_two[] = {ov_obj_new_small_int(1), ov_obj_new_small_int(2)};
    ov_obj_t pos_zero[] = {ov_obj_new_float(0.0f)};
    ov_obj_t neg_zero[] = {ov_obj_new_float(-0.0f)};
    const char *text = "not interned text";
    // The cases share one table and depend on their order, since an index is given on first use.
    // Constants are merged only when type and value both match, also inside tuples. If 0.0 and
    // -0.0 shared an entry, a program would load the wrong sign, and if 1, True and 1.0 did, the
    // wrong type.
    struct {
        ov_obj_t obj;
        size_t index;
    } cases[] = {
        {ov_obj_new_small_int(1), 0},
        {ov_const_true, 1},  // equal to 1, but not the same type
        {ov_obj_new_float(1.0f), 2},
        {ov_obj_new_float(0.0f), 3},
        {ov_obj_new_float(-0.0f), 4},  // equal to 0.0, but of the other sign
        {ov_obj_new_float(1.0f), 2},
        {ov_obj_new_tuple(2, one_two), 5},
        {ov_obj_new_tuple(2, one_two), 5},  // a new tuple with equal items
        {ov_obj_new_tuple(1, pos_zero), 6},
        {ov_obj_new_tuple(1, neg_zero), 7},
        {ov_obj_new_str(text, std::strlen(text)), 8},
        {ov_obj_new_str(text, std::strlen(text)), 8},
        {ov_obj_new_bytes(reinterpret_cast<const uint8_t *>(text), std::strlen(text)), 9},
        {ov_const_ellipsis, 10},
        {ov_obj_new_small_int(1), 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ov_emit_common_use_const_obj(&common, c.obj), c.index);
    }

    ov_module_constants_t constants;
    ov_emit_common_fill_constants(&common, &constants);
    EXPECT_EQ(constants.qstr_table[0], OV_QSTR__lt_module_gt_);
    EXPECT_EQ(constants.qstr_table[1], OV_QSTR_key);
    EXPECT_EQ(constants.qstr_table[2], OV_QSTR_value);
    // Three 16-bit qstrs, then the objects from the next word.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(constants.obj_table) - reinterpret_cast<uintptr_t>(constants.qstr_table), 8u);
    EXPECT_EQ(constants.obj_table[0], ov_obj_new_small_int(1));
    EXPECT_EQ(constants.obj_table[1], ov_const_true);
    // Object words are compared here, so this relies on two equal floats having the same word.
    EXPECT_EQ(constants.obj_table[4], ov_obj_new_float(-0.0f));
    EXPECT_EQ(constants.obj_table[10], ov_const_ellipsis);
}

// ---- the emitter ---------------------------------------------------------------

// One scope with its emitter, driven through the passes the compiler runs.
// It lives on the C stack of the test, where the collector finds its pointers.
struct unit_t {
    // The tables of names and constants are kept across the passes, so an index handed out in an
    // early pass is the same one in the final code.
    ov_emit_common_t common;
    emit_t *emit;
    scope_t scope;
    // Room for eight names, which is the most a test may add. Since scope.id_info points to this
    // array, a unit must not be copied or moved: the copy would still refer to the array of the
    // original.
    id_info_t ids[8];
    // How many emit passes compile needed. More than one means that the code still shrank while it
    // was being emitted.
    int emit_passes;

    explicit unit_t(uint16_t num_locals = 0) : scope{}, ids{}, emit_passes(0) {
        ov_emit_common_init(&common, OV_QSTR__lt_module_gt_);
        emit = emit_bc_new(&common);
        // Labels in the bodies have to stay below 16.
        emit_bc_set_max_num_labels(emit, 16);
        scope.kind = SCOPE_FUNCTION;
        scope.raw_code = ov_emit_glue_new_raw_code();
        scope.simple_name = OV_QSTR_main;
        scope.num_locals = num_locals;
        scope.id_info = ids;
    }

    void add_id(uint8_t kind, uint8_t flags, uint16_t slot, qstr q) {
        // Entries keep the order in which they are added. They must all be in place before
        // compile, because the prelude is built from them.
        ids[scope.id_info_len++] = {kind, flags, slot, q};
    }

    template <class Body>
    void compile(Body &&body) {
        // Runs the body through the passes in their required order. The depth is reset after the
        // scope pass so that the maximum reported afterwards comes from the later passes alone.
        run_pass(OV_PASS_SCOPE, body);
        scope.stack_size = 0;
        run_pass(OV_PASS_STACK_SIZE, body);
        // By the end of the stack-size pass the counter holds the number of nested functions,
        // which fixes the size of the child table before the remaining passes. A function without
        // children still gets one slot, so the allocation is not for zero items.
        size_t n_children = common.ct_cur_child;
        common.children = m_new0(ov_raw_code_t *, n_children > 0 ? n_children : 1);
        run_pass(OV_PASS_CODE_SIZE, body);
        // The end of an emit pass reports false when the code came out different in size from the
        // pass before, as the jump offsets then no longer match. Another pass measures from the
        // new label positions.
        do {
            ++emit_passes;
        } while (!run_pass(OV_PASS_EMIT, body));
    }

    template <class Body>
    bool run_pass(pass_kind_t pass, Body &body) {
        common.pass = pass;
        // Children are numbered from 0 again in each pass, so that a given nested function gets
        // the same index every time.
        common.ct_cur_child = 0;
        ov_emit_bc_start_pass(emit, pass, &scope);
        body(emit);
        return ov_emit_bc_end_pass(emit);
    }

    // Prelude and instructions lie in one block, so the two sizes add up to its length.
    size_t fun_data_len() const { return emit->code_info_size + emit->bytecode_size; }
    bytes_t fun_data() const {
        // The raw code has no data until an emit pass has finished, so this and the two readers
        // below are for use after a successful compile.
        const uint8_t *p = scope.raw_code->fun_data;
        return bytes_t(p, p + fun_data_len());
    }
    ov_bc_prelude_t prelude() const {
        ov_bc_prelude_t pre;
        ov_bc_decode_prelude(scope.raw_code->fun_data, &pre);
        return pre;
    }
    bytes_t opcodes() const {
        // The prelude gives the start of the instructions but not their end. That comes from the
        // total length.
        ov_bc_prelude_t pre = prelude();
        return bytes_t(pre.opcodes, scope.raw_code->fun_data + fun_data_len());
    }
};

// Appends n one-byte instructions that leave the stack as it was.
static void filler(emit_t *emit, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // ROT_TWO is one byte and does not change the counted depth. It is emitted here even on an
        // empty stack, which is fine for code that is measured and not run.
        ov_emit_bc_rot_two(emit);
    }
}

TEST_F(EmitBc, function_of_a_single_pass) {
    unit_t u;
    u.compile([](emit_t *e) {
        ov_emit_bc_load_const_tok(e, OV_TOKEN_KW_NONE);
        ov_emit_bc_return_value(e);
    });
    // Signature (n_state 1), size (n_info 1), the name's qstr index, the code.
    EXPECT_EQ(u.fun_data(), (bytes_t{0x00, 0x02, 0x01, 0x51, 0x63}));
    EXPECT_EQ(u.scope.raw_code->kind, OV_CODE_BYTECODE);
    EXPECT_FALSE(u.scope.raw_code->is_generator);
    // Without a forward jump there is nothing to shrink, so the first emit pass is final.
    EXPECT_EQ(u.emit_passes, 1);
}

TEST_F(EmitBc, prelude_names_cells_and_lines_round_trip) {
    // Four slots of which three are arguments: two positional and one keyword-only. Slots 1 and 3
    // hold cells, which covers both a cell that is a parameter and one that is not.
    unit_t u(4);
    u.scope.num_pos_args = 2;
    u.scope.num_kwonly_args = 1;
    u.scope.num_def_pos_args = 1;
    u.scope.exc_stack_size = 1;
    u.scope.scope_flags = OV_SCOPE_FLAG_DEFKWARGS;
    u.add_id(ID_INFO_KIND_LOCAL, ID_FLAG_IS_PARAM, 0, OV_QSTR_self);
    u.add_id(ID_INFO_KIND_CELL, ID_FLAG_IS_PARAM, 1, OV_QSTR_key);
    u.add_id(ID_INFO_KIND_LOCAL, ID_FLAG_IS_PARAM, 2, OV_QSTR_value);
    u.add_id(ID_INFO_KIND_CELL, 0, 3, OV_QSTR_start);
    u.compile([](emit_t *e) {
        ov_emit_bc_set_source_line(e, 2);
        ov_emit_bc_load_local(e, OV_QSTR_self, 0, OV_EMIT_IDOP_LOCAL_FAST);
        ov_emit_bc_load_local(e, OV_QSTR_key, 1, OV_EMIT_IDOP_LOCAL_DEREF);
        ov_emit_bc_binary_op(e, OV_BINARY_OP_ADD);
        ov_emit_bc_set_source_line(e, 3);
        ov_emit_bc_set_source_line(e, 3);  // lines only grow: nothing new
        ov_emit_bc_store_local(e, OV_QSTR_start, 3, OV_EMIT_IDOP_LOCAL_DEREF);
        ov_emit_bc_set_source_line(e, 5);
        ov_emit_bc_set_source_line(e, 4);
        ov_emit_bc_load_const_tok(e, OV_TOKEN_KW_NONE);
        ov_emit_bc_return_value(e);
    });
    ov_bc_prelude_t pre = u.prelude();
    EXPECT_EQ(pre.sig.n_state, 6u);  // four locals and a depth of two
    EXPECT_EQ(pre.sig.n_exc_stack, 1u);
    EXPECT_EQ(pre.sig.scope_flags, size_t(OV_SCOPE_FLAG_DEFKWARGS));
    EXPECT_EQ(pre.sig.n_pos_args, 2u);
    EXPECT_EQ(pre.sig.n_kwonly_args, 1u);
    EXPECT_EQ(pre.sig.n_def_pos_args, 1u);
    EXPECT_EQ(pre.n_cell, 2u);
    EXPECT_EQ(pre.n_info, 7u);  // name, three argument names, three line entries

    ov_module_constants_t constants;
    ov_emit_common_fill_constants(&u.common, &constants);
    EXPECT_EQ(constants.qstr_table[pre.qstr_block_name_idx], OV_QSTR_main);
    const uint8_t *p = pre.arg_names;
    for (qstr want : {OV_QSTR_self, OV_QSTR_key, OV_QSTR_value}) {
        // Argument names are stored as varint indices into the module's name table, one per
        // argument slot in slot order.
        EXPECT_EQ(constants.qstr_table[ov_bc_decode_uint(&p)], want);
    }
    // The last name must end exactly where the line table starts, so the parts of the prelude
    // follow each other without a gap.
    EXPECT_EQ(p, pre.line_info);
    EXPECT_EQ(bytes_t(pre.line_info, pre.line_info_top), (bytes_t{0x20, 0x24, 0x42}));
    EXPECT_EQ(bytes_t(pre.line_info_top, pre.opcodes), (bytes_t{1, 3}));  // the cells' slots
    EXPECT_EQ(u.opcodes(), (bytes_t{0xb0, 0x25, 0x01, 0xf2, 0x27, 0x03, 0x51, 0x63}));
    const size_t want_lines[] = {2, 2, 2, 2, 3, 3, 5, 5};
    for (size_t offset = 0; offset < std::size(want_lines); ++offset) {
        EXPECT_EQ(ov_bc_get_source_line(pre.line_info, pre.line_info_top, offset), want_lines[offset]) << offset;
        // The second lookup starts from an instruction pointer and the function's data and must
        // agree with the first at each offset, also in the middle of an instruction.
        EXPECT_EQ(ov_bc_source_line_of(u.scope.raw_code->fun_data, pre.opcodes + offset), want_lines[offset]);
    }
}

TEST_F(EmitBc, argument_slots_without_a_parameter_are_named_star) {
    // A free variable takes the first slot and is passed as an argument.
    unit_t u(2);
    // Both slots count as positional here, the one of the free variable included. It has no
    // parameter name to show, so it gets the star name, and it is not counted among the cells.
    u.scope.num_pos_args = 2;
    u.add_id(ID_INFO_KIND_FREE, 0, 0, OV_QSTR_key);
    u.add_id(ID_INFO_KIND_LOCAL, ID_FLAG_IS_PARAM, 1, OV_QSTR_self);
    u.compile([](emit_t *e) {
        ov_emit_bc_load_const_tok(e, OV_TOKEN_KW_NONE);
        ov_emit_bc_return_value(e);
    });
    ov_module_constants_t constants;
    ov_emit_common_fill_constants(&u.common, &constants);
    const uint8_t *p = u.prelude().arg_names;
    EXPECT_EQ(constants.qstr_table[ov_bc_decode_uint(&p)], OV_QSTR__star_);
    EXPECT_EQ(constants.qstr_table[ov_bc_decode_uint(&p)], OV_QSTR_self);
    EXPECT_EQ(u.prelude().n_cell, 0u);
}

TEST_F(EmitBc, long_line_jumps_use_several_entries) {
    unit_t u;
    u.compile([](emit_t *e) {
        ov_emit_bc_set_source_line(e, 1 + 5000);
        ov_emit_bc_load_const_tok(e, OV_TOKEN_KW_NONE);
        ov_emit_bc_return_value(e);
    });
    ov_bc_prelude_t pre = u.prelude();
    EXPECT_EQ(bytes_t(pre.line_info, pre.line_info_top), (bytes_t{0xf0, 0xff, 0xf0, 0xff, 0xb0, 0x8a}));
    EXPECT_EQ(ov_bc_get_source_line(pre.line_info, pre.line_info_top, 0), 5001u);
    EXPECT_EQ(ov_bc_get_source_line(pre.line_info, pre.line_info_top, 1), 5001u);
}

TEST_F(EmitBc, every_straight_line_operation) {
    unit_t u(20);
    int final_depth = -1;
    // Stands in for the nested functions. Their raw code is all the emitter needs, so one child
    // can serve several times.
    scope_t child = {};
    child.raw_code = ov_emit_glue_new_raw_code();
    u.compile([&child, &final_depth](emit_t *e) {
        const qstr v = OV_QSTR_value;
        ov_emit_bc_load_const_tok(e, OV_TOKEN_KW_FALSE);
        ov_emit_bc_load_const_tok(e, OV_TOKEN_KW_TRUE);
        ov_emit_bc_load_const_tok(e, OV_TOKEN_ELLIPSIS);
        // Small integers from -16 to 47 fit in the opcode byte, 0x70 to 0xaf. On either side of
        // that range, 48 and -17 take opcode 0x22 with a signed varint.
        ov_emit_bc_load_const_small_int(e, -16);
        ov_emit_bc_load_const_small_int(e, 47);
        ov_emit_bc_load_const_small_int(e, 48);
        ov_emit_bc_load_const_small_int(e, -17);
        ov_emit_bc_load_const_str(e, OV_QSTR_key);
        ov_emit_bc_load_const_obj(e, ov_obj_new_float(1.5f));
        ov_emit_bc_load_null(e);
        // The ten values pushed above are joined into one tuple, which the next call drops. Each
        // group in this body ends at the depth where it began, and that is what makes the final
        // depth of 0 meaningful.
        ov_emit_bc_build(e, 10, OV_EMIT_BUILD_TUPLE);
        ov_emit_bc_pop_top(e);

        // Slots 0 to 15 are part of the opcode byte, 0xb0 up for loads and 0xc0 up for stores.
        // Slot 16 is the first that needs an operand, and 300 needs one of two bytes. Cells use
        // the form with an operand even for low slots.
        ov_emit_bc_load_local(e, v, 15, OV_EMIT_IDOP_LOCAL_FAST);
        ov_emit_bc_load_local(e, v, 16, OV_EMIT_IDOP_LOCAL_FAST);
        ov_emit_bc_load_local(e, v, 3, OV_EMIT_IDOP_LOCAL_DEREF);
        ov_emit_bc_store_local(e, v, 15, OV_EMIT_IDOP_LOCAL_FAST);
        ov_emit_bc_store_local(e, v, 300, OV_EMIT_IDOP_LOCAL_FAST);
        ov_emit_bc_store_local(e, v, 2, OV_EMIT_IDOP_LOCAL_DEREF);
        ov_emit_bc_delete_local(e, v, 4, OV_EMIT_IDOP_LOCAL_FAST);
        ov_emit_bc_delete_local(e, v, 5, OV_EMIT_IDOP_LOCAL_DEREF);

        ov_emit_bc_load_global(e, v, OV_EMIT_IDOP_GLOBAL_NAME);
        ov_emit_bc_load_global(e, v, OV_EMIT_IDOP_GLOBAL_GLOBAL);
        ov_emit_bc_store_global(e, v, OV_EMIT_IDOP_GLOBAL_NAME);
        ov_emit_bc_store_global(e, v, OV_EMIT_IDOP_GLOBAL_GLOBAL);
        ov_emit_bc_delete_global(e, v, OV_EMIT_IDOP_GLOBAL_NAME);
        ov_emit_bc_delete_global(e, v, OV_EMIT_IDOP_GLOBAL_GLOBAL);

        ov_emit_bc_load_build_class(e);
        ov_emit_bc_load_method(e, v, false);
        ov_emit_bc_load_null(e);
        // With false the lookup takes one item and leaves two, method and self. With true it takes
        // three and leaves two, so two pops are enough to clear the stack.
        ov_emit_bc_load_method(e, v, true);
        ov_emit_bc_pop_top(e);
        ov_emit_bc_pop_top(e);

        ov_emit_bc_load_null(e);
        ov_emit_bc_attr(e, v, OV_EMIT_ATTR_LOAD);
        ov_emit_bc_load_null(e);
        ov_emit_bc_attr(e, v, OV_EMIT_ATTR_STORE);
        ov_emit_bc_load_null(e);
        // There is no delete opcode: a null is pushed and rotated under the object, and then
        // STORE_ATTR runs. The bytes are 0x53 0x5a 0x18 0x03. Deleting an item does the same with
        // ROT_THREE and STORE_SUBSCR.
        ov_emit_bc_attr(e, v, OV_EMIT_ATTR_DELETE);

        ov_emit_bc_load_null(e);
        ov_emit_bc_load_null(e);
        ov_emit_bc_subscr(e, OV_EMIT_SUBSCR_LOAD);
        ov_emit_bc_load_null(e);
        ov_emit_bc_load_null(e);
        ov_emit_bc_subscr(e, OV_EMIT_SUBSCR_STORE);
        ov_emit_bc_load_null(e);
        ov_emit_bc_load_null(e);
        ov_emit_bc_subscr(e, OV_EMIT_SUBSCR_DELETE);

        ov_emit_bc_load_null(e);
        ov_emit_bc_dup_top(e);
        ov_emit_bc_dup_top_two(e);
        ov_emit_bc_rot_two(e);
        ov_emit_bc_rot_three(e);
        for (int i = 0; i < 4; ++i) {
            ov_emit_bc_pop_top(e);
        }

        ov_emit_bc_load_null(e);
        ov_emit_bc_unary_op(e, OV_UNARY_OP_NEGATIVE);
        // The negated tests have no opcode of their own. NOT_IN is emitted as 0xdd followed by the
        // unary 0xd3, and IS_NOT as 0xde with the same second byte. The other two are a single
        // byte each.
        for (ov_binary_op_t op : {OV_BINARY_OP_ADD, OV_BINARY_OP_NOT_IN, OV_BINARY_OP_IS_NOT, OV_BINARY_OP_INPLACE_POWER}) {
            ov_emit_bc_load_null(e);
            ov_emit_bc_binary_op(e, op);
        }
        ov_emit_bc_pop_top(e);

        ov_emit_bc_load_null(e);
        ov_emit_bc_load_null(e);
        // The results feed the next builds. The list stays while an empty map is added and turned
        // into a set, one more item makes the three parts of the first slice, and that slice then
        // becomes a part of the second.
        ov_emit_bc_build(e, 2, OV_EMIT_BUILD_LIST);
        ov_emit_bc_build(e, 0, OV_EMIT_BUILD_MAP);
        ov_emit_bc_build(e, 1, OV_EMIT_BUILD_SET);
        ov_emit_bc_load_null(e);
        ov_emit_bc_build(e, 3, OV_EMIT_BUILD_SLICE);
        ov_emit_bc_load_null(e);
        ov_emit_bc_build(e, 2, OV_EMIT_BUILD_SLICE);
        ov_emit_bc_pop_top(e);

        for (int i = 0; i < 3; ++i) {
            ov_emit_bc_load_null(e);
        }
        ov_emit_bc_store_map(e);
        ov_emit_bc_pop_top(e);

        ov_emit_bc_load_null(e);
        ov_emit_bc_load_null(e);
        // The operand packs the kind into the low two bits under the given index: 5 << 2 | 0 =
        // 0x14 for the list, 6 << 2 | 1 = 0x19 for the dict and 7 << 2 | 2 = 0x1e for the set. The
        // dict takes a key and a value from the stack, the others one item.
        ov_emit_bc_store_comp(e, SCOPE_LIST_COMP, 5);
        ov_emit_bc_load_null(e);
        ov_emit_bc_load_null(e);
        ov_emit_bc_store_comp(e, SCOPE_DICT_COMP, 6);
        ov_emit_bc_load_null(e);
        ov_emit_bc_store_comp(e, SCOPE_SET_COMP, 7);
        ov_emit_bc_pop_top(e);

        ov_emit_bc_load_null(e);
        ov_emit_bc_unpack_sequence(e, 3);
        for (int i = 0; i < 3; ++i) {
            ov_emit_bc_pop_top(e);
        }
        ov_emit_bc_load_null(e);
        // Both counts share one operand, the left one in the low eight bits: 1 | 2 << 8 = 513,
        // encoded as 0x84 0x01.
        ov_emit_bc_unpack_ex(e, 1, 2);  // one before the star, the starred list, two after
        for (int i = 0; i < 4; ++i) {
            ov_emit_bc_pop_top(e);
        }

        // Without defaults a function takes nothing from the stack. With any default, positional
        // or keyword, the other opcode is used and two more items are taken. A closure also takes
        // its closed-over variables, so the last call consumes 2 + 1 items. The calls refer to
        // children 0, 1, 2 and 3.
        ov_emit_bc_make_function(e, &child, 0, 0);
        ov_emit_bc_load_null(e);
        ov_emit_bc_load_null(e);
        ov_emit_bc_make_function(e, &child, 1, 0);
        ov_emit_bc_pop_top(e);
        ov_emit_bc_pop_top(e);
        ov_emit_bc_load_null(e);
        ov_emit_bc_load_null(e);
        ov_emit_bc_make_closure(e, &child, 2, 0, 0);
        for (int i = 0; i < 3; ++i) {
            ov_emit_bc_load_null(e);
        }
        ov_emit_bc_make_closure(e, &child, 1, 0, 1);
        ov_emit_bc_pop_top(e);
        ov_emit_bc_pop_top(e);

        ov_emit_bc_load_null(e);  // function, one positional, key=value
        ov_emit_bc_load_null(e);
        ov_emit_bc_load_const_str(e, OV_QSTR_key);
        ov_emit_bc_load_null(e);
        // The keyword count sits above the low eight bits: 1 | 1 << 8 = 257, encoded as 0x82 0x01.
        // Each keyword occupies two stack items, a name and a value. A call with star arguments
        // takes the mask as one more item and has its own opcode.
        ov_emit_bc_call_function(e, 1, 1, 0);
        ov_emit_bc_pop_top(e);
        for (int i = 0; i < 3; ++i) {  // function, *positional, star mask
            ov_emit_bc_load_null(e);
        }
        ov_emit_bc_call_function(e, 1, 0, 1);
        ov_emit_bc_pop_top(e);
        for (int i = 0; i < 3; ++i) {  // method, self, one positional
            ov_emit_bc_load_null(e);
        }
        ov_emit_bc_call_method(e, 1, 0, 0);
        ov_emit_bc_pop_top(e);
        for (int i = 0; i < 4; ++i) {  // method, self, *positional, star mask
            ov_emit_bc_load_null(e);
        }
        ov_emit_bc_call_method(e, 1, 0, 1);
        ov_emit_bc_pop_top(e);

        ov_emit_bc_load_null(e);
        ov_emit_bc_end_finally(e);
        // The handler calls emit no bytes: in the result END_FINALLY is followed directly by
        // POP_TOP. They only adjust the counted depth, and together leave one item for the pop
        // below.
        ov_emit_bc_start_except_handler(e);
        ov_emit_bc_end_except_handler(e);
        ov_emit_bc_pop_top(e);

        ov_emit_bc_load_null(e);
        // The scope started without the generator flag, so these yields are what makes the raw
        // code a generator.
        ov_emit_bc_yield(e, OV_EMIT_YIELD_VALUE);
        ov_emit_bc_load_null(e);
        ov_emit_bc_yield(e, OV_EMIT_YIELD_FROM);
        ov_emit_bc_pop_top(e);

        ov_emit_bc_load_null(e);
        ov_emit_bc_load_null(e);
        ov_emit_bc_import(e, v, OV_EMIT_IMPORT_NAME);
        // IMPORT_FROM leaves the module in place and pushes the attribute, so one pop returns to
        // the module, which the star import then consumes.
        ov_emit_bc_import(e, v, OV_EMIT_IMPORT_FROM);
        ov_emit_bc_pop_top(e);
        ov_emit_bc_import(e, v, OV_EMIT_IMPORT_STAR);

        ov_emit_bc_load_const_tok(e, OV_TOKEN_KW_NONE);
        ov_emit_bc_return_value(e);
        // Set again in each pass, so the value checked below is that of the last one.
        final_depth = e->stack_size;
    });
    EXPECT_EQ(final_depth, 0);  // every effect above was counted as the opcodes have it
    // qstr indices: 0 the file, 1 the function's name, 2 "key", 3 "value";
    // constants: 0 Ellipsis, 1 the float.
    const bytes_t want = {
        0x50, 0x52, 0x23, 0x00, 0x70, 0xaf, 0x22, 0x30, 0x22, 0x6f, 0x10, 0x02, 0x23, 0x01, 0x53,  //
        0x2a, 0x0a, 0x59,                                                                          //
        0xbf, 0x24, 0x10, 0x25, 0x03, 0xcf, 0x26, 0x82, 0x2c, 0x27, 0x02, 0x28, 0x04, 0x29, 0x05,  //
        0x11, 0x03, 0x12, 0x03, 0x16, 0x03, 0x17, 0x03, 0x19, 0x03, 0x1a, 0x03,                    //
        0x54, 0x14, 0x03, 0x53, 0x15, 0x03, 0x59, 0x59,                                            //
        0x53, 0x13, 0x03, 0x53, 0x18, 0x03, 0x53, 0x53, 0x5a, 0x18, 0x03,                          //
        0x53, 0x53, 0x55, 0x53, 0x53, 0x56, 0x53, 0x53, 0x53, 0x5b, 0x56,                          //
        0x53, 0x57, 0x58, 0x5a, 0x5b, 0x59, 0x59, 0x59, 0x59,                                      //
        0x53, 0xd1, 0x53, 0xf2, 0x53, 0xdd, 0xd3, 0x53, 0xde, 0xd3, 0x53, 0xec, 0x59,              //
        0x53, 0x53, 0x2b, 0x02, 0x2c, 0x00, 0x2d, 0x01, 0x53, 0x2e, 0x03, 0x53, 0x2e, 0x02, 0x59,  //
        0x53, 0x53, 0x53, 0x62, 0x59,                                                              //
        0x53, 0x53, 0x2f, 0x14, 0x53, 0x53, 0x2f, 0x19, 0x53, 0x2f, 0x1e, 0x59,                    //
        0x53, 0x30, 0x03, 0x59, 0x59, 0x59, 0x53, 0x31, 0x84, 0x01, 0x59, 0x59, 0x59, 0x59,        //
        0x32, 0x00, 0x53, 0x53, 0x33, 0x01, 0x59, 0x59,                                            //
        0x53, 0x53, 0x20, 0x02, 0x02, 0x53, 0x53, 0x53, 0x21, 0x03, 0x01, 0x59, 0x59,              //
        0x53, 0x53, 0x10, 0x02, 0x53, 0x34, 0x82, 0x01, 0x59,                                      //
        0x53, 0x53, 0x53, 0x35, 0x01, 0x59, 0x53, 0x53, 0x53, 0x36, 0x01, 0x59,                    //
        0x53, 0x53, 0x53, 0x53, 0x37, 0x01, 0x59,                                                  //
        0x53, 0x5d, 0x59,                                                                          //
        0x53, 0x67, 0x53, 0x68, 0x59,                                                              //
        0x53, 0x53, 0x1b, 0x03, 0x1c, 0x03, 0x59, 0x69,                                            //
        0x51, 0x63,
    };
    EXPECT_EQ(hex(u.opcodes()), hex(want));
    EXPECT_EQ(u.scope.stack_size, 10u);  // the ten items of the tuple
    EXPECT_TRUE(u.scope.raw_code->is_generator);  // it yields
    // Four children, all the same scope here, numbered in order.
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(u.scope.raw_code->children[i], child.raw_code);
    }
    // The sizer walks the emitted code instruction by instruction to its end.
    const uint8_t *ip = u.prelude().opcodes;
    const uint8_t *end = u.scope.raw_code->fun_data + u.fun_data_len();
    size_t n_instructions = 0;
    while (ip < end) {
        // Stops at once, because after a wrong size the walk would go on from the middle of an
        // instruction and the later reports would mean nothing.
        ASSERT_TRUE(ov_bc_is_opcode(*ip)) << "offset " << (ip - u.prelude().opcodes);
        ip += ov_bc_opcode_size(ip);
        ++n_instructions;
    }
    EXPECT_EQ(ip, end);
    EXPECT_EQ(n_instructions, 161u);
}

TEST_F(EmitBc, control_flow_operations) {
    unit_t u;
    int final_depth = -1;
    u.compile([&final_depth](emit_t *e) {
        // The jumps in this block all aim at offset 18, each counted from its own end.
        // SETUP_EXCEPT ends at 2 and stores 16. The signed jump that ends at 13 stores 5 + 0x40 =
        // 0x45.
        ov_emit_bc_setup_block(e, 0, OV_EMIT_SETUP_BLOCK_EXCEPT);
        ov_emit_bc_setup_block(e, 0, OV_EMIT_SETUP_BLOCK_FINALLY);
        ov_emit_bc_load_null(e);
        ov_emit_bc_jump_if_or_pop(e, true, 0);
        ov_emit_bc_load_null(e);
        ov_emit_bc_jump_if_or_pop(e, false, 0);
        ov_emit_bc_load_null(e);
        ov_emit_bc_pop_jump_if(e, true, 0);
        ov_emit_bc_load_null(e);
        ov_emit_bc_pop_jump_if(e, false, 0);
        ov_emit_bc_pop_except_jump(e, 0);
        // The jump above ends the reachable code. Assigning a label starts it again, and the same
        // holds for the labels after the later jumps and raises.
        ov_emit_bc_label_assign(e, 0);  // offset 18

        ov_emit_bc_load_null(e);  // a context manager
        ov_emit_bc_setup_block(e, 1, OV_EMIT_SETUP_BLOCK_WITH);
        ov_emit_bc_pop_top(e);
        // Pushes None first and puts the label behind it. Code that falls through arrives with
        // None on the stack, while a jump to the label skips it. SETUP_WITH ends at 21 and so
        // stores 2.
        ov_emit_bc_with_cleanup(e, 1);  // the label at offset 23
        ov_emit_bc_end_finally(e);

        ov_emit_bc_load_null(e);
        ov_emit_bc_get_iter(e, false);
        ov_emit_bc_get_iter(e, true);
        ov_emit_bc_label_assign(e, 2);  // offset 28
        ov_emit_bc_for_iter(e, 3);
        ov_emit_bc_pop_top(e);
        // Ends at offset 33 and goes back to 28, so the operand is -5 + 0x40 = 0x3b.
        ov_emit_bc_jump(e, 2);
        ov_emit_bc_label_assign(e, 3);  // offset 33
        ov_emit_bc_for_iter_end(e);

        // The distance counts from behind the offset byte and so includes the depth byte: from 35
        // to 36 is 1, stored as 0x41. Leaving a for loop sets the top bit of the depth byte, so
        // depth 2 becomes 0x82.
        ov_emit_bc_unwind_jump(e, 4, 1);
        ov_emit_bc_label_assign(e, 4);  // offset 36
        ov_emit_bc_unwind_jump(e, 5 | OV_EMIT_BREAK_FROM_FOR, 2);
        ov_emit_bc_label_assign(e, 5);  // offset 39

        ov_emit_bc_load_null(e);
        // Expands to nine instructions or parts of them in 10 bytes, ending at 50. The plain jump
        // near its start ends at 44 and stores 6, while the conditional one at its end stores 0.
        // The global it loads is the first name used here after the file and the function, hence
        // index 2.
        ov_emit_bc_async_with_setup_finally(e, 6, 7, 8);
        ov_emit_bc_label_assign(e, 8);  // offset 50
        ov_emit_bc_label_assign(e, 6);
        ov_emit_bc_pop_top(e);
        ov_emit_bc_pop_top(e);

        ov_emit_bc_load_null(e);
        ov_emit_bc_load_null(e);
        ov_emit_bc_raise_varargs(e, 2);
        ov_emit_bc_label_assign(e, 9);
        ov_emit_bc_load_null(e);
        ov_emit_bc_raise_varargs(e, 1);
        ov_emit_bc_label_assign(e, 10);
        ov_emit_bc_raise_varargs(e, 0);
        ov_emit_bc_label_assign(e, 11);
        ov_emit_bc_load_const_tok(e, OV_TOKEN_KW_NONE);
        ov_emit_bc_return_value(e);
        final_depth = e->stack_size;
    });
    EXPECT_EQ(final_depth, 0);
    const bytes_t want = {
        0x48, 0x10, 0x49, 0x0e, 0x53, 0x45, 0x0b, 0x53, 0x46, 0x08, 0x53, 0x43, 0x45, 0x53, 0x44, 0x42, 0x4a, 0x00,
        0x53, 0x47, 0x02, 0x59, 0x51, 0x5c, 0x5d,                    // with
        0x53, 0x5e, 0x5f, 0x4b, 0x03, 0x59, 0x42, 0x3b,              // for
        0x40, 0x41, 0x01, 0x40, 0x41, 0x82,                          // unwind jumps (signed)
        0x53, 0x51, 0x5a, 0x42, 0x46, 0x57, 0x12, 0x02, 0xdf, 0x44, 0x40, 0x59, 0x59,  // async with
        0x53, 0x53, 0x66, 0x53, 0x65, 0x64, 0x51, 0x63,
    };
    EXPECT_EQ(hex(u.opcodes()), hex(want));
    EXPECT_EQ(u.scope.stack_size, 5u);
    EXPECT_EQ(u.emit_passes, 1);
}

TEST_F(EmitBc, jump_forms_at_the_short_long_boundaries) {
    // Backward jumps know their label's offset in the same pass.
    for (size_t n : {62, 63}) {
        unit_t u;
        u.compile([n](emit_t *e) {
            ov_emit_bc_label_assign(e, 0);
            filler(e, n);
            ov_emit_bc_jump(e, 0);
        });
        bytes_t code = u.opcodes();
        // With 62 fillers the short jump ends at 64 and reaches back exactly -64, the lowest short
        // offset. With 63 the short form would need -65, and the longer form moves the end by one
        // more byte, so it stores -66.
        ASSERT_EQ(code.size(), n + (n == 62 ? 2 : 3));
        bytes_t jump(code.begin() + long(n), code.end());
        if (n == 62) {
            EXPECT_EQ(jump, (bytes_t{0x42, 0x00}));  // -64 from the end of 2 bytes
        } else {
            EXPECT_EQ(jump, (bytes_t{0x42, 0xbe, 0x7f}));  // -66 from the end of 3 bytes
        }
    }
    // A forward jump learns its label from the pass before, where a long jump
    // had put the label one byte further: an offset that would be exactly the
    // short limit stays long.
    static const struct {
        bool is_signed;
        size_t n;
        bytes_t jump;
    } forward[] = {
        {true, 62, {0x44, 0x7e}},
        {true, 63, {0x44, 0xbf, 0x80}},
        {false, 126, {0x45, 0x7e}},
        {false, 127, {0x45, 0xff, 0x00}},
    };
    for (const auto &c : forward) {
        unit_t u;
        u.compile([&c](emit_t *e) {
            ov_emit_bc_load_null(e);
            if (c.is_signed) {
                ov_emit_bc_pop_jump_if(e, false, 0);
            } else {
                ov_emit_bc_jump_if_or_pop(e, true, 0);
            }
            filler(e, c.n);
            ov_emit_bc_label_assign(e, 0);
        });
        bytes_t code = u.opcodes();
        ASSERT_EQ(code.size(), 1 + c.jump.size() + c.n);
        EXPECT_EQ(bytes_t(code.begin() + 1, code.begin() + 1 + long(c.jump.size())), c.jump) << c.n;
        // The decoded target is the end of the code, where the label is.
        const uint8_t *p = u.prelude().opcodes + 2;
        ov_int_t offset = ov_bc_decode_jump(&p, c.is_signed);
        EXPECT_EQ(size_t(p - u.prelude().opcodes) + size_t(offset), code.size()) << c.n;
    }
}

TEST_F(EmitBc, code_that_shrinks_takes_another_emit_pass) {
    // A forward jump over ten jumps that are long only in the stack-size pass:
    // measured with their long sizes its offset is 71, too far for the short
    // form; once they are short it is 60 and the code shrinks by a byte.
    unit_t u;
    u.compile([](emit_t *e) {
        ov_emit_bc_load_null(e);
        ov_emit_bc_pop_jump_if(e, false, 0);
        filler(e, 40);
        for (size_t label = 1; label <= 10; ++label) {
            ov_emit_bc_label_assign(e, label);
            // Jumps to itself. Its label was assigned just before in the same pass, so once the
            // current positions are used the offset is -2 and the short form fits.
            ov_emit_bc_jump(e, label);
        }
        ov_emit_bc_label_assign(e, 0);
    });
    // The code-size pass still sees 71 and keeps the first jump long, but its ten short jumps put
    // label 0 at 1 + 3 + 40 + 20 = 64. The first emit pass measures 64 - 3 = 61 and switches to
    // the short form, which moves the label to 63. The second measures 60 and changes nothing
    // more.
    EXPECT_EQ(u.emit_passes, 2);
    bytes_t code = u.opcodes();
    ASSERT_EQ(code.size(), 1u + 2 + 40 + 20);
    EXPECT_EQ(code[1], 0x44);
    EXPECT_EQ(code[2], 0x40 + 60);
    for (size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(code[43 + 2 * i], 0x42);
        EXPECT_EQ(code[44 + 2 * i], 0x40 - 2);  // to itself
    }
}

TEST_F(EmitBc, jump_offsets_up_to_fifteen_bits) {
    static const struct {
        bool is_signed;
        // The fillers lie between the jump and its label, so n is the offset itself. The 15 stored
        // bits reach 0x7fff when unsigned and, after the bias of 0x4000, 0x3fff when signed. In
        // both valid cases the two operand bytes are 0xff 0xff.
        size_t n;
        bool overflow;
    } cases[] = {
        {true, 0x3fff, false},
        {true, 0x4000, true},
        {false, 0x7fff, false},
        {false, 0x8000, true},
    };
    for (const auto &c : cases) {
        unit_t u;
        ov_obj_t exc = OV_OBJ_NULL;
        nlr_buf_t nlr;
        // nlr_push returns 0 at first, and a raise inside the body comes back here with a nonzero
        // result. The handler is popped only on the normal way out, because a raise has already
        // removed it.
        if (nlr_push(&nlr) == 0) {
            u.compile([&c](emit_t *e) {
                ov_emit_bc_load_null(e);
                if (c.is_signed) {
                    ov_emit_bc_pop_jump_if(e, false, 0);
                } else {
                    ov_emit_bc_jump_if_or_pop(e, true, 0);
                }
                filler(e, c.n);
                ov_emit_bc_label_assign(e, 0);
            });
            nlr_pop();
        } else {
            exc = ov_obj_from_ptr(nlr.ret_val);
        }
        if (c.overflow) {
            ASSERT_NE(exc, OV_OBJ_NULL) << c.n;
            EXPECT_EQ(ov_obj_get_type(exc), &ov_type_RuntimeError);
            size_t len;
            const uint8_t *msg = ov_obj_str_get_data(ov_obj_exception_get_value(exc), &len);
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(msg), len), "bytecode overflow");
            // A failed compile must leave the raw code without bytecode, so that nothing half
            // emitted can be taken for a function.
            EXPECT_EQ(u.scope.raw_code->kind, OV_CODE_RESERVED);
        } else {
            ASSERT_EQ(exc, OV_OBJ_NULL) << c.n;
            bytes_t code = u.opcodes();
            EXPECT_EQ(bytes_t(code.begin() + 1, code.begin() + 4),
                      (bytes_t{uint8_t(c.is_signed ? 0x44 : 0x45), 0xff, 0xff}));
        }
    }
}

TEST_F(EmitBc, dead_code_after_a_transfer_is_not_emitted) {
    unit_t u;
    u.compile([](emit_t *e) {
        ov_emit_bc_load_const_tok(e, OV_TOKEN_KW_NONE);
        ov_emit_bc_return_value(e);
        ov_emit_bc_load_const_small_int(e, 5);  // after return
        ov_emit_bc_pop_top(e);
        // A jump in unreachable code is left out as well. Its label still works as the point where
        // the code becomes reachable again.
        ov_emit_bc_jump(e, 0);
        ov_emit_bc_label_assign(e, 0);  // reachable again
        ov_emit_bc_load_const_small_int(e, 5);
        ov_emit_bc_return_value(e);
        ov_emit_bc_load_const_tok(e, OV_TOKEN_KW_TRUE);
        ov_emit_bc_pop_top(e);
    });
    // 0x85 is the small integer 5, as the one-byte range starts with -16 at 0x70. The second
    // return again cuts off what follows it.
    EXPECT_EQ(u.opcodes(), (bytes_t{0x51, 0x63, 0x85, 0x63}));
}

TEST_F(EmitBc, break_out_of_a_for_loop) {
    // for x in <local 0>: x = ...; break
    unit_t u(2);
    // The flag is carried in the label number. The emitter strips it to find the label, so flagged
    // and plain numbers name the same one: control_flow_operations assigns a plain 5 for a flagged
    // jump.
    const size_t cont = 0, end = 1, brk = 2 | OV_EMIT_BREAK_FROM_FOR;
    u.compile([&](emit_t *e) {
        ov_emit_bc_load_local(e, OV_QSTR_value, 0, OV_EMIT_IDOP_LOCAL_FAST);
        ov_emit_bc_get_iter(e, true);
        ov_emit_bc_label_assign(e, cont);
        ov_emit_bc_for_iter(e, end);
        ov_emit_bc_store_local(e, OV_QSTR_key, 1, OV_EMIT_IDOP_LOCAL_FAST);
        // With no handlers to leave there is no UNWIND_JUMP. The four iterator slots are popped
        // one by one and a plain jump follows.
        ov_emit_bc_unwind_jump(e, brk, 0);
        ov_emit_bc_jump(e, cont);  // dead: the break already left
        ov_emit_bc_label_assign(e, end);
        ov_emit_bc_for_iter_end(e);
        ov_emit_bc_label_assign(e, brk);
        ov_emit_bc_load_const_tok(e, OV_TOKEN_KW_NONE);
        ov_emit_bc_return_value(e);
    });
    // Both end and brk are at offset 11. FOR_ITER ends at 4 and stores 7. The break jump ends at
    // 11 itself and stores 0, written 0x40.
    EXPECT_EQ(u.opcodes(),
              (bytes_t{0xb0, 0x5f, 0x4b, 0x07, 0xc1, 0x59, 0x59, 0x59, 0x59, 0x42, 0x40, 0x51, 0x63}));
    EXPECT_EQ(u.scope.stack_size, 5u);  // the item on top of the 4-slot iterator
    EXPECT_EQ(u.prelude().sig.n_state, 7u);
}

TEST_F(EmitBc, stack_depth_accounting) {
    unit_t u;
    std::vector<int> depths;
    u.compile([&depths](emit_t *e) {
        auto mark = [&] {
            // The body runs in each pass, so depths are recorded in the emit pass alone. There are
            // no jumps to shorten, so that pass runs once and each mark adds one number.
            if (e->pass == OV_PASS_EMIT) {
                depths.push_back(e->stack_size);
            }
        };
        ov_emit_bc_load_global(e, OV_QSTR_value, OV_EMIT_IDOP_GLOBAL_GLOBAL);
        ov_emit_bc_load_method(e, OV_QSTR_key, false);
        mark();  // method and self: 2
        for (int i = 0; i < 3; ++i) {
            ov_emit_bc_load_const_small_int(e, i);
        }
        ov_emit_bc_load_const_str(e, OV_QSTR_key);
        ov_emit_bc_load_const_small_int(e, 7);
        mark();  // 7
        // Takes method, self, three positional values and a name with its value, 2 + 3 + 2 = 7
        // items, and leaves the result.
        ov_emit_bc_call_method(e, 3, 1, 0);
        mark();  // the result: 1
        ov_emit_bc_load_const_small_int(e, 1);
        ov_emit_bc_load_const_small_int(e, 2);
        ov_emit_bc_call_function(e, 1, 0, 1);  // one *arg and the star mask
        mark();  // 1
        ov_emit_bc_unpack_ex(e, 2, 3);
        mark();  // 6
        ov_emit_bc_build(e, 6, OV_EMIT_BUILD_LIST);
        ov_emit_bc_with_cleanup(e, 0);
        mark();  // 0
        // Changes the count without emitting anything, which gives the two pops something to take.
        ov_emit_bc_adjust_stack_size(e, 2);
        ov_emit_bc_pop_top(e);
        ov_emit_bc_pop_top(e);
        ov_emit_bc_load_const_tok(e, OV_TOKEN_KW_NONE);
        ov_emit_bc_return_value(e);
    });
    // with_cleanup on a depth of 1: None makes 2, WITH_CLEANUP counts up to 4,
    // then the __exit__ pair and its own slots are gone.
    EXPECT_EQ(depths, (std::vector<int>{2, 7, 1, 1, 6, 0}));
    EXPECT_EQ(u.scope.stack_size, 7u);
    EXPECT_EQ(u.prelude().sig.n_state, 7u);
}

static void append_to_string(void *data, const char *str, size_t len) {
    // Output callback for the printer. The text comes with a length, so it is appended by count
    // and needs no terminator.
    static_cast<std::string *>(data)->append(str, len);
}

TEST_F(EmitBc, disassembly) {
    unit_t u(4);
    u.compile([](emit_t *e) {
        ov_emit_bc_label_assign(e, 0);
        ov_emit_bc_set_source_line(e, 2);
        // 64 needs two operand bytes because bit 6 of a single one would be read as the sign. The
        // next instruction is therefore at offset 3.
        ov_emit_bc_load_const_small_int(e, 64);
        ov_emit_bc_store_local(e, OV_QSTR_value, 3, OV_EMIT_IDOP_LOCAL_FAST);
        ov_emit_bc_load_const_str(e, OV_QSTR_key);
        // The printer shows targets as absolute offsets: the instruction ends at 8 and stores -8,
        // so it prints 0.
        ov_emit_bc_pop_jump_if(e, false, 0);
        ov_emit_bc_load_const_tok(e, OV_TOKEN_KW_NONE);
        ov_emit_bc_return_value(e);
    });
    ov_module_constants_t constants;
    ov_emit_common_fill_constants(&u.common, &constants);
    std::string out;
    // The string is passed as the callback's data, so it has to outlive the print call.
    ov_print_t print = {&out, append_to_string};
    ov_bc_print_code(&print, u.scope.raw_code->fun_data, u.fun_data_len(), &constants);
    EXPECT_EQ(out,
              "n_state 5 n_exc_stack 0 flags 0x00 n_pos_args 0 n_kwonly_args 0 n_def_pos_args 0\n"
              "name main\n"
              "args\n"
              "cells\n"
              "  bc=0 line=2\n"
              "  0000 LOAD_CONST_SMALL_INT 64\n"
              "  0003 STORE_FAST_MULTI 3\n"
              "  0004 LOAD_CONST_STRING key\n"
              "  0006 POP_JUMP_IF_FALSE 0\n"
              "  0008 LOAD_CONST_NONE\n"
              "  0009 RETURN_VALUE\n");
}
