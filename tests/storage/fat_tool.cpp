// fat_tool: runs FAT driver operations on a disk image from the command line,
// so that other FAT implementations can check what the driver writes and
// the driver can read what they write.
//
//   fat_tool IMG CMD ARGS...          one command on a raw image (no partition table needed)
//   fat_tool IMG -                    commands from standard input, one per line,
//                                     arguments separated by tabs; prints "ok ..." or "err N"
//   fat_tool --flash IMG CMD ARGS...  the same on the internal drive, IMG being its
//                                     128 KiB flash region (through the flash block device)
//
// Commands: mkfs any|fat|fat32 [AU_BYTES [mbr]], init (flash: bring up the drive),
// ls PATH, tree, cat PATH, get PATH HOSTFILE, put PATH HOSTFILE,
// write PATH OFFSET HOSTFILE, truncate PATH SIZE, fill PATH BYTES, mkdir PATH,
// rm PATH, mv OLD NEW, stat PATH, label [TEXT], free, cd PATH, pwd,
// export HOSTDIR, stats (flash counters), bench (flash wear and speed).
// Exit status: 0 when every command succeeded, 2 when one failed, 1 for usage.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "extmod/fat/fat.h"
#include "flash_host.h"
#include "image_disk.h"
#include "supervisor/filesystem.h"
#include "supervisor/flash.h"

namespace {

// Runs FAT driver commands on one volume, reached through vol, and reports each result by name or
// number. main sets vol up over an image loaded into memory or over the flash region, then passes
// run the command words from the arguments or from lines cut by split_tabs. Files cross between
// host and volume whole, in vectors: read_host and write_host serve the host side, read_file and
// write_file the volume side. Changes to a raw image stay in memory until main writes it back at
// the end, while flash mode ends with a flush and a close.
const char *result_name(FRESULT r) {
    static const char *const names[] = {
        "FR_OK", "FR_DISK_ERR", "FR_INT_ERR", "FR_NOT_READY", "FR_NO_FILE", "FR_NO_PATH", "FR_INVALID_NAME",
        "FR_DENIED", "FR_EXIST", "FR_INVALID_OBJECT", "FR_WRITE_PROTECTED", "FR_INVALID_DRIVE",
        "FR_NOT_ENABLED", "FR_NO_FILESYSTEM", "FR_MKFS_ABORTED", "FR_TIMEOUT", "FR_LOCKED",
        "FR_NOT_ENOUGH_CORE", "FR_TOO_MANY_OPEN_FILES", "FR_INVALID_PARAMETER"};
    return r < sizeof names / sizeof names[0] ? names[r] : "?";
}

bool flash_mode;
// Must be set before run is called. It points into the mounted drive, the scratch mount or disk,
// and "init" moves it to the drive.
FATFS *vol;
image_disk_t disk;
// Backs disk, which keeps a raw pointer to these bytes, so the vector must not be resized once
// image_disk_init has run.
std::vector<uint8_t> image;
bool batch;

bool read_host(const char *path, std::vector<uint8_t> *out) {
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr) {
        return false;
    }
    out->clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        out->insert(out->end(), buf, buf + n);
    }
    std::fclose(f);
    return true;
}

bool write_host(const char *path, const std::vector<uint8_t> &data) {
    FILE *f = std::fopen(path, "wb");
    if (f == nullptr) {
        return false;
    }
    // An empty vector may have a null data pointer, so the write is skipped and an empty file
    // still counts as written.
    bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // fclose comes first in the expression so that the file is closed after a failed write as
    // well; its result also covers buffered data that could not be written out.
    return std::fclose(f) == 0 && ok;
}

FRESULT read_file(const std::string &path, std::vector<uint8_t> *out) {
    FIL fp;
    FRESULT r = f_open(vol, &fp, path.c_str(), FA_READ);
    if (r != FR_OK) {
        return r;
    }
    out->clear();
    uint8_t buf[4096];
    for (;;) {
        unsigned got;
        r = f_read(&fp, buf, sizeof buf, &got);
        if (r != FR_OK) {
            (void)f_close(&fp);
            return r;
        }
        out->insert(out->end(), buf, buf + got);
        // A short read marks the end of the file. 5000 bytes arrive as 4096 and 904; exactly 4096
        // bytes need a second read that returns 0.
        if (got < sizeof buf) {
            break;
        }
    }
    return f_close(&fp);
}

// Write data at offset; *written is what fitted.
FRESULT write_file(const std::string &path, uint8_t mode, uint64_t offset, const std::vector<uint8_t> &data, unsigned *written) {
    FIL fp;
    *written = 0;
    FRESULT r = f_open(vol, &fp, path.c_str(), mode);
    if (r != FR_OK) {
        return r;
    }
    r = f_lseek(&fp, offset);
    // The seek can return FR_OK and still stop short of the offset when the volume is full.
    // Checking the position keeps the data from landing in the wrong place; *written then stays 0.
    if (r == FR_OK && f_tell(&fp) == offset && !data.empty()) {
        r = f_write(&fp, data.data(), unsigned(data.size()), written);
    }
    // Closes after a failed seek or write too. The earlier error wins over the one from closing.
    FRESULT c = f_close(&fp);
    return r != FR_OK ? r : c;
}

// Goes through a directory depth first, either printing its entries or copying them to host_dir,
// which must already exist. dir carries no trailing slash: the root is "", so its children become
// "/name", and "/" is used only to open it.
FRESULT walk(const std::string &dir, bool to_host, const std::string &host_dir) {
    FF_DIR dp;
    FRESULT r = f_opendir(vol, &dp, dir.empty() ? "/" : dir.c_str());
    if (r != FR_OK) {
        return r;
    }
    // One record serves every level of the recursion. That works because the entries are copied to
    // children, and the directory is closed, before the walk goes deeper.
    static FILINFO fno;
    std::vector<std::pair<std::string, bool>> children;
    for (;;) {
        r = f_readdir(&dp, &fno);
        // An empty name marks the end of the directory; r is then FR_OK, which the check after the
        // loop tells apart from a read error.
        if (r != FR_OK || fno.fname[0] == 0) {
            break;
        }
        children.emplace_back(fno.fname, (fno.fattrib & AM_DIR) != 0);
        if (!to_host) {
            if (fno.fattrib & AM_DIR) {
                std::printf("%s/%s/\n", dir.c_str(), fno.fname);
            } else {
                std::printf("%s/%s\t%llu\n", dir.c_str(), fno.fname, static_cast<unsigned long long>(fno.fsize));
            }
        }
    }
    (void)f_closedir(&dp);
    if (r != FR_OK) {
        return r;
    }
    for (const auto &[name, is_dir] : children) {
        std::string sub = dir + "/" + name;
        std::string host = host_dir + "/" + name;
        if (is_dir) {
            if (to_host) {
                // A host directory that already exists is reused, so an export can go over an
                // earlier one.
                mkdir(host.c_str(), 0755);
            }
            r = walk(sub, to_host, host);
        } else if (to_host) {
            std::vector<uint8_t> data;
            r = read_file(sub, &data);
            if (r == FR_OK && !write_host(host.c_str(), data)) {
                std::fprintf(stderr, "cannot write %s\n", host.c_str());
                // A host-side failure borrows a driver code; the message on stderr tells it from a
                // real disk error of the volume.
                return FR_DISK_ERR;
            }
        }
        if (r != FR_OK) {
            return r;
        }
    }
    return FR_OK;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Wear of saving files on the drive, and the block device's speed.
void bench() {
    if (filesystem_lumaro() == nullptr) {
        std::printf("no drive: run init first\n");
        return;
    }
    static const struct {
        const char *what;
        size_t bytes;
    } saves[] = {{"small file save (100 B)", 100}, {"1 KiB file save", 1024}, {"64 KiB file save", 65536}};
    for (const auto &s : saves) {
        std::vector<uint8_t> data(s.bytes);
        for (size_t i = 0; i < data.size(); ++i) {
            // The pattern wraps at 256: index 36 gives 255 and index 37 gives 262, stored as 6.
            data[i] = uint8_t(i * 7 + 3);
        }
        (void)f_unlink(vol, "/bench.bin");
        // Reset after the unlink, so that the cost of removing the old file is not counted as part
        // of the save.
        flash_host_reset_stats();
        unsigned written;
        FRESULT r = write_file("/bench.bin", FA_WRITE | FA_CREATE_ALWAYS, 0, data, &written);
        // The pointer is kept and read again after the second save, so it has to refer to the live
        // counters and not to a snapshot.
        const flash_host_stats_t *st = flash_host_stats();
        // Pages per KiB is scaled by the file size: one erased page for the 100-byte file shows as
        // 10.24, for the 1 KiB file as 1.00.
        std::printf("%-26s %s: %u pages erased, %llu bytes programmed, %.2f pages erased per KiB written\n", s.what,
                    result_name(r), st->pages_erased, static_cast<unsigned long long>(st->bytes_programmed),
                    double(st->pages_erased) / (double(s.bytes) / 1024.0));
        // Saving the same file again, as an editor does.
        flash_host_reset_stats();
        // FA_CREATE_ALWAYS empties the existing file first, so this measures a replacement with
        // the same contents, including the release of the old clusters.
        r = write_file("/bench.bin", FA_WRITE | FA_CREATE_ALWAYS, 0, data, &written);
        std::printf("%-26s %s: %u pages erased when overwritten (%.2f per KiB)\n", "", result_name(r), st->pages_erased,
                    double(st->pages_erased) / (double(s.bytes) / 1024.0));
    }
    (void)f_unlink(vol, "/bench.bin");

    fs_user_mount_t *drive = filesystem_lumaro();
    // Holds blocks 0 to 256, with block n at byte 512 * n. The write tests below put back what the
    // read test loaded, so they leave the drive's contents as they were; the read must therefore
    // come first.
    static uint8_t blocks[257 * 512];
    const int rounds = 200;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        if (ov_vfs_blockdev_read(&drive->blockdev, 0, 257, blocks) != 0) {
            std::printf("read failed\n");
            return;
        }
    }
    double rs = seconds_since(t0);
    // Megabytes here are 10^6 bytes: 200 rounds of 131584 bytes in one second print as 26.3 MB/s.
    std::printf("block device read:  %.1f MB/s (%d x 257 blocks)\n", rounds * 257.0 * 512 / rs / 1e6, rounds);
    const int wrounds = 20;
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < wrounds; ++i) {
        // Starts at block 1, hence the buffer offset of 512; both must move together or the blocks
        // would be written back shifted.
        if (ov_vfs_blockdev_write(&drive->blockdev, 1, 256, blocks + 512) != 0) {
            std::printf("write failed\n");
            return;
        }
    }
    double ws = seconds_since(t0);
    std::printf("block device write: %.1f MB/s whole-page writes (%d x 256 blocks)\n", wrounds * 256.0 * 512 / ws / 1e6, wrounds);
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 256; ++i) {
        // The same 256 blocks, one per call, to compare with the whole-page figure. The last pass
        // writes block 256 from byte 131072.
        if (ov_vfs_blockdev_write(&drive->blockdev, uint32_t(1 + i), 1, blocks + 512 * (1 + i)) != 0) {
            std::printf("write failed\n");
            return;
        }
    }
    ws = seconds_since(t0);
    std::printf("block device write: %.2f MB/s single-block writes (256 x 1 block, a page rewrite each)\n", 256.0 * 512 / ws / 1e6);
}

// Run one command; prints its output. Returns its result.
FRESULT run(const std::vector<std::string> &a) {
    // Needs at least one word. split_tabs returns one even for a line without tabs, and main
    // checks that a command is present.
    const std::string &cmd = a[0];
    // A missing argument reads as an empty string, which the number parsers turn into 0: "truncate
    // PATH" without a size cuts the file to nothing. The pointer lives only as long as a.
    auto arg = [&](size_t i) -> const char * { return i < a.size() ? a[i].c_str() : ""; };
    if (cmd == "init") {
        if (!flash_mode) {
            return FR_INVALID_PARAMETER;
        }
        if (!filesystem_init(true, false)) {
            return FR_NO_FILESYSTEM;
        }
        // Needed because main may have left vol on the scratch mount when there was no drive to
        // mount.
        vol = &filesystem_lumaro()->fatfs;
        return FR_OK;
    }
    if (cmd == "mkfs") {
        // Any word other than "fat32" or "fat", a missing one included, selects FM_ANY.
        uint8_t opt = std::strcmp(arg(1), "fat32") == 0 ? FM_FAT32 : std::strcmp(arg(1), "fat") == 0 ? FM_FAT : FM_ANY;
        // FM_SFD formats without a partition table. "mbr" counts only as the fourth word, so the
        // allocation unit has to be given before it, as in "mkfs fat 4096 mbr".
        if (!(a.size() > 3 && a[3] == "mbr")) {
            opt |= FM_SFD;
        }
        static uint8_t work[512];
        return f_mkfs(vol, opt, uint32_t(std::strtoul(arg(2), nullptr, 0)), work, sizeof work);
    }
    // In raw image mode this command and "bench" fall through to the unknown-command error, as
    // there are no flash counters or drive to read.
    if (flash_mode && cmd == "stats") {
        const flash_host_stats_t *st = flash_host_stats();
        std::printf("pages_erased %u bytes_programmed %llu program_conflicts %u\n", st->pages_erased,
                    static_cast<unsigned long long>(st->bytes_programmed), st->program_conflicts);
        return FR_OK;
    }
    if (flash_mode && cmd == "bench") {
        bench();
        return FR_OK;
    }
    if (cmd == "ls") {
        FF_DIR dp;
        // Without an argument the empty path stands for the current directory set by "cd", unlike
        // "tree" and "export", which start at the root.
        FRESULT r = f_opendir(vol, &dp, a.size() > 1 ? arg(1) : "");
        static FILINFO fno;
        while (r == FR_OK) {
            r = f_readdir(&dp, &fno);
            if (r != FR_OK || fno.fname[0] == 0) {
                break;
            }
            std::printf("%c\t%llu\t%s\t%s\n", (fno.fattrib & AM_DIR) ? 'D' : 'F', static_cast<unsigned long long>(fno.fsize),
                        fno.fname, fno.altname);
        }
        if (r == FR_OK) {
            r = f_closedir(&dp);
        }
        return r;
    }
    if (cmd == "tree") {
        return walk("", false, "");
    }
    if (cmd == "export") {
        // walk creates only the subdirectories, so the top host directory has to be made here.
        mkdir(arg(1), 0755);
        return walk("", true, arg(1));
    }
    if (cmd == "cat" || cmd == "get") {
        std::vector<uint8_t> data;
        // The whole file is read before any output, so a read error leaves the host file of "get"
        // untouched and prints no partial contents for "cat".
        FRESULT r = read_file(arg(1), &data);
        if (r != FR_OK) {
            return r;
        }
        if (cmd == "cat") {
            if (!data.empty()) {
                // The bytes go out as they are, with no newline added: in batch mode a file
                // holding "abc" gives "abcok".
                std::fwrite(data.data(), 1, data.size(), stdout);
            }
        } else if (!write_host(arg(2), data)) {
            return FR_DISK_ERR;
        }
        return FR_OK;
    }
    if (cmd == "put" || cmd == "write") {
        std::vector<uint8_t> data;
        const char *host = cmd == "put" ? arg(2) : arg(3);
        // Read before the volume is touched; a missing host file must not empty or create the
        // target.
        if (!read_host(host, &data)) {
            std::fprintf(stderr, "cannot read %s\n", host);
            return FR_INVALID_PARAMETER;
        }
        unsigned written;
        // "put" replaces the file, while "write" keeps what lies outside the written range: 100
        // bytes at offset 512 of a 4096-byte file change bytes 512 to 611 and leave the size
        // alone.
        FRESULT r = cmd == "put" ? write_file(arg(1), FA_WRITE | FA_CREATE_ALWAYS, 0, data, &written)
                                 : write_file(arg(1), FA_WRITE | FA_OPEN_ALWAYS, std::strtoull(arg(2), nullptr, 0), data, &written);
        if (r == FR_OK) {
            // The count can be smaller than the host file with FR_OK, which is how a full volume
            // shows.
            std::printf("%u\n", written);
        }
        return r;
    }
    if (cmd == "truncate") {
        FIL fp;
        FRESULT r = f_open(vol, &fp, arg(1), FA_WRITE);
        if (r != FR_OK) {
            return r;
        }
        // f_truncate cuts at the file position, so the seek sets the new size. A seek past the end
        // of a file open for writing extends it, so this command can also grow a file.
        r = f_lseek(&fp, std::strtoull(arg(2), nullptr, 0));
        if (r == FR_OK) {
            r = f_truncate(&fp);
        }
        if (r == FR_OK) {
            std::printf("%llu\n", static_cast<unsigned long long>(f_size(&fp)));
        }
        FRESULT c = f_close(&fp);
        return r != FR_OK ? r : c;
    }
    if (cmd == "fill") {
        FIL fp;
        FRESULT r = f_open(vol, &fp, arg(1), FA_WRITE | FA_CREATE_ALWAYS);
        if (r != FR_OK) {
            return r;
        }
        uint64_t want = std::strtoull(arg(2), nullptr, 0);
        uint64_t total = 0;
        uint8_t buf[1000];
        while (r == FR_OK && total < want) {
            for (unsigned i = 0; i < sizeof buf; ++i) {
                // Each byte depends only on its offset in the file, not on the chunk: offset 1000
                // holds 13000 mod 256, which is 200. A reader can check any part on its own.
                buf[i] = uint8_t((total + i) * 13);
            }
            // Limits the last chunk: 2500 bytes go out as 1000, 1000 and 500.
            unsigned n = want - total < sizeof buf ? unsigned(want - total) : unsigned(sizeof buf);
            unsigned done;
            r = f_write(&fp, buf, n, &done);
            total += done;
            // A full volume gives a short write with FR_OK. Without this break, total would stop
            // growing and the loop would never end; the count printed below is what fitted.
            if (done < n) {
                break;
            }
        }
        FRESULT c = f_close(&fp);
        if (r == FR_OK && c == FR_OK) {
            std::printf("%llu\n", static_cast<unsigned long long>(total));
        }
        return r != FR_OK ? r : c;
    }
    if (cmd == "mkdir") {
        return f_mkdir(vol, arg(1));
    }
    if (cmd == "rm") {
        return f_unlink(vol, arg(1));
    }
    if (cmd == "mv") {
        return f_rename(vol, arg(1), arg(2));
    }
    if (cmd == "cd") {
        return f_chdir(vol, arg(1));
    }
    if (cmd == "pwd") {
        char buf[256];
        FRESULT r = f_getcwd(vol, buf, sizeof buf);
        if (r == FR_OK) {
            std::printf("%s\n", buf);
        }
        return r;
    }
    if (cmd == "stat") {
        static FILINFO fno;
        FRESULT r = f_stat(vol, arg(1), &fno);
        if (r == FR_OK) {
            // Unpacks the FAT date and time words: the year counts from 1980 and seconds are
            // stored in units of two. An ftime of 0x6C50 gives 13, 34 and 16, printed as 13:34:32.
            std::printf("%c %llu %04u-%02u-%02u %02u:%02u:%02u 0x%02x %s\n", (fno.fattrib & AM_DIR) ? 'D' : 'F',
                        static_cast<unsigned long long>(fno.fsize), 1980u + (fno.fdate >> 9), (fno.fdate >> 5) & 15u,
                        fno.fdate & 31u, fno.ftime >> 11, (fno.ftime >> 5) & 63u, (fno.ftime & 31u) * 2, fno.fattrib, fno.altname);
        }
        return r;
    }
    if (cmd == "label") {
        // An argument that is present but empty still sets the label: in batch mode "label"
        // followed by a tab passes empty text, while "label" alone prints the current one.
        if (a.size() > 1) {
            return f_setlabel(vol, arg(1));
        }
        char label[FF_LABEL_BYTES];
        uint32_t vsn;
        FRESULT r = f_getlabel(vol, label, &vsn);
        if (r == FR_OK) {
            std::printf("%s\n", label);
        }
        return r;
    }
    if (cmd == "free") {
        uint32_t n;
        FRESULT r = f_getfree(vol, &n);
        if (r == FR_OK) {
            const char *type = vol->fs_type == FS_FAT12 ? "FAT12" : vol->fs_type == FS_FAT16 ? "FAT16" : "FAT32";
            // n_fatent counts the two reserved entries at the start of the FAT as well, so 2849
            // entries mean 2847 clusters. The volume's fields are read only after f_getfree has
            // succeeded.
            std::printf("%u free of %u clusters of %u sectors, %s\n", n, vol->n_fatent - 2, vol->csize, type);
        }
        return r;
    }
    std::fprintf(stderr, "unknown command %s\n", cmd.c_str());
    return FR_INVALID_PARAMETER;
}

// Keeps empty fields and spaces, so paths may contain spaces: "mv", tab, "a b", tab, "c" gives
// three words. Two tabs in a row give an empty word between them.
std::vector<std::string> split_tabs(const std::string &line) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) {
            return out;
        }
        start = tab + 1;
    }
}

}  // namespace

int main(int argc, char **argv) {
    int i = 1;
    if (i < argc && std::strcmp(argv[i], "--flash") == 0) {
        flash_mode = true;
        ++i;
    }
    // Needs both an image and a command; "-" counts as the command.
    if (argc - i < 2) {
        std::fprintf(stderr, "usage: fat_tool [--flash] IMG CMD ARGS... | fat_tool [--flash] IMG -\n");
        return 1;
    }
    const char *img = argv[i++];
    // Time stamps from the host's clock.
    filesystem_set_clock([]() -> uint64_t { return uint64_t(time(nullptr)); });
    // Mixing in the process id lets two runs started within the same second pass different values.
    filesystem_set_serial_source(nullptr, uint32_t(time(nullptr)) ^ uint32_t(getpid()));
    if (flash_mode) {
        if (!flash_host_open(img)) {
            std::fprintf(stderr, "cannot open %s\n", img);
            return 1;
        }
        // Mount what is there; "init" creates the drive when missing.
        if (filesystem_init(false, false)) {
            vol = &filesystem_lumaro()->fatfs;
        } else {
            // Static because vol points into it for the rest of the run. It gives commands such as
            // "mkfs" a volume over the flash when nothing there could be mounted.
            static fs_user_mount_t scratch;
            supervisor_flash_init_vfs(&scratch);
            vol = &scratch.fatfs;
        }
    } else {
        if (!read_host(img, &image) || image.size() < 512) {
            std::fprintf(stderr, "cannot read %s\n", img);
            return 1;
        }
        // Only whole sectors belong to the disk: a 1000-byte image has one, and its last 488 bytes
        // are written back unchanged.
        image_disk_init(&disk, image.data(), uint32_t(image.size() / 512));
        vol = image_disk_fs(&disk);
    }
    int status = 0;
    if (std::strcmp(argv[i], "-") == 0) {
        batch = true;
        char line[4096];
        while (std::fgets(line, sizeof line, stdin) != nullptr) {
            std::string s(line);
            // Strips a carriage return as well, so input with CRLF line ends works. A line left
            // empty gets no reply, which a program that pairs commands with replies has to allow
            // for.
            while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
                s.pop_back();
            }
            if (s.empty()) {
                continue;
            }
            FRESULT r = run(split_tabs(s));
            if (r == FR_OK) {
                std::printf("ok\n");
            } else {
                std::printf("err %d\n", int(r));
            }
            // Output to a pipe is buffered, so without the flush a program that waits for each
            // reply before sending the next command would hang.
            std::fflush(stdout);
        }
    } else {
        std::vector<std::string> a(argv + i, argv + argc);
        FRESULT r = run(a);
        if (r != FR_OK) {
            std::fprintf(stderr, "%s: %s\n", a[0].c_str(), result_name(r));
            status = 2;
        }
    }
    // The flush must come before the close so that pending drive data reaches the flash region. A
    // raw image is written back only if a sector was written, even after a failed command, so
    // commands that only read leave the host file alone.
    if (flash_mode) {
        filesystem_flush();
        flash_host_close();
    } else if (disk.writes > 0 && !write_host(img, image)) {
        std::fprintf(stderr, "cannot write %s\n", img);
        return 1;
    }
    return status;
}
