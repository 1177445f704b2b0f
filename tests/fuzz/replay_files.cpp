// The file walk of the replay programs (see replay_files.h).
#include "replay_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Replays the named files and directories through a caller's callback and tallies the results.
// replay_paths sets the options and one shared input buffer before the walk, run_path recurses
// into directories, and run_file loads a file and passes it to the callback. A path that cannot be
// opened or found counts as failed and the walk goes on.
const replay_options_t *opt;
uint8_t *input;
unsigned passed;
unsigned failed;

void run_file(const char *path) {
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr) {
        std::fprintf(stderr, "%s: cannot open\n", path);
        ++failed;
        return;
    }
    // Asks for one byte past the limit, which the buffer has room for: with a limit of 100, a file
    // of 100 bytes runs and a read of 101 shows it is too large.
    size_t len = std::fread(input, 1, opt->limit + 1, f);
    std::fclose(f);
    if (len > opt->limit) {
        std::fprintf(stderr, "%s: larger than %zu bytes\n", path, opt->limit);
        ++failed;
        return;
    }
    const char *base = std::strrchr(path, '/');
    base = base == nullptr ? path : base + 1;
    ++(opt->one(path, base, input, len) ? passed : failed);
}

int compare_names(const void *a, const void *b) {
    return std::strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

// Applies to directory entries only; a file named on the command line runs whatever its name. The
// dot test also drops "." and "..", which would otherwise make run_path recurse without end.
bool left_out(const char *name) {
    return name[0] == '.' || std::strcmp(name, "README.md") == 0 || (opt->skip != nullptr && opt->skip(name));
}

void run_path(const char *path) {
    struct stat st;
    if (stat(path, &st) != 0) {
        std::fprintf(stderr, "%s: not found\n", path);
        ++failed;
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        run_file(path);
        return;
    }
    DIR *dir = opendir(path);
    if (dir == nullptr) {
        std::fprintf(stderr, "%s: cannot read\n", path);
        ++failed;
        return;
    }
    size_t n = 0;
    size_t alloc = 64;
    char **names = static_cast<char **>(std::malloc(alloc * sizeof(char *)));
    // Collects the names and closes the directory before running them, so no directory stays open
    // during the recursion.
    while (dirent *e = readdir(dir)) {
        if (left_out(e->d_name)) {
            continue;
        }
        if (n == alloc) {
            alloc *= 2;
            names = static_cast<char **>(std::realloc(names, alloc * sizeof(char *)));
        }
        size_t len = std::strlen(path) + 1 + std::strlen(e->d_name) + 1;
        names[n] = static_cast<char *>(std::malloc(len));
        std::snprintf(names[n], len, "%s/%s", path, e->d_name);
        ++n;
    }
    closedir(dir);
    std::qsort(names, n, sizeof(char *), compare_names);
    for (size_t i = 0; i < n; ++i) {
        run_path(names[i]);
        std::free(names[i]);
    }
    std::free(names);
}

}  // namespace

int replay_paths(const replay_options_t &options, int argc, char **argv, int first) {
    if (first >= argc) {
        std::fprintf(stderr, "usage: %s [options] FILE_OR_DIR...\n", argc > 0 ? argv[0] : "replay");
        return 2;
    }
    opt = &options;
    input = static_cast<uint8_t *>(std::malloc(options.limit + 1));
    for (int i = first; i < argc; ++i) {
        run_path(argv[i]);
    }
    std::free(input);
    std::printf("%u passed, %u failed\n", passed, failed);
    // An empty run is a failure too: a directory without inputs gives exit status 1.
    return failed == 0 && passed > 0 ? 0 : 1;
}
