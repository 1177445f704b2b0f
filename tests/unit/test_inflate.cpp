// Unit tests of the DEFLATE decompressor (extmod/inflate): blocks of each
// type built bit by bit, a stream made by zlib, resumption with a tiny output
// that moves between calls, every kind of bad input and its status, the
// wrapper headers and trailers, and the two checksums. Streams from CPython
// in bulk are the peer test's (tests/peers/zlib_peers.py); the Python-level
// behaviour of zlib.decompress is tested by tests/python/zlib.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "extmod/inflate/inflate.h"

namespace {

using bytes_t = std::vector<uint8_t>;

// Writes DEFLATE bits: plain fields least significant bit first, Huffman
// codes most significant bit first.
struct bit_writer_t {
    bytes_t out;
    uint32_t acc = 0;
    int n = 0;
    void bits(uint32_t v, int len) {
        for (int i = 0; i < len; ++i) {
            acc |= ((v >> i) & 1) << n;
            if (++n == 8) {
                out.push_back(uint8_t(acc));
                acc = 0;
                n = 0;
            }
        }
    }
    void code(uint32_t c, int len) {
        for (int i = len - 1; i >= 0; --i) {
            bits((c >> i) & 1, 1);
        }
    }
    void align() {
        if (n > 0) {
            bits(0, 8 - n);
        }
    }
    void bytes(const bytes_t &b) { out.insert(out.end(), b.begin(), b.end()); }
    bytes_t done() {
        align();
        return out;
    }
};

// The fixed code of a literal/length symbol.
void fixed_sym(bit_writer_t &w, unsigned sym) {
    if (sym < 144) {
        w.code(0x30 + sym, 8);
    } else if (sym < 256) {
        w.code(0x190 + sym - 144, 9);
    } else if (sym < 280) {
        w.code(sym - 256, 7);
    } else {
        w.code(0xc0 + sym - 280, 8);
    }
}

struct result_t {
    int status;
    std::string out;
};

// Inflates with the given output room, growing it by `step` bytes after
// every out-of-space stop and moving the data to a new buffer each time (as
// a reallocation may).
result_t inflate_all(const bytes_t &in, inflate_wrapper_t wrapper = inflate_wrapper_t::raw, size_t first = 4096,
                     size_t step = 4096) {
    inflate_t d;
    inflate_init(&d, in.data(), in.size());
    int status = 0;
    if (wrapper == inflate_wrapper_t::zlib) {
        status = inflate_parse_zlib_header(&d);
    } else if (wrapper == inflate_wrapper_t::gzip) {
        status = inflate_parse_gzip_header(&d);
    }
    if (status < 0) {
        return {status, ""};
    }
    auto *buf = new std::vector<uint8_t>(first);
    inflate_set_output(&d, buf->data(), buf->size());
    unsigned rounds = 0;
    while ((status = inflate_run(&d)) == INFLATE_OUT_OF_SPACE) {
        auto *moved = new std::vector<uint8_t>(buf->size() + step, 0xee);
        std::memcpy(moved->data(), buf->data(), d.out_pos);
        delete buf;
        buf = moved;
        inflate_set_output(&d, buf->data(), buf->size());
        if (++rounds > 10000000) {
            ADD_FAILURE() << "no progress";
            break;
        }
    }
    std::string out(reinterpret_cast<const char *>(buf->data()), d.out_pos);
    // A failure is kept: asking again gives the same answer.
    if (status < 0) {
        EXPECT_EQ(inflate_run(&d), status);
    }
    delete buf;
    return {status, out};
}

bytes_t unhex(const char *h) {
    bytes_t b;
    for (size_t i = 0; h[i] != 0 && h[i + 1] != 0; i += 2) {
        b.push_back(uint8_t(std::stoi(std::string(h + i, 2), nullptr, 16)));
    }
    return b;
}

// zlib.compress of 1508 bytes of words at level 9: one dynamic block.
const char *const zlib_dynamic_stream =
    "78da6d54496ec3300cbcf315f3351936da004e1aa039e9f5b5b88eac02894c89e2a2e190fb717edaf1695fedf96ce897"
    "b45dff76bebfdbd81cefdfc7f9f3baa47d5cd445cff53724514b55a8348ed47c0bafba73472cabb548cfe81959b73d82"
    "fa75c9ef6586b1a816ecd2fcf823d8d83f9babbaff87ac6165c95424d3d14543dee0585e16fec3526fc99c434502a01b"
    "c3606451e691c57f084c89c0b3b30f391f3e01c2bade621748e5a2a5e32be6b465aece0d09df5a45ec51810590ac5185"
    "9e1591c8302384577028ad93fb5e80d0c7264384c0a84211c8cb21e199a91067eafe949fd451b0297a80df1536536be0"
    "06635608d569ce85f4cb5057a57bfae5a00451a87bd2a5ea98f9a4d079537d8eea5148208da9eec2005809e62180cee9"
    "08f1d45aa07a66f7b14435b056608663bed0ab7b342eeec3ac309428499094dd2e68ac33842a7a2f1469917caff198c4"
    "4f086d966dcc4c719653d7d8513a8c01c6579850d33cfe03f08b4b74";
constexpr size_t zlib_dynamic_len = 1508;
constexpr uint32_t zlib_dynamic_crc = 1556343119u;

// A stream of a stored block, a fixed block with a literal and two long
// runs (length 258 at distance 1, and 3 at distance 2), and a final stored
// block: much more output than input.
bytes_t mixed_blocks() {
    bit_writer_t w;
    w.bits(0, 1);
    w.bits(0, 2);
    w.align();
    w.bytes({5, 0, 0xfa, 0xff, 'h', 'e', 'l', 'l', 'o'});
    for (int i = 0; i < 40; ++i) {
        w.bits(0, 1);
        w.bits(1, 2);
        fixed_sym(w, 'a' + i % 26);
        fixed_sym(w, 285);  // length 258
        w.code(0, 5);       // distance 1
        fixed_sym(w, 257);  // length 3
        w.code(1, 5);       // distance 2
        fixed_sym(w, 256);
    }
    w.bits(1, 1);
    w.bits(0, 2);
    w.align();
    w.bytes({2, 0, 0xfd, 0xff, '!', '\n'});
    return w.done();
}

std::string mixed_blocks_output() {
    std::string s = "hello";
    for (int i = 0; i < 40; ++i) {
        char c = char('a' + i % 26);
        s += std::string(259, c);
        s += std::string(3, c);
    }
    return s + "!\n";
}

// One dynamic block whose literal/length code holds two symbols, 'a' and
// the end of block, both of length 1, and whose distance code is one symbol.
// Its code-length code has symbols 1 ("0") and 18 ("1", a run of zeros).
// `tamper` spoils it: 1 leaves out the end-of-block code, 2 starts the
// lengths with a repeat of nothing, 3 over-subscribes the literal code, 4
// runs past the 258 lengths, 5 asks for 287 literal/length codes.
bytes_t tiny_dynamic(int tamper) {
    bit_writer_t w;
    w.bits(1, 1);
    w.bits(2, 2);
    w.bits(tamper == 5 ? 30 : 0, 5);  // HLIT: 257 codes (287 with 30)
    w.bits(0, 5);                      // HDIST: 1 code
    w.bits(14, 4);                     // HCLEN: 18 code-length codes
    static constexpr uint8_t order[18] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
    for (uint8_t sym : order) {
        unsigned len = 0;
        if (sym == 1 || sym == 18) {
            len = tamper == 2 ? 2 : 1;
        } else if (sym == 16 && tamper == 2) {
            len = 2;
        }
        w.bits(len, 3);
    }
    if (tamper == 2) {
        w.code(1, 2);  // symbols 1, 16, 18 are 00, 01, 10: a repeat first
        w.bits(0, 2);
        return w.done();
    }
    auto one = [&] { w.code(0, 1); };
    auto zeros = [&](unsigned n) {
        w.code(1, 1);
        w.bits(n - 11, 7);
    };
    zeros(97);  // symbols 0..96
    one();      // 'a'
    switch (tamper) {
        case 1:
            zeros(138);  // 98..256: no end-of-block code
            zeros(21);
            break;
        case 3:
            one();  // 'b' as well
            zeros(138);
            zeros(19);
            break;
        case 4:
            zeros(138);
            zeros(20);
            one();       // the end of block, the 257th length...
            zeros(11);   // ...and a run of 11 where one length is left
            return w.done();
        default:
            zeros(138);
            zeros(20);
            break;
    }
    if (tamper != 1) {
        one();  // the end of block
    }
    one();  // distance 0
    // 'a' 'a' end of block, with 'a' "0" and the end of block "1"
    w.code(0, 1);
    w.code(0, 1);
    w.code(1, 1);
    return w.done();
}

bytes_t zlib_wrap(const bytes_t &raw, uint32_t adler) {
    bytes_t b = {0x78, 0x9c};
    b.insert(b.end(), raw.begin(), raw.end());
    for (int i = 3; i >= 0; --i) {
        b.push_back(uint8_t(adler >> (8 * i)));
    }
    return b;
}

bytes_t fixed_abc() {
    bit_writer_t w;
    w.bits(1, 1);
    w.bits(1, 2);
    for (char c : std::string("abc")) {
        fixed_sym(w, uint8_t(c));
    }
    fixed_sym(w, 256);
    return w.done();
}

}  // namespace

TEST(inflate, checksums_of_known_vectors) {
    EXPECT_EQ(inflate_crc32(0, "123456789", 9), 0xcbf43926u);
    EXPECT_EQ(inflate_crc32(0, "", 0), 0u);
    EXPECT_EQ(inflate_crc32(inflate_crc32(0, "1234", 4), "56789", 5), 0xcbf43926u);
    EXPECT_EQ(inflate_adler32(1, "Wikipedia", 9), 0x11e60398u);
    // Long enough for the sums to be reduced on the way.
    std::string big(100000, '\xff');
    uint32_t a = 1;
    for (char c : big) {
        a = inflate_adler32(a, &c, 1);
    }
    EXPECT_EQ(inflate_adler32(1, big.data(), big.size()), a);
}

TEST(inflate, blocks_of_each_type) {
    EXPECT_EQ(inflate_all(fixed_abc()).out, "abc");
    result_t r = inflate_all(mixed_blocks());
    EXPECT_EQ(r.status, INFLATE_DONE);
    EXPECT_EQ(r.out, mixed_blocks_output());
    r = inflate_all(tiny_dynamic(0));
    EXPECT_EQ(r.status, INFLATE_DONE);
    EXPECT_EQ(r.out, "aa");
    bytes_t z = unhex(zlib_dynamic_stream);
    r = inflate_all(z, inflate_wrapper_t::zlib);
    ASSERT_EQ(r.status, INFLATE_DONE);
    EXPECT_EQ(r.out.size(), zlib_dynamic_len);
    EXPECT_EQ(inflate_crc32(0, r.out.data(), r.out.size()), zlib_dynamic_crc);
    // An empty stored final block gives nothing, and is done.
    r = inflate_all({0x01, 0x00, 0x00, 0xff, 0xff});
    EXPECT_EQ(r.status, INFLATE_DONE);
    EXPECT_EQ(r.out, "");
}

TEST(inflate, resumes_after_running_out_of_room) {
    // One byte of room at a time, the buffer moving every time: in a stored
    // block, in a literal run and in the middle of a match.
    const std::string want = mixed_blocks_output();
    for (size_t first : {size_t(1), size_t(7), size_t(258), size_t(259)}) {
        for (size_t step : {size_t(1), size_t(3), size_t(256)}) {
            result_t r = inflate_all(mixed_blocks(), inflate_wrapper_t::raw, first, step);
            EXPECT_EQ(r.status, INFLATE_DONE) << first << "/" << step;
            EXPECT_EQ(r.out, want) << first << "/" << step;
        }
    }
    result_t r = inflate_all(unhex(zlib_dynamic_stream), inflate_wrapper_t::zlib, 1, 1);
    EXPECT_EQ(r.status, INFLATE_DONE);
    EXPECT_EQ(inflate_crc32(0, r.out.data(), r.out.size()), zlib_dynamic_crc);
    // Room for exactly the output: the end of the stream still needs a call
    // that finds it.
    r = inflate_all(fixed_abc(), inflate_wrapper_t::raw, 3, 1);
    EXPECT_EQ(r.status, INFLATE_DONE);
    EXPECT_EQ(r.out, "abc");
}

TEST(inflate, bad_data_and_its_status) {
    struct case_t {
        const char *what;
        bytes_t in;
        int status;
    };
    std::vector<case_t> cases;
    cases.push_back({"block type 3", {0x07}, INFLATE_ERR_DATA});
    cases.push_back({"stored length check", {0x01, 0x03, 0x00, 0xfc, 0xfe, 'x', 'y', 'z'}, INFLATE_ERR_DATA});
    cases.push_back({"stored data cut short", {0x01, 0x03, 0x00, 0xfc, 0xff, 'x'}, INFLATE_ERR_TRUNCATED});
    cases.push_back({"stored header cut short", {0x01, 0x03, 0x00}, INFLATE_ERR_TRUNCATED});
    cases.push_back({"nothing at all", {}, INFLATE_ERR_TRUNCATED});
    {
        bit_writer_t w;  // a match reaching before the start of the output
        w.bits(1, 1);
        w.bits(1, 2);
        fixed_sym(w, 'a');
        fixed_sym(w, 257);
        w.code(1, 5);  // distance 2, but one byte exists
        fixed_sym(w, 256);
        cases.push_back({"distance too far back", w.done(), INFLATE_ERR_DATA});
    }
    {
        bit_writer_t w;  // a distance reaching exactly the start is fine...
        w.bits(1, 1);
        w.bits(1, 2);
        fixed_sym(w, 'a');
        fixed_sym(w, 286);  // ...but length symbol 286 does not exist
        cases.push_back({"length symbol 286", w.done(), INFLATE_ERR_DATA});
    }
    {
        bit_writer_t w;
        w.bits(1, 1);
        w.bits(1, 2);
        fixed_sym(w, 'a');
        fixed_sym(w, 257);
        w.code(30, 5);  // distance symbol 30 does not exist
        cases.push_back({"distance symbol 30", w.done(), INFLATE_ERR_DATA});
    }
    {
        bit_writer_t w;  // a fixed block that never ends
        w.bits(1, 1);
        w.bits(1, 2);
        fixed_sym(w, 'a');
        cases.push_back({"no end of block", w.done(), INFLATE_ERR_TRUNCATED});
    }
    cases.push_back({"dynamic without end-of-block code", tiny_dynamic(1), INFLATE_ERR_DATA});
    cases.push_back({"dynamic repeat with nothing before", tiny_dynamic(2), INFLATE_ERR_DATA});
    cases.push_back({"dynamic over-subscribed code", tiny_dynamic(3), INFLATE_ERR_DATA});
    cases.push_back({"dynamic lengths run past the end", tiny_dynamic(4), INFLATE_ERR_DATA});
    cases.push_back({"dynamic 287 literal/length codes", tiny_dynamic(5), INFLATE_ERR_DATA});
    bytes_t dyn = tiny_dynamic(0);
    cases.push_back({"dynamic header cut short", bytes_t(dyn.begin(), dyn.begin() + 4), INFLATE_ERR_TRUNCATED});
    for (const case_t &c : cases) {
        result_t r = inflate_all(c.in);
        EXPECT_EQ(r.status, c.status) << c.what;
    }
}

TEST(inflate, zlib_wrapper) {
    bytes_t raw = fixed_abc();
    uint32_t adler = inflate_adler32(1, "abc", 3);
    EXPECT_EQ(inflate_all(zlib_wrap(raw, adler), inflate_wrapper_t::zlib).out, "abc");
    EXPECT_EQ(inflate_all(zlib_wrap(raw, adler ^ 0x100), inflate_wrapper_t::zlib).status, INFLATE_ERR_CHECKSUM);
    bytes_t cut = zlib_wrap(raw, adler);
    cut.pop_back();
    EXPECT_EQ(inflate_all(cut, inflate_wrapper_t::zlib).status, INFLATE_ERR_TRUNCATED);
    struct case_t {
        bytes_t head;
        int status;
    };
    const case_t headers[] = {
        {{0x78, 0x9c}, 0},
        {{0x08, 0x1d}, 0},                            // the smallest window
        {{0x78, 0x9d}, INFLATE_ERR_HEADER},           // check bits
        {{0x79, 0x9c}, INFLATE_ERR_HEADER},           // method 9
        {{0x88, 0x98}, INFLATE_ERR_HEADER},           // window of 64 KiB
        {{0x78, 0xbb}, INFLATE_ERR_DICTIONARY},       // a preset dictionary
        {{0x78}, INFLATE_ERR_TRUNCATED},
    };
    for (const case_t &c : headers) {
        inflate_t d;
        inflate_init(&d, c.head.data(), c.head.size());
        EXPECT_EQ(inflate_parse_zlib_header(&d), c.status) << int(c.head[0]);
    }
}

TEST(inflate, gzip_wrapper_and_its_optional_fields) {
    bytes_t raw = fixed_abc();
    uint32_t crc = inflate_crc32(0, "abc", 3);
    auto member = [&](uint8_t flags, uint32_t crc_value, uint32_t size, bool bad_hcrc = false) {
        bytes_t b = {0x1f, 0x8b, 0x08, flags, 1, 2, 3, 4, 0, 3};
        if (flags & 4) {
            b.insert(b.end(), {3, 0, 'x', 'y', 'z'});
        }
        if (flags & 8) {
            b.insert(b.end(), {'f', '.', 't', 'x', 't', 0});
        }
        if (flags & 16) {
            b.insert(b.end(), {'h', 'i', 0});
        }
        if (flags & 2) {
            uint32_t h = inflate_crc32(0, b.data(), b.size()) ^ (bad_hcrc ? 1 : 0);
            b.insert(b.end(), {uint8_t(h), uint8_t(h >> 8)});
        }
        b.insert(b.end(), raw.begin(), raw.end());
        for (uint32_t v : {crc_value, size}) {
            b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
        }
        return b;
    };
    for (uint8_t flags = 0; flags < 32; ++flags) {
        result_t r = inflate_all(member(flags, crc, 3), inflate_wrapper_t::gzip);
        EXPECT_EQ(r.status, INFLATE_DONE) << int(flags);
        EXPECT_EQ(r.out, "abc") << int(flags);
    }
    EXPECT_EQ(inflate_all(member(0, crc ^ 1, 3), inflate_wrapper_t::gzip).status, INFLATE_ERR_CHECKSUM);
    EXPECT_EQ(inflate_all(member(0, crc, 4), inflate_wrapper_t::gzip).status, INFLATE_ERR_CHECKSUM);
    EXPECT_EQ(inflate_all(member(2, crc, 3, true), inflate_wrapper_t::gzip).status, INFLATE_ERR_HEADER);
    EXPECT_EQ(inflate_all(member(0x20, crc, 3), inflate_wrapper_t::gzip).status, INFLATE_ERR_HEADER);
    bytes_t m = member(0, crc, 3);
    m[2] = 7;  // not deflate
    EXPECT_EQ(inflate_all(m, inflate_wrapper_t::gzip).status, INFLATE_ERR_HEADER);
    // Every header cut short: the fields are never read past the end.
    bytes_t full = member(30, crc, 3);
    size_t header_len = 10 + 5 + 6 + 3 + 2;
    for (size_t n = 0; n < header_len; ++n) {
        bytes_t cut(full.begin(), full.begin() + n);
        inflate_t d;
        inflate_init(&d, cut.data(), cut.size());
        EXPECT_EQ(inflate_parse_gzip_header(&d), INFLATE_ERR_TRUNCATED) << n;
    }
}
