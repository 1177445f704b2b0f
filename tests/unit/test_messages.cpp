// Unit tests of the stored messages: every message of the build decodes to the
// text written in the source, lengths are exact, the stored form holds no
// plain text, and a hand-built interned-string reference decodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ov_test_env.h"
#include "py/errtext.h"
#include "py/qstr.h"

namespace {

ov_rom_error_text_t message_at(uint16_t offset) {
    return reinterpret_cast<ov_rom_error_text_t>(&ov_message_blob[offset]);
}

std::string decoded(ov_rom_error_text_t msg) {
    // one spare byte after the buffer catches a decoder writing past it
    std::vector<char> buf(decompress_length(msg) + 1, '\x7f');
    char *out = decompress(msg, buf.data());
    EXPECT_EQ(out, buf.data());
    EXPECT_EQ(buf.back(), '\x7f');
    return std::string(out);
}

struct messages : testing::Test {
    void SetUp() override { ov_test_vm_start(); }
    void TearDown() override { ov_test_vm_stop(); }
};

TEST_F(messages, every_message_decodes_to_its_source_text) {
    size_t n = 0;
    for (const ov_message_entry_t &e : ov_message_table) {
        ov_rom_error_text_t msg = message_at(e.offset);
        EXPECT_EQ(decompress_length(msg), strlen(e.text) + 1) << e.text;
        EXPECT_EQ(decoded(msg), e.text);
        ++n;
    }
    EXPECT_GE(n, 2u) << "the build collected no message";
}

TEST_F(messages, objects_are_packed_back_to_back) {
    // Each object is its length byte plus whole code bytes, so the offsets are
    // strictly increasing and the blob ends with the last object.
    std::vector<uint16_t> offsets;
    for (const ov_message_entry_t &e : ov_message_table) {
        offsets.push_back(e.offset);
    }
    std::sort(offsets.begin(), offsets.end());
    EXPECT_EQ(offsets.front(), 0u);
    EXPECT_EQ(std::adjacent_find(offsets.begin(), offsets.end()), offsets.end()) << "two messages share an object";
    EXPECT_LT(offsets.back(), ov_message_blob_size);
}

TEST_F(messages, the_empty_message) {
    const ov_message_entry_t *empty = nullptr;
    for (const ov_message_entry_t &e : ov_message_table) {
        if (e.text[0] == '\0') {
            empty = &e;
        }
    }
    ASSERT_NE(empty, nullptr);
    ov_rom_error_text_t msg = message_at(empty->offset);
    EXPECT_EQ(msg->data, 0u);
    EXPECT_EQ(decompress_length(msg), 1u);
    char buf[1] = {'x'};
    EXPECT_STREQ(decompress(msg, buf), "");
}

TEST_F(messages, stored_form_holds_no_plain_text) {
    std::string blob(reinterpret_cast<const char *>(ov_message_blob), ov_message_blob_size);
    for (const ov_message_entry_t &e : ov_message_table) {
        if (strlen(e.text) >= 6) {
            EXPECT_EQ(blob.find(e.text), std::string::npos) << e.text;
        }
    }
}

// A message made of a single interned-string reference, built with the
// build's own code for the reference symbol.
struct hand_built_t {
    uint8_t bytes[8] = {};
    ov_rom_error_text_t msg() const { return reinterpret_cast<ov_rom_error_text_t>(bytes); }
};

hand_built_t reference_to(qstr q) {
    hand_built_t h;
    h.bytes[0] = uint8_t(qstr_len(q));
    uint64_t bits = (uint64_t(ov_message_qstr_ref_code) << 11) | q;
    unsigned n = ov_message_qstr_ref_bits + 11;
    bits <<= 64 - n;
    for (unsigned i = 0; i < (n + 7) / 8; ++i) {
        h.bytes[1 + i] = uint8_t(bits >> (56 - 8 * i));
    }
    return h;
}

TEST_F(messages, a_message_that_is_one_interned_string) {
    if (ov_message_qstr_ref_bits == 0) {
        GTEST_SKIP() << "no message of this build refers to an interned string";
    }
    for (qstr q : {qstr(OV_QSTR_object), qstr(OV_QSTR_GeneratorExit), qstr(OV_QSTR___init__)}) {
        hand_built_t h = reference_to(q);
        EXPECT_EQ(decompress_length(h.msg()), qstr_len(q) + 1);
        EXPECT_EQ(decoded(h.msg()), qstr_str(q));
    }
}

}  // namespace
