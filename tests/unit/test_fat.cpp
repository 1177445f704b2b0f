// The FAT driver on RAM images: formats, files, names, directories, labels,
// time stamps, a full volume, write protection, and damaged volumes (which
// must give an error result, never a crash, a hang or a transfer outside the
// disk).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "extmod/fat/fat.h"
#include "extmod/fat/fat_unicode.h"
#include "image_disk.h"
#include "supervisor/filesystem.h"

// Results print as numbers (they are bytes, which gtest shows as characters).
inline void PrintTo(FRESULT r, std::ostream *os) { *os << "FRESULT " << int(r); }

namespace {

// The bytes depend only on the length and the seed, so a test can rebuild the expected data
// instead of keeping it. The same seed with a smaller length gives a prefix of the longer run.
// Each byte comes from bits 16 to 23 because the low bits of such a generator repeat after very
// few steps.
std::vector<uint8_t> pattern(size_t n, unsigned seed) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto &b : v) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    return v;
}

// A RAM disk with the driver's volume on it. The disk works on the buffer owned by this object, so
// the buffer must keep its address and size for as long as the disk is in use.
class Volume {
  public:
    // The size is given in KiB and the disk counts 512-byte sectors, so Volume(128) has 256 of
    // them. The buffer starts out all zeros, which makes a new volume a blank disk.
    explicit Volume(uint32_t kib) : data(size_t(kib) * 1024) { image_disk_init(&disk, data.data(), uint32_t(data.size() / 512)); }

    FATFS *fs() { return image_disk_fs(&disk); }

    // Formatting works through a buffer of a single sector on the stack. An au of 0 leaves the
    // cluster size to the driver; other values are in bytes.
    FRESULT format(uint8_t opt, uint32_t au = 0) {
        uint8_t work[512];
        return f_mkfs(fs(), opt, au, work, sizeof work);
    }

    // Replaces the file if it exists. A full disk shows as FR_OK with a short count, so a caller
    // that cares must pass written and compare it.
    FRESULT put(const char *path, const std::vector<uint8_t> &bytes, unsigned *written = nullptr) {
        FIL fp;
        FRESULT r = f_open(fs(), &fp, path, FA_WRITE | FA_CREATE_ALWAYS);
        if (r != FR_OK) {
            return r;
        }
        unsigned bw = 0;
        r = bytes.empty() ? FR_OK : f_write(&fp, bytes.data(), unsigned(bytes.size()), &bw);
        if (written != nullptr) {
            *written = bw;
        }
        // The file is closed even after a failed write, and the write's error wins over the one
        // from closing. A failure that shows only at the close is still reported.
        FRESULT c = f_close(&fp);
        return r != FR_OK ? r : c;
    }

    // The buffer is sized from the directory entry before anything is read, so the size the entry
    // claims is tested against what the chain delivers.
    FRESULT get(const char *path, std::vector<uint8_t> *out) {
        FIL fp;
        FRESULT r = f_open(fs(), &fp, path, FA_READ);
        if (r != FR_OK) {
            return r;
        }
        out->assign(size_t(f_size(&fp)), 0);
        unsigned br = 0;
        r = out->empty() ? FR_OK : f_read(&fp, out->data(), unsigned(out->size()), &br);
        // A read that ends early can report FR_OK with a small count. Turning that into an error
        // keeps a chain shorter than its file from passing as a good read.
        if (r == FR_OK && br != out->size()) {
            r = FR_INT_ERR;
        }
        FRESULT c = f_close(&fp);
        return r != FR_OK ? r : c;
    }

    // Names in a directory, in order.
    std::vector<std::string> list(const char *path, std::vector<std::string> *alt = nullptr) {
        // The checks here are EXPECT and not ASSERT because ASSERT returns without a value, which
        // a function with a result does not allow.
        std::vector<std::string> names;
        FF_DIR dp;
        EXPECT_EQ(f_opendir(fs(), &dp, path), FR_OK);
        static FILINFO fno;
        // An empty name marks the end of the directory. The order is that of the entries on the
        // disk, not alphabetical, and tests compare against it.
        while (f_readdir(&dp, &fno) == FR_OK && fno.fname[0] != 0) {
            names.push_back(fno.fname);
            if (alt != nullptr) {
                alt->push_back(fno.altname);
            }
        }
        EXPECT_EQ(f_closedir(&dp), FR_OK);
        return names;
    }

    uint32_t free_clusters() {
        uint32_t n = 0;
        EXPECT_EQ(f_getfree(fs(), &n), FR_OK);
        return n;
    }

    // Points straight into the image, past the driver. Tests use it to check the bytes on the disk
    // and to plant damage, and mostly mount again afterwards so that the driver starts from the
    // changed image.
    uint8_t *sector(uint32_t s) { return data.data() + size_t(s) * 512; }

    // Declared before the disk so that it is constructed first and destroyed last; the disk refers
    // to this storage.
    std::vector<uint8_t> data;
    image_disk_t disk;
};

uint64_t fixed_clock() { return 1718100000; }  // 2024-06-11 10:00:00 UTC

// Fixes the clock for the length of a test, so the time stamps the driver writes are the same on
// each run. The clock is global to the process, hence the reset in TearDown.
class Fat : public testing::Test {
  protected:
    void SetUp() override { filesystem_set_clock(fixed_clock); }
    void TearDown() override { filesystem_set_clock(nullptr); }
};

TEST(FatNames, case_folding_and_utf8) {
    // Pairs as python3's str.upper() gives them, except that dotless i and
    // sharp s stay (their capitals, I and SS, would make them match ASCII).
    static constexpr struct {
        // The pairs sit where a simple rule fails. 0xF7 is the division sign, which has no capital
        // although its neighbours lie 0x20 above theirs. 0xFF has its capital far away at 0x178.
        // Small 0x101 is odd but small 0x13A is even, so parity does not tell the case. Final
        // sigma 0x3C2 shares the capital of the ordinary sigma.
        uint32_t lower, upper;
    } pairs[] = {
        {'a', 'A'}, {'Z', 'Z'}, {0xE4, 0xC4}, {0xFF, 0x178}, {0xF7, 0xF7}, {0x101, 0x100}, {0x13A, 0x139},
        {0x17E, 0x17D}, {0x131, 0x131}, {0x3B1, 0x391}, {0x3C2, 0x3A3}, {0x44F, 0x42F}, {0x451, 0x401},
        {0xFF5A, 0xFF3A}, {0xDF, 0xDF}, {0x4E2D, 0x4E2D},
    };
    for (const auto &p : pairs) {
        EXPECT_EQ(ff_wtoupper(p.lower), p.upper) << std::hex << p.lower;
    }
    EXPECT_EQ(ff_uni2oem(0xC4), 0x8E);
    EXPECT_EQ(ff_oem2uni(0x8E), 0xC4);
    EXPECT_EQ(ff_uni2oem(0xCF), 0) << "code page 437 has no capital I with diaeresis";
    // In order: an overlong zero, the surrogate U+D800, U+110000 (one past the last code point), a
    // lone continuation byte, a three-byte sequence that meets the terminator after two, and a
    // five-byte form.
    static const char *const bad[] = {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80", "\xE2\x82", "\xF8\x88\x80\x80\x80"};
    for (const char *b : bad) {
        const char *p = b;
        EXPECT_EQ(ff_utf8_decode(&p), -1) << "overlong, surrogate, too large or cut short";
        // After a failure the pointer must still be at the bad byte, so the caller decides how to
        // go on.
        EXPECT_EQ(p, b);
    }
    // The x is no hex digit, so it ends the escape before it and becomes a byte of its own.
    // Finding it afterwards shows that the decoder moved on by exactly four bytes. The value is
    // 0x1F << 12 plus 0x18 << 6, which is 0x1F600.
    const char *p = "\xF0\x9F\x98\x80x";
    EXPECT_EQ(ff_utf8_decode(&p), 0x1F600);
    EXPECT_EQ(*p, 'x');
    char out[4];
    EXPECT_EQ(ff_utf8_encode(0x1F600, out), 4u);
    EXPECT_EQ(std::memcmp(out, "\xF0\x9F\x98\x80", 4), 0);
}

TEST_F(Fat, format_picks_the_type_for_the_size) {
    static constexpr struct {
        // FAT32 needs more than 65525 clusters of at least one sector. A disk of 1024 KiB has only
        // 2048 sectors, so that request must abort, while 36 MiB has 73728 and can hold FAT32 with
        // one-sector clusters.
        uint32_t kib;
        uint8_t opt;
        FRESULT res;
        uint8_t type;
    } cases[] = {
        {128, FM_ANY | FM_SFD, FR_OK, FS_FAT12},
        {4096, FM_FAT | FM_SFD, FR_OK, FS_FAT16},
        {36 * 1024, FM_ANY | FM_SFD, FR_OK, FS_FAT16},
        {36 * 1024, FM_FAT32 | FM_SFD, FR_OK, FS_FAT32},
        {1024, FM_FAT32 | FM_SFD, FR_MKFS_ABORTED, 0},
        {1024, FM_EXFAT | FM_SFD, FR_MKFS_ABORTED, 0},
        {32, FM_ANY | FM_SFD, FR_MKFS_ABORTED, 0},
        {1024, FM_ANY, FR_OK, FS_FAT12},  // with a partition table of its own
    };
    for (const auto &c : cases) {
        Volume v(c.kib);
        ASSERT_EQ(v.format(c.opt), c.res) << c.kib << " KiB, options " << int(c.opt);
        if (c.res != FR_OK) {
            // An aborted format must not leave something behind that mounts.
            EXPECT_NE(f_mount(v.fs()), FR_OK);
            continue;
        }
        ASSERT_EQ(f_mount(v.fs()), FR_OK);
        EXPECT_EQ(v.fs()->fs_type, c.type) << c.kib << " KiB";
        // Everything is free but the FAT32 root's cluster.
        EXPECT_EQ(v.free_clusters(), v.fs()->n_fatent - 2 - (c.type == FS_FAT32 ? 1 : 0));
        uint32_t clusters = v.fs()->n_fatent - 2;
        // The type of a FAT volume follows from its cluster count alone, with limits at 4085 and
        // 65525. Staying 16 clear of them means that a system whose count is off by a few still
        // reads the same type.
        EXPECT_TRUE(c.type == FS_FAT12 ? clusters < 4085 - 16 : c.type == FS_FAT16 ? clusters > 4085 + 16 && clusters < 65525 - 16 : clusters > 65525 + 16);
        EXPECT_FALSE(v.disk.out_of_range);
    }
    // An explicit cluster size is kept, and one that is not a power of two refused.
    Volume v(4096);
    ASSERT_EQ(v.format(FM_FAT | FM_SFD, 4096), FR_OK);
    ASSERT_EQ(f_mount(v.fs()), FR_OK);
    // 4096 bytes are 8 sectors of 512.
    EXPECT_EQ(v.fs()->csize, 8);
    EXPECT_EQ(v.format(FM_FAT | FM_SFD, 3000), FR_INVALID_PARAMETER);
}

TEST_F(Fat, fat32_keeps_its_free_count_across_mounts) {
    Volume v(36 * 1024);
    ASSERT_EQ(v.format(FM_FAT32 | FM_SFD), FR_OK);
    // Taken before the file is written, as the base for the counts below.
    uint32_t before = v.free_clusters();
    ASSERT_EQ(v.put("/data.bin", pattern(10000, 1)), FR_OK);
    ASSERT_EQ(f_mount(v.fs()), FR_OK);
    // The field is read directly after mounting, before f_getfree gets a chance to count the FAT,
    // so the number can only come from the disk. 10000 bytes take 20 one-sector clusters, since 19
    // hold just 9728.
    EXPECT_EQ(v.fs()->free_clst, before - 20) << "the FSInfo sector was not updated";
    EXPECT_EQ(v.free_clusters(), before - 20);
}

// Gives each test its own freshly formatted 128 KiB FAT12 volume, already mounted. With one
// reserved sector, two FATs of one sector and 32 sectors of root directory, 221 one-sector
// clusters remain for data.
class FatFiles : public Fat {
  protected:
    Volume v{128};
    void SetUp() override {
        // The base class goes first so that the clock is fixed before formatting and file creation
        // ask for the time.
        Fat::SetUp();
        ASSERT_EQ(v.format(FM_ANY | FM_SFD), FR_OK);
        ASSERT_EQ(f_mount(v.fs()), FR_OK);
    }
    void TearDown() override {
        // Checked after each test of this fixture, so a stray transfer fails the test even when
        // all results looked right.
        EXPECT_FALSE(v.disk.out_of_range);
        Fat::TearDown();
    }
};

TEST_F(FatFiles, contents_round_trip_at_every_size_boundary) {
    // The sizes cover an empty file, both sides of the 512-byte sector limit, whole sectors and
    // chains of many clusters. Each round overwrites the same path, so replacing an existing file
    // is tested as well.
    for (size_t size : {size_t(0), size_t(1), size_t(511), size_t(512), size_t(513), size_t(1024), size_t(5000), size_t(40000)}) {
        auto want = pattern(size, unsigned(size));
        ASSERT_EQ(v.put("/f.bin", want), FR_OK) << size;
        std::vector<uint8_t> got;
        ASSERT_EQ(v.get("/f.bin", &got), FR_OK) << size;
        EXPECT_EQ(got, want) << size;
    }
    // Reads in odd pieces and seeks land on the right bytes.
    auto want = pattern(9000, 7);
    ASSERT_EQ(v.put("/f.bin", want), FR_OK);
    FIL fp;
    ASSERT_EQ(f_open(v.fs(), &fp, "/f.bin", FA_READ), FR_OK);
    uint8_t buf[1500];
    // The order jumps back and forth on purpose. FAT chains link forward only, so going back means
    // starting again from the first cluster. Position 8999 leaves a single byte to read, 511
    // starts on the last byte of a sector, and 4096 lies exactly on a sector start.
    for (uint64_t pos : {uint64_t(8999), uint64_t(0), uint64_t(511), uint64_t(4096), uint64_t(1), uint64_t(7000)}) {
        ASSERT_EQ(f_lseek(&fp, pos), FR_OK);
        unsigned br;
        ASSERT_EQ(f_read(&fp, buf, sizeof buf, &br), FR_OK);
        ASSERT_EQ(br, std::min<size_t>(sizeof buf, 9000 - pos));
        EXPECT_EQ(std::memcmp(buf, want.data() + pos, br), 0) << "at " << pos;
    }
    // The same through the fast-seek map; a map too small reports the size it needs.
    uint32_t small[4] = {4};
    fp.cltbl = small;
    EXPECT_EQ(f_lseek(&fp, CREATE_LINKMAP), FR_OK);  // one fragment fits
    // On return the first element holds the number of elements used: 32 goes in and 4 comes out.
    // The array must outlive the use of the handle, which keeps a pointer to it.
    uint32_t map[32] = {32};
    fp.cltbl = map;
    ASSERT_EQ(f_lseek(&fp, CREATE_LINKMAP), FR_OK);
    EXPECT_EQ(map[0], 4u);
    for (uint64_t pos : {uint64_t(6000), uint64_t(100), uint64_t(8999)}) {
        ASSERT_EQ(f_lseek(&fp, pos), FR_OK);
        unsigned br;
        // Near the end br is less than the 500 asked for (1 at position 8999), so the comparison
        // uses br and stays inside the expected data.
        ASSERT_EQ(f_read(&fp, buf, 500, &br), FR_OK);
        EXPECT_EQ(std::memcmp(buf, want.data() + pos, br), 0) << "map seek to " << pos;
    }
    // A read-only file stops seeking at its end.
    EXPECT_EQ(f_lseek(&fp, 20000), FR_OK);
    EXPECT_EQ(f_tell(&fp), 9000u);
    EXPECT_EQ(f_close(&fp), FR_OK);
    unsigned br;
    EXPECT_EQ(f_read(&fp, buf, 1, &br), FR_INVALID_OBJECT) << "a closed file";
}

TEST_F(FatFiles, fragmented_file_fast_seek_map_lists_every_run) {
    // Interleave two files so that each is in many runs.
    FIL a;
    FIL b;
    ASSERT_EQ(f_open(v.fs(), &a, "/a", FA_WRITE | FA_CREATE_ALWAYS | FA_READ), FR_OK);
    ASSERT_EQ(f_open(v.fs(), &b, "/b", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    auto chunk = pattern(512, 3);
    std::vector<uint8_t> want;
    // Each write is exactly one cluster and the files take turns, so each new cluster of one file
    // is followed by one of the other and no two clusters of "a" are neighbours.
    for (int i = 0; i < 10; ++i) {
        unsigned bw;
        ASSERT_EQ(f_write(&a, chunk.data(), 512, &bw), FR_OK);
        want.insert(want.end(), chunk.begin(), chunk.end());
        ASSERT_EQ(f_write(&b, chunk.data(), 512, &bw), FR_OK);
        // A new seed for each run makes the runs differ, so a seek that lands in the wrong one
        // shows up in the comparison.
        chunk = pattern(512, 10 + i);
    }
    ASSERT_EQ(f_close(&b), FR_OK);
    uint32_t tiny[2] = {2};
    a.cltbl = tiny;
    // A map that is too small is an error, but its first element still reports the size needed: 2
    // + 2 * 10 = 22. A caller can allocate that much and try again; the 24 elements below are
    // enough.
    EXPECT_EQ(f_lseek(&a, CREATE_LINKMAP), FR_NOT_ENOUGH_CORE);
    EXPECT_EQ(tiny[0], 2u + 2 * 10) << "ten runs of one cluster";
    uint32_t map[24] = {24};
    a.cltbl = map;
    ASSERT_EQ(f_lseek(&a, CREATE_LINKMAP), FR_OK);
    uint8_t buf[512];
    for (int i : {9, 0, 5}) {
        unsigned br;
        // The offset of 3 puts the position inside a sector, so the map must give the right
        // cluster and the driver must still start at the right byte in it.
        ASSERT_EQ(f_lseek(&a, uint64_t(i) * 512 + 3), FR_OK);
        ASSERT_EQ(f_read(&a, buf, 100, &br), FR_OK);
        EXPECT_EQ(std::memcmp(buf, want.data() + i * 512 + 3, 100), 0) << "run " << i;
    }
    EXPECT_EQ(f_close(&a), FR_OK);
}

TEST_F(FatFiles, truncate_and_growth_by_seek) {
    auto want = pattern(3000, 5);
    ASSERT_EQ(v.put("/t", want), FR_OK);
    FIL fp;
    ASSERT_EQ(f_open(v.fs(), &fp, "/t", FA_READ | FA_WRITE), FR_OK);
    ASSERT_EQ(f_lseek(&fp, 700), FR_OK);
    // Cuts at the current position, so the seek before it chooses the new size. Of the six
    // clusters for 3000 bytes, two remain.
    ASSERT_EQ(f_truncate(&fp), FR_OK);
    EXPECT_EQ(f_size(&fp), 700u);
    // Past the end of a writable file the gap reads as zeros.
    ASSERT_EQ(f_lseek(&fp, 2600), FR_OK);
    EXPECT_EQ(f_tell(&fp), 2600u);
    unsigned bw;
    ASSERT_EQ(f_write(&fp, "end", 3, &bw), FR_OK);
    ASSERT_EQ(f_close(&fp), FR_OK);
    std::vector<uint8_t> got;
    ASSERT_EQ(v.get("/t", &got), FR_OK);
    ASSERT_EQ(got.size(), 2603u);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 700, want.begin()));
    EXPECT_TRUE(std::all_of(got.begin() + 700, got.begin() + 2600, [](uint8_t c) { return c == 0; }));
    EXPECT_EQ(std::memcmp(got.data() + 2600, "end", 3), 0);
    // Cutting at 0 frees every cluster.
    uint32_t before = v.free_clusters();
    ASSERT_EQ(f_open(v.fs(), &fp, "/t", FA_WRITE), FR_OK);
    // A newly opened file stands at position 0, so no seek is needed to empty it.
    ASSERT_EQ(f_truncate(&fp), FR_OK);
    ASSERT_EQ(f_close(&fp), FR_OK);
    // The file had 2603 bytes. Five clusters hold 2560, so it used six.
    EXPECT_EQ(v.free_clusters(), before + 6);
    // Appending opens at the end; truncating needs write access.
    ASSERT_EQ(f_open(v.fs(), &fp, "/t", FA_WRITE | FA_OPEN_APPEND), FR_OK);
    ASSERT_EQ(f_write(&fp, "xy", 2, &bw), FR_OK);
    ASSERT_EQ(f_close(&fp), FR_OK);
    ASSERT_EQ(f_open(v.fs(), &fp, "/t", FA_WRITE | FA_OPEN_APPEND), FR_OK);
    // The first append met an empty file, so only this second open shows that the position is
    // moved to the end.
    EXPECT_EQ(f_tell(&fp), 2u);
    ASSERT_EQ(f_close(&fp), FR_OK);
    ASSERT_EQ(f_open(v.fs(), &fp, "/t", FA_READ), FR_OK);
    // The refusal comes from the mode of the handle, hence FR_DENIED and not FR_WRITE_PROTECTED,
    // which is for the volume.
    EXPECT_EQ(f_truncate(&fp), FR_DENIED);
    EXPECT_EQ(f_write(&fp, "z", 1, &bw), FR_DENIED);
    ASSERT_EQ(f_close(&fp), FR_OK);
}

TEST_F(FatFiles, open_modes) {
    FIL fp;
    EXPECT_EQ(f_open(v.fs(), &fp, "/missing", FA_READ), FR_NO_FILE);
    // FR_NO_FILE means that the last part of the path is missing, FR_NO_PATH that a directory on
    // the way is.
    EXPECT_EQ(f_open(v.fs(), &fp, "/nodir/x", FA_WRITE | FA_CREATE_ALWAYS), FR_NO_PATH);
    ASSERT_EQ(f_open(v.fs(), &fp, "/new", FA_WRITE | FA_CREATE_NEW), FR_OK);
    ASSERT_EQ(f_close(&fp), FR_OK);
    EXPECT_EQ(f_open(v.fs(), &fp, "/new", FA_WRITE | FA_CREATE_NEW), FR_EXIST);
    ASSERT_EQ(f_mkdir(v.fs(), "/d"), FR_OK);
    // A directory is no file to a reader, but its name is taken, so creating a file over it is
    // denied and the directory survives.
    EXPECT_EQ(f_open(v.fs(), &fp, "/d", FA_READ), FR_NO_FILE);
    EXPECT_EQ(f_open(v.fs(), &fp, "/d", FA_WRITE | FA_CREATE_ALWAYS), FR_DENIED);
    EXPECT_EQ(f_open(v.fs(), &fp, "/", FA_READ), FR_INVALID_NAME);
    // Besides the reserved characters there are a control character, bytes that are not UTF-8, and
    // names of only spaces or dots, of which nothing is left once trailing spaces and dots are
    // dropped.
    for (const char *bad : {"/a*b", "/a?b", "/a<b", "/a|b", "/a\"b", "/a:b", "/\x01", "/\xff\xfe", "/   ", "/..."}) {
        EXPECT_EQ(f_open(v.fs(), &fp, bad, FA_WRITE | FA_CREATE_ALWAYS), FR_INVALID_NAME) << bad;
    }
    // Long names may have 255 characters. 256 must be refused, not shortened, and 255 must come
    // back whole; at 13 characters a part that is 20 long-name parts and the alias.
    std::string too_long = "/" + std::string(256, 'x');
    EXPECT_EQ(f_open(v.fs(), &fp, too_long.c_str(), FA_WRITE | FA_CREATE_ALWAYS), FR_INVALID_NAME);
    std::string longest = "/" + std::string(255, 'y');
    ASSERT_EQ(f_open(v.fs(), &fp, longest.c_str(), FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(f_close(&fp), FR_OK);
    EXPECT_EQ(v.list("/").back(), longest.substr(1));
}

TEST_F(FatFiles, long_names_carry_the_checksum_of_their_alias) {
    ASSERT_EQ(v.put("/A long file name with spaces.text", pattern(10, 1)), FR_OK);
    ASSERT_EQ(v.put("/code.py", pattern(10, 2)), FR_OK);
    ASSERT_EQ(v.put("/Ünïcödé ναμε 😀.txt", pattern(10, 3)), FR_OK);
    std::vector<std::string> alt;
    auto names = v.list("/", &alt);
    ASSERT_EQ(names, (std::vector<std::string>{"A long file name with spaces.text", "code.py", "Ünïcödé ναμε 😀.txt"}));
    // The alias drops the spaces, keeps six characters before the number and cuts the extension to
    // three.
    EXPECT_EQ(alt[0], "ALONGF~1.TEX");
    EXPECT_EQ(alt[1], "CODE.PY");
    EXPECT_EQ(alt[2], "ÜN_CÖD~1.TXT") << "upper-cased into code page 437 where it can be (it has no Ï)";
    // On the disk: 3 long-name parts + alias; "code.py" is a short entry with
    // the small-letter flags; then 2 parts (the emoji is a surrogate pair) + alias.
    const uint8_t *root = v.sector(v.fs()->dirbase);
    // The sum is rotated right by one bit before each byte is added, all in 8 bits; a sum of 0x01
    // becomes 0x80, for example. It runs over the 11 bytes of the short name as stored, padded
    // with spaces and without the dot.
    auto checksum = [](const uint8_t *sfn) {
        uint8_t sum = 0;
        for (int i = 0; i < 11; ++i) {
            sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + sfn[i]);
        }
        return sum;
    };
    // 0x40 marks the last part and is combined with its number. The name has 33 characters at 13 a
    // part, which makes three parts, stored in reverse so that part 1 lies next to the alias.
    EXPECT_EQ(root[0], 0x43) << "last part first, ordinal 3";
    for (int i = 0; i < 3; ++i) {
        // Entries are 32 bytes. Attribute 0x0F at byte 11 marks a long-name part, and byte 13
        // holds the checksum that ties it to the alias, here the fourth entry at offset 96.
        EXPECT_EQ(root[32 * i + 11], 0x0F);
        EXPECT_EQ(root[32 * i + 13], checksum(root + 96)) << "part " << i;
    }
    EXPECT_EQ(std::memcmp(root + 96, "ALONGF~1TEX", 11), 0);
    EXPECT_EQ(std::memcmp(root + 128, "CODE    PY ", 11), 0);
    // Bit 0x08 says that the base name is in small letters and 0x10 that the extension is. With
    // both set "code.py" needs no long-name parts.
    EXPECT_EQ(root[128 + 12], 0x18);
    // Again 0x40 plus the count: 19 UTF-16 units make two parts. They lie at offsets 160 and 192,
    // with the alias at 224.
    EXPECT_EQ(root[160], 0x42);
    EXPECT_EQ(root[160 + 13], checksum(root + 224));
    // Lookups ignore case, by long name and by alias.
    std::vector<uint8_t> got;
    EXPECT_EQ(v.get("/a LONG file NAME with SPACES.TEXT", &got), FR_OK);
    EXPECT_EQ(v.get("/alongf~1.tex", &got), FR_OK);
    EXPECT_EQ(v.get("/CODE.PY", &got), FR_OK);
    EXPECT_EQ(v.get("/üNÏCÖDÉ ΝΑΜΕ 😀.TXT", &got), FR_OK);
    // A long name whose checksum no longer matches its alias is ignored: the alias shows.
    root = v.sector(v.fs()->dirbase);
    // Changes one bit in the checksum of the first stored part only. One part that does not fit is
    // enough to drop the whole long name, and the file stays reachable by its alias.
    const_cast<uint8_t *>(root)[13] ^= 1;
    ASSERT_EQ(f_mount(v.fs()), FR_OK);
    EXPECT_EQ(v.list("/")[0], "ALONGF~1.TEX");
}

TEST_F(FatFiles, similar_long_names_get_distinct_aliases) {
    std::vector<std::string> made;
    // Twelve names that agree in their first six letters go past what a single digit after the
    // tilde can tell apart.
    for (int i = 0; i < 12; ++i) {
        std::string name = "/Long name number " + std::to_string(i) + ".txt";
        ASSERT_EQ(v.put(name.c_str(), pattern(5, unsigned(i))), FR_OK);
        made.push_back(name.substr(1));
    }
    std::vector<std::string> alt;
    EXPECT_EQ(v.list("/", &alt), made);
    for (size_t i = 0; i < alt.size(); ++i) {
        for (size_t j = i + 1; j < alt.size(); ++j) {
            EXPECT_NE(alt[i], alt[j]);
        }
    }
    // Exact text is checked only for the first and the fourth alias. For the later ones it matters
    // that they differ, not how they are formed.
    EXPECT_EQ(alt[0], "LONGNA~1.TXT");
    EXPECT_EQ(alt[3], "LONGNA~4.TXT");
    for (size_t i = 0; i < made.size(); ++i) {
        std::vector<uint8_t> got;
        ASSERT_EQ(v.get(("/" + made[i]).c_str(), &got), FR_OK);
        // The contents were seeded with the index, so a lookup that finds a neighbour's file fails
        // here.
        EXPECT_EQ(got, pattern(5, unsigned(i)));
    }
}

TEST_F(FatFiles, directories) {
    ASSERT_EQ(f_mkdir(v.fs(), "/a"), FR_OK);
    ASSERT_EQ(f_mkdir(v.fs(), "/a/b"), FR_OK);
    ASSERT_EQ(f_mkdir(v.fs(), "/a/b/Deep directory"), FR_OK);
    EXPECT_EQ(f_mkdir(v.fs(), "/a"), FR_EXIST);
    EXPECT_EQ(f_mkdir(v.fs(), "/x/y"), FR_NO_PATH);
    EXPECT_EQ(f_mkdir(v.fs(), "/."), FR_EXIST) << "the root";
    EXPECT_EQ(f_mkdir(v.fs(), "/a/.."), FR_EXIST);
    ASSERT_EQ(v.put("/a/b/file", pattern(100, 1)), FR_OK);
    EXPECT_EQ(v.list("/a/b"), (std::vector<std::string>{"Deep directory", "file"}));
    static FILINFO fno;
    ASSERT_EQ(f_stat(v.fs(), "/a/b/file", &fno), FR_OK);
    EXPECT_EQ(fno.fsize, 100u);
    EXPECT_FALSE(fno.fattrib & AM_DIR);
    ASSERT_EQ(f_stat(v.fs(), "/a/b/../b/./Deep directory", &fno), FR_OK) << "dot entries";
    EXPECT_TRUE(fno.fattrib & AM_DIR);
    // The root has no directory entry of its own, so there is nothing to report about it.
    EXPECT_EQ(f_stat(v.fs(), "/", &fno), FR_INVALID_NAME);
    // A file in the middle of a path is treated like a missing directory.
    EXPECT_EQ(f_stat(v.fs(), "/a/b/file/x", &fno), FR_NO_PATH);

    // Current directory and relative paths.
    ASSERT_EQ(f_chdir(v.fs(), "/a/b/Deep directory"), FR_OK);
    char cwd[97];
    ASSERT_EQ(f_getcwd(v.fs(), cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/a/b/Deep directory");
    // The path has 19 characters and needs 20 bytes with its terminator.
    EXPECT_EQ(f_getcwd(v.fs(), cwd, 10), FR_NOT_ENOUGH_CORE);
    // A path without a leading slash starts at the current directory; the absolute path used to
    // delete the file below confirms where it went.
    ASSERT_EQ(v.put("rel", pattern(3, 3)), FR_OK);
    ASSERT_EQ(f_stat(v.fs(), "../file", &fno), FR_OK);
    EXPECT_EQ(f_chdir(v.fs(), "../file"), FR_NO_PATH);
    EXPECT_EQ(f_unlink(v.fs(), "/a/b/Deep directory/rel"), FR_OK);
    // The directory is empty by now, so being the current directory is the only reason left for
    // the refusal.
    EXPECT_EQ(f_unlink(v.fs(), "/a/b/Deep directory"), FR_DENIED) << "the current directory";
    ASSERT_EQ(f_chdir(v.fs(), ".."), FR_OK);
    ASSERT_EQ(f_getcwd(v.fs(), cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/a/b");
    ASSERT_EQ(f_chdir(v.fs(), "/"), FR_OK);
    ASSERT_EQ(f_getcwd(v.fs(), cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/");

    // Removal: only empty directories.
    EXPECT_EQ(f_unlink(v.fs(), "/a/b"), FR_DENIED);
    EXPECT_EQ(f_unlink(v.fs(), "/a/b/nothing"), FR_NO_FILE);
    uint32_t before = v.free_clusters();
    EXPECT_EQ(f_unlink(v.fs(), "/a/b/Deep directory"), FR_OK);
    EXPECT_EQ(f_unlink(v.fs(), "/a/b/file"), FR_OK);
    // One cluster comes from the directory, which holds one even when it is empty, and one from
    // the 100-byte file.
    EXPECT_EQ(v.free_clusters(), before + 2);
    EXPECT_TRUE(v.list("/a/b").empty());
}

TEST_F(FatFiles, rename_and_move) {
    ASSERT_EQ(f_mkdir(v.fs(), "/src"), FR_OK);
    ASSERT_EQ(f_mkdir(v.fs(), "/src/inner"), FR_OK);
    ASSERT_EQ(f_mkdir(v.fs(), "/dst"), FR_OK);
    ASSERT_EQ(v.put("/src/f.txt", pattern(700, 1)), FR_OK);
    ASSERT_EQ(v.put("/other", pattern(1, 2)), FR_OK);
    // An existing target is not replaced; a caller that wants this must delete it first.
    EXPECT_EQ(f_rename(v.fs(), "/src/f.txt", "/other"), FR_EXIST);
    EXPECT_EQ(f_rename(v.fs(), "/nothing", "/x"), FR_NO_FILE);
    EXPECT_EQ(f_rename(v.fs(), "/src/f.txt", "/nodir/x"), FR_NO_PATH);
    // Only the entry moves to the other directory. The data stays in its clusters, as the read
    // below confirms.
    ASSERT_EQ(f_rename(v.fs(), "/src/f.txt", "/dst/A much longer name.txt"), FR_OK);
    std::vector<uint8_t> got;
    ASSERT_EQ(v.get("/dst/A much longer name.txt", &got), FR_OK);
    EXPECT_EQ(got, pattern(700, 1));
    EXPECT_EQ(v.get("/src/f.txt", &got), FR_NO_FILE);
    // A change of case only renames the entry itself.
    ASSERT_EQ(f_rename(v.fs(), "/other", "/OTHER"), FR_OK);
    EXPECT_EQ(v.list("/"), (std::vector<std::string>{"src", "dst", "OTHER"}));
    // Moving a directory updates its parent link; it cannot move below itself.
    EXPECT_EQ(f_rename(v.fs(), "/src", "/src/inner/src"), FR_INVALID_NAME);
    EXPECT_EQ(f_rename(v.fs(), "/src", "/src/x"), FR_INVALID_NAME);
    ASSERT_EQ(f_rename(v.fs(), "/src/inner", "/dst/moved"), FR_OK);
    ASSERT_EQ(f_chdir(v.fs(), "/dst/moved"), FR_OK);
    char cwd[97];
    ASSERT_EQ(f_getcwd(v.fs(), cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/dst/moved");
    // Going up from the moved directory follows the parent link stored in it, so a stale link
    // would lead back to /src.
    ASSERT_EQ(f_chdir(v.fs(), ".."), FR_OK);
    ASSERT_EQ(f_getcwd(v.fs(), cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/dst") << "the moved directory's .. was not updated";
    ASSERT_EQ(f_chdir(v.fs(), "/"), FR_OK);
    // The root is a special case for the parent link, since on FAT12 it has no cluster number; the
    // link stores 0 instead.
    ASSERT_EQ(f_rename(v.fs(), "/dst/moved", "/top"), FR_OK);
    ASSERT_EQ(f_chdir(v.fs(), "/top/.."), FR_OK);
    ASSERT_EQ(f_getcwd(v.fs(), cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/");
}

TEST_F(FatFiles, label) {
    char label[FF_LABEL_BYTES];
    uint32_t vsn = 0;
    ASSERT_EQ(f_getlabel(v.fs(), label, &vsn), FR_OK);
    EXPECT_STREQ(label, "");
    ASSERT_EQ(f_setlabel(v.fs(), "lumaro"), FR_OK);
    // The serial number may be left out by passing a null pointer.
    ASSERT_EQ(f_getlabel(v.fs(), label, nullptr), FR_OK);
    EXPECT_STREQ(label, "LUMARO");
    // The label is kept in the root directory and also in the boot sector at byte 43, padded with
    // spaces to 11 characters. The volume starts at sector 0 because it was formatted without a
    // partition table.
    EXPECT_EQ(std::memcmp(v.sector(0) + 43, "LUMARO     ", 11), 0) << "the boot sector's copy";
    ASSERT_EQ(f_setlabel(v.fs(), "TWO WORDS"), FR_OK);
    ASSERT_EQ(f_getlabel(v.fs(), label, nullptr), FR_OK);
    EXPECT_STREQ(label, "TWO WORDS");
    // The first has 12 characters, one more than fits. The others hold characters that a label may
    // not have, or start with a space.
    for (const char *bad : {"TWELVE CHARS", "A.B", "A*", "A+B", "A[B]", " LEAD"}) {
        EXPECT_EQ(f_setlabel(v.fs(), bad), FR_INVALID_NAME) << bad;
    }
    ASSERT_EQ(f_setlabel(v.fs(), ""), FR_OK);
    ASSERT_EQ(f_getlabel(v.fs(), label, nullptr), FR_OK);
    EXPECT_STREQ(label, "");
    // An empty label removes the one in the root directory, and the boot sector gets the standard
    // filler text.
    EXPECT_EQ(std::memcmp(v.sector(0) + 43, "NO NAME    ", 11), 0);
    EXPECT_TRUE(v.list("/").empty()) << "the label is no file";
}

TEST_F(FatFiles, time_stamps_come_from_the_clock) {
    ASSERT_EQ(v.put("/stamped", pattern(1, 1)), FR_OK);
    static FILINFO fno;
    ASSERT_EQ(f_stat(v.fs(), "/stamped", &fno), FR_OK);
    // 2024-06-11 10:00:00
    EXPECT_EQ(fno.fdate, ((2024 - 1980) << 9) | (6 << 5) | 11);
    EXPECT_EQ(fno.ftime, (10 << 11) | (0 << 5) | 0);
    FILINFO set{};
    // This is 2010-02-28 23:59:58: the year is 30 after 1980 and 29 steps of two seconds are 58.
    set.fdate = (30 << 9) | (2 << 5) | 28;
    set.ftime = (23 << 11) | (59 << 5) | 29;
    ASSERT_EQ(f_utime(v.fs(), "/stamped", &set), FR_OK);
    ASSERT_EQ(f_stat(v.fs(), "/stamped", &fno), FR_OK);
    EXPECT_EQ(fno.fdate, set.fdate);
    EXPECT_EQ(fno.ftime, set.ftime);
    EXPECT_EQ(f_utime(v.fs(), "/none", &set), FR_NO_FILE);

    static constexpr struct {
        // Date in the upper 16 bits, time in the lower. Second 59 is stored as 29, so the odd
        // second is lost. The year 2000 is a leap year although it divides by 100, which the step
        // from February to March checks.
        uint64_t t;
        uint32_t fat;
    } stamps[] = {
        {946684800, (20u << 25) | (1u << 21) | (1u << 16)},                                  // 2000-01-01
        {951782399, (20u << 25) | (2u << 21) | (28u << 16) | (23u << 11) | (59u << 5) | 29}, // 2000-02-28 23:59:59
        {951868800, (20u << 25) | (3u << 21) | (1u << 16)},                                  // 2000-03-01 (leap day between)
        {0, (1u << 21) | (1u << 16)},                                                        // before 1980: clamped
    };
    for (const auto &s : stamps) {
        EXPECT_EQ(filesystem_fat_time(s.t), s.fat) << s.t;
    }
}

TEST_F(FatFiles, full_volume_gives_short_writes_and_stays_consistent) {
    uint32_t initial = v.free_clusters();
    // More than the whole 128 KiB disk, so the write must run out of space whatever the overhead
    // is.
    auto big = pattern(200000, 9);
    unsigned written = 0;
    ASSERT_EQ(v.put("/big", big, &written), FR_OK);
    EXPECT_EQ(written, initial * 512) << "every free cluster used";
    EXPECT_EQ(v.free_clusters(), 0u);
    // Starts at 1 so that the 0 checked below must have been stored by put.
    unsigned more = 1;
    // Creating the file works on a full volume because its entry goes into the fixed root area.
    // Only its data needs a cluster, and so does the new directory, which is therefore denied.
    ASSERT_EQ(v.put("/more", pattern(10, 1), &more), FR_OK);
    EXPECT_EQ(more, 0u);
    EXPECT_EQ(f_mkdir(v.fs(), "/dir"), FR_DENIED);
    // After a fresh mount the entry's size matches the data that fitted.
    ASSERT_EQ(f_mount(v.fs()), FR_OK);
    std::vector<uint8_t> got;
    ASSERT_EQ(v.get("/big", &got), FR_OK);
    ASSERT_EQ(got.size(), written);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), big.begin()));
    EXPECT_EQ(v.free_clusters(), 0u) << "counted again from the FAT";
    ASSERT_EQ(f_unlink(v.fs(), "/big"), FR_OK);
    ASSERT_EQ(f_unlink(v.fs(), "/more"), FR_OK);
    ASSERT_EQ(f_mount(v.fs()), FR_OK);
    // Both files are gone and the count matches the start, so no cluster was lost on the way
    // through the full disk.
    EXPECT_EQ(v.free_clusters(), initial);
    // A full root directory: FAT12/16 roots do not grow.
    int made = 0;
    // The limit of 600 only keeps the loop finite. Names such as F0 fit one short entry each, so
    // the 512 entries of the root are used up one by one, including those of the deleted files.
    for (; made < 600; ++made) {
        FIL fp;
        FRESULT r = f_open(v.fs(), &fp, ("/F" + std::to_string(made)).c_str(), FA_WRITE | FA_CREATE_NEW);
        if (r != FR_OK) {
            EXPECT_EQ(r, FR_DENIED);
            break;
        }
        ASSERT_EQ(f_close(&fp), FR_OK);
    }
    EXPECT_EQ(made, 512);
}

TEST_F(FatFiles, write_protection_and_disk_failures) {
    ASSERT_EQ(v.put("/f", pattern(2000, 1)), FR_OK);
    // Protected for Python: reads go on, writes are refused before touching the disk.
    fs_user_mount_t *vfs = &v.disk.vfs;
    // Writes are refused only while both settings are on. Clearing the USB one below is enough to
    // let them through again.
    filesystem_set_concurrent_write_protection(vfs, true);
    filesystem_set_writable_by_usb(vfs, true);
    uint32_t writes = v.disk.writes;
    FIL fp;
    EXPECT_EQ(f_open(v.fs(), &fp, "/f", FA_WRITE), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_open(v.fs(), &fp, "/g", FA_WRITE | FA_CREATE_ALWAYS), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_mkdir(v.fs(), "/d"), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_unlink(v.fs(), "/f"), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_rename(v.fs(), "/f", "/g"), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_setlabel(v.fs(), "X"), FR_WRITE_PROTECTED);
    std::vector<uint8_t> got;
    EXPECT_EQ(v.get("/f", &got), FR_OK);
    // The count has not moved since before the refused calls, so none of them wrote a sector
    // before giving up.
    EXPECT_EQ(v.disk.writes, writes);
    filesystem_set_writable_by_usb(vfs, false);
    EXPECT_EQ(v.put("/g", pattern(10, 2)), FR_OK);

    // The disk fails: errors come back, and stay with the file.
    ASSERT_EQ(f_open(v.fs(), &fp, "/f", FA_WRITE | FA_READ), FR_OK);
    // From here the disk refuses each write; -1 further down lifts that again.
    v.disk.writes_left = 0;
    auto data = pattern(1500, 3);
    unsigned bw;
    EXPECT_EQ(f_write(&fp, data.data(), 1500, &bw), FR_DISK_ERR);
    EXPECT_EQ(f_write(&fp, data.data(), 10, &bw), FR_DISK_ERR);
    v.disk.writes_left = -1;
    (void)f_close(&fp);
    // A remount invalidates handles of the previous mount.
    ASSERT_EQ(f_open(v.fs(), &fp, "/g", FA_READ), FR_OK);
    ASSERT_EQ(f_mount(v.fs()), FR_OK);
    uint8_t buf[4];
    unsigned br;
    // The handle was good when it was opened. After the mount its view of the volume may be out of
    // date, so it must be refused even though the file still exists.
    EXPECT_EQ(f_read(&fp, buf, 4, &br), FR_INVALID_OBJECT);
}

// ---- damaged volumes -----------------------------------------------------------

class FatDamage : public Fat {
  protected:
    // A volume with a three-cluster file, a one-cluster file and a directory
    // of many clusters (1-sector clusters make chains long).
    Volume v{128};
    // First clusters of the three entries. The volume was empty and each chain was written without
    // another growing in between, so tests reach the following clusters of a chain by adding 1 or
    // 2.
    uint32_t big_first = 0;
    uint32_t small_first = 0;
    uint32_t dir_first = 0;

    void SetUp() override {
        Fat::SetUp();
        ASSERT_EQ(v.format(FM_ANY | FM_SFD), FR_OK);
        ASSERT_EQ(f_mount(v.fs()), FR_OK);
        ASSERT_EQ(v.put("/big", pattern(1500, 1)), FR_OK);
        ASSERT_EQ(v.put("/small", pattern(100, 2)), FR_OK);
        ASSERT_EQ(f_mkdir(v.fs(), "/dir"), FR_OK);
        // The files are empty and take no clusters themselves. The space in each name forces a
        // long-name part beside the alias, so 40 files and the two dot entries make 82 entries,
        // which fill six clusters of 16.
        for (int i = 0; i < 40; ++i) {
            ASSERT_EQ(v.put(("/dir/file " + std::to_string(i)).c_str(), {}), FR_OK);
        }
        big_first = entry_cluster("BIG        ");
        small_first = entry_cluster("SMALL      ");
        dir_first = entry_cluster("DIR        ");
        // Zero means that the entry was not found or has no data. Stopping here keeps the tests
        // from damaging the wrong FAT entries.
        ASSERT_NE(big_first, 0u);
        ASSERT_NE(small_first, 0u);
        ASSERT_NE(dir_first, 0u);
    }
    void TearDown() override {
        EXPECT_FALSE(v.disk.out_of_range) << "the driver asked for sectors outside the disk";
        Fat::TearDown();
    }

    // Takes the 11-byte stored form of the name, in capitals and padded with spaces. The result
    // points into the image, so writing to it changes the disk directly; it is null if none of the
    // 512 root entries match.
    uint8_t *root_entry(const char *sfn) {
        uint8_t *root = v.sector(v.fs()->dirbase);
        for (int i = 0; i < 512; ++i) {
            if (std::memcmp(root + 32 * i, sfn, 11) == 0) {
                return root + 32 * i;
            }
        }
        return nullptr;
    }
    uint32_t entry_cluster(const char *sfn) {
        uint8_t *e = root_entry(sfn);
        // The first cluster is stored low byte first at bytes 26 and 27.
        return e == nullptr ? 0 : uint32_t(e[26] | (e[27] << 8));
    }
    // Set a FAT12 entry in both FATs.
    void set_fat(uint32_t clst, uint32_t val) {
        for (uint32_t f = 0; f < 2; ++f) {
            uint8_t *fat = v.sector(v.fs()->fatbase + f * v.fs()->fsize);
            // Entries are 12 bits, so two share three bytes and entry n starts at byte n + n / 2.
            // Entries 2 and 3 start at bytes 3 and 4 and share byte 4.
            uint32_t bc = clst + clst / 2;
            if (clst & 1) {
                // An odd entry takes the upper half of its first byte and all of the next. For
                // entry 3 and 0xFF0, byte 4 gets 0 in its upper half and byte 5 becomes 0xFF. The
                // masks keep the neighbour's half, or a second chain would be damaged too.
                fat[bc] = uint8_t((fat[bc] & 0x0F) | (val << 4));
                fat[bc + 1] = uint8_t(val >> 4);
            } else {
                fat[bc] = uint8_t(val);
                fat[bc + 1] = uint8_t((fat[bc + 1] & 0xF0) | ((val >> 8) & 0x0F));
            }
        }
    }
    // Only the result matters here; get already turns a read that ends too soon into FR_INT_ERR.
    FRESULT read_all(const char *path) {
        std::vector<uint8_t> got;
        return v.get(path, &got);
    }
    // Walk the whole tree; the first error, or FR_OK.
    FRESULT walk(const char *path, int depth = 0) {
        // Ends the recursion if damage makes a directory appear below itself. Reaching the limit
        // is not an error in its own right.
        if (depth > 10) {
            return FR_OK;
        }
        FF_DIR dp;
        FRESULT r = f_opendir(v.fs(), &dp, path);
        static FILINFO fno;
        // The entries are collected before any of them is visited, because the static fno is
        // shared by all levels of the recursion and would be overwritten by the first
        // subdirectory.
        std::vector<std::pair<std::string, bool>> children;
        while (r == FR_OK) {
            r = f_readdir(&dp, &fno);
            if (r != FR_OK || fno.fname[0] == 0) {
                break;
            }
            children.emplace_back(fno.fname, fno.fattrib & AM_DIR);
        }
        (void)f_closedir(&dp);
        for (const auto &[name, is_dir] : children) {
            std::string sub = std::string(path) + (std::strcmp(path, "/") == 0 ? "" : "/") + name;
            FRESULT s = is_dir ? walk(sub.c_str(), depth + 1) : read_all(sub.c_str());
            // The walk goes on after an error so that the rest of the tree is tried too, but the
            // first error is the one returned.
            if (r == FR_OK) {
                r = s;
            }
        }
        return r;
    }
};

TEST_F(FatDamage, refused_at_mount) {
    // Runs each kind of damage on a copy of the healthy image, so the cases do not add up and v
    // stays intact. The disk is set up again after the copy because it refers to the buffer.
    auto with = [&](auto damage) {
        Volume w(128);
        w.data = v.data;
        image_disk_init(&w.disk, w.data.data(), uint32_t(w.data.size() / 512));
        damage(w);
        FRESULT r = f_mount(w.fs());
        EXPECT_FALSE(w.disk.out_of_range);
        return r;
    };
    // With no damage the copy mounts, so the refusals below are due to the changed bytes.
    EXPECT_EQ(with([](Volume &) {}), FR_OK);
    struct {
        const char *what;
        // Offsets into the boot sector, where multi-byte fields are stored low byte first. Offset
        // 12 is the upper byte of the sector size, so 4 makes it 0x0400 = 1024. Offset 20 is the
        // upper byte of the sector count, so 0x10 turns 256 into 4096.
        unsigned offset;
        uint8_t value;
    } bytes[] = {
        {"bytes per sector 1024", 12, 4},  {"zero sectors per cluster", 13, 0}, {"3 sectors per cluster", 13, 3},
        {"no reserved sectors", 14, 0},    {"three FATs", 16, 3},               {"no root entries", 18, 0},
        {"FAT of 0 sectors", 22, 0},       {"no jump instruction", 0, 0},       {"total past the disk", 20, 0x10},
    };
    for (const auto &b : bytes) {
        FRESULT r = with([&](Volume &w) {
            w.data[b.offset] = b.value;
            if (b.offset == 0) {
                w.data[510] = 0;  // and no boot-record signature either
            }
        });
        EXPECT_EQ(r, FR_NO_FILESYSTEM) << b.what;
    }
    // Truncated: the disk holds fewer sectors than the volume claims.
    Volume cut(64);
    std::memcpy(cut.data.data(), v.data.data(), cut.data.size());
    EXPECT_EQ(f_mount(cut.fs()), FR_NO_FILESYSTEM);
    EXPECT_FALSE(cut.disk.out_of_range);
    // Empty, and blank.
    Volume blank(128);
    EXPECT_EQ(f_mount(blank.fs()), FR_NO_FILESYSTEM);
    uint8_t none[1];
    image_disk_t empty;
    // A disk of zero sectors: even reading the boot sector would be outside it, so the driver has
    // to give up first.
    image_disk_init(&empty, none, 0);
    EXPECT_EQ(f_mount(image_disk_fs(&empty)), FR_NO_FILESYSTEM);
    EXPECT_FALSE(empty.out_of_range);
    // A partition entry pointing past the disk.
    Volume part(128);
    // The first partition entry is at byte 446, with its first sector stored low byte first from
    // byte 8 and its length from byte 12. 0x1000 is 4096, far past the 256 sectors of this disk.
    part.data[446 + 8] = 0x00;
    part.data[446 + 9] = 0x10;  // first sector 4096
    part.data[446 + 12] = 1;
    part.data[510] = 0x55;
    part.data[511] = 0xAA;
    image_disk_init(&part.disk, part.data.data(), 256, 1);
    EXPECT_EQ(f_mount(part.fs()), FR_NO_FILESYSTEM);
    EXPECT_FALSE(part.disk.out_of_range);
}

TEST_F(FatDamage, chain_loops_end) {
    // The file's last cluster leads back to its first: reads stop at the
    // file's size, freeing stops where the loop meets freed clusters.
    set_fat(big_first + 2, big_first);
    ASSERT_EQ(f_mount(v.fs()), FR_OK);
    EXPECT_EQ(read_all("/big"), FR_OK);
    EXPECT_EQ(f_unlink(v.fs(), "/big"), FR_OK);
    // A loop in a directory's chain is found, not followed forever.
    set_fat(dir_first + 1, dir_first);
    ASSERT_EQ(f_mount(v.fs()), FR_OK);
    EXPECT_EQ(walk("/"), FR_INT_ERR);
    FIL fp;
    // Looking for a name that is not there has to search to the end of the directory, and so does
    // creating a new one. Both therefore run into the loop.
    EXPECT_EQ(f_open(v.fs(), &fp, "/dir/not there", FA_READ), FR_INT_ERR);
    EXPECT_EQ(f_open(v.fs(), &fp, "/dir/new", FA_WRITE | FA_CREATE_NEW), FR_INT_ERR);
    // A cluster that links to itself.
    set_fat(dir_first, dir_first);
    ASSERT_EQ(f_mount(v.fs()), FR_OK);
    EXPECT_EQ(walk("/"), FR_INT_ERR);
    uint32_t n;
    // Counting looks at FAT entries one by one and follows no chain, so loops do not matter to it.
    EXPECT_EQ(f_getfree(v.fs(), &n), FR_OK);
}

TEST_F(FatDamage, cross_linked_clusters) {
    // "small" shares big's second cluster: both read, both delete.
    uint8_t *e = root_entry("SMALL      ");
    // The 100 bytes of the small file fit into that one cluster, so the walk does not depend on
    // what follows it.
    e[26] = uint8_t(big_first + 1);
    e[27] = uint8_t((big_first + 1) >> 8);
    ASSERT_EQ(f_mount(v.fs()), FR_OK);
    EXPECT_EQ(walk("/"), FR_OK);
    EXPECT_EQ(f_unlink(v.fs(), "/big"), FR_OK);
    // Its first cluster was already freed together with the big file, and meeting a free cluster
    // must not make the removal fail.
    EXPECT_EQ(f_unlink(v.fs(), "/small"), FR_OK);
    // New data written over the released clusters must come back unchanged, which it would not if
    // one cluster had been handed out twice.
    EXPECT_EQ(v.put("/after", pattern(3000, 4)), FR_OK);
    std::vector<uint8_t> got;
    ASSERT_EQ(v.get("/after", &got), FR_OK);
    EXPECT_EQ(got, pattern(3000, 4));
}

TEST_F(FatDamage, out_of_range_clusters) {
    // A chain that leaves the volume midway.
    set_fat(big_first + 1, 0xFF0);
    ASSERT_EQ(f_mount(v.fs()), FR_OK);
    EXPECT_EQ(read_all("/big"), FR_INT_ERR);
    // ... or runs into a free cluster, or ends too soon for the file's size.
    set_fat(big_first + 1, 0);
    EXPECT_EQ(read_all("/big"), FR_INT_ERR);
    set_fat(big_first + 1, 0xFFF);
    EXPECT_EQ(read_all("/big"), FR_INT_ERR);
    FIL fp;
    // Opening checks only the start of the chain, which is still good. The seek to 1400 needs the
    // third cluster and finds the end after 1024 bytes.
    ASSERT_EQ(f_open(v.fs(), &fp, "/big", FA_READ), FR_OK);
    EXPECT_EQ(f_lseek(&fp, 1400), FR_INT_ERR);
    (void)f_close(&fp);
    // Entries whose first cluster is not on the volume.
    for (uint32_t bad : {1u, 0xFF0u, 0xFFFFu}) {
        uint8_t *e = root_entry("SMALL      ");
        e[26] = uint8_t(bad);
        e[27] = uint8_t(bad >> 8);
        ASSERT_EQ(f_mount(v.fs()), FR_OK);
        EXPECT_EQ(f_open(v.fs(), &fp, "/small", FA_READ), FR_INT_ERR) << bad;
        // The removal must fail without touching the entry, which the next round looks up again.
        EXPECT_EQ(f_unlink(v.fs(), "/small"), FR_INT_ERR) << bad;
        uint8_t *d = root_entry("DIR        ");
        d[26] = uint8_t(bad);
        d[27] = uint8_t(bad >> 8);
        ASSERT_EQ(f_mount(v.fs()), FR_OK);
        FF_DIR dp;
        EXPECT_EQ(f_opendir(v.fs(), &dp, "/dir"), FR_INT_ERR) << bad;
        EXPECT_EQ(f_stat(v.fs(), "/dir/file 1", nullptr), FR_INT_ERR) << bad;
    }
}

TEST_F(FatDamage, impossible_sizes) {
    uint8_t *e = root_entry("SMALL      ");
    FIL fp;
    // The size is at bytes 28 to 31 of the entry. The second value is one byte more than the 221
    // clusters can hold, so it tests the limit exactly.
    for (uint32_t size : {0xFFFFFFFFu, 221u * 512 + 1}) {
        std::memcpy(e + 28, &size, 4);
        ASSERT_EQ(f_mount(v.fs()), FR_OK);
        EXPECT_EQ(f_open(v.fs(), &fp, "/small", FA_READ), FR_INT_ERR) << size;
    }
    // Larger than its chain but not than the volume: the read finds the end.
    uint32_t size = 5000;
    std::memcpy(e + 28, &size, 4);
    ASSERT_EQ(f_mount(v.fs()), FR_OK);
    EXPECT_EQ(read_all("/small"), FR_INT_ERR);
    // Data without a first cluster.
    e[26] = e[27] = 0;
    ASSERT_EQ(f_mount(v.fs()), FR_OK);
    EXPECT_EQ(f_open(v.fs(), &fp, "/small", FA_READ), FR_INT_ERR);
    // A size in a directory entry is ignored: directories end at their chain.
    uint8_t *d = root_entry("DIR        ");
    size = 0x7FFFFFFF;
    std::memcpy(d + 28, &size, 4);
    ASSERT_EQ(f_mount(v.fs()), FR_OK);
    // All 40 files are still listed, so the false size neither cut the directory short nor led the
    // driver past its end.
    EXPECT_EQ(v.list("/dir").size(), 40u);
}

}  // namespace
