// replay_files: the file walk shared by the replay programs, which run saved
// fuzz inputs (seeds and regression inputs) through a fuzzer's entry without
// the fuzzing engine, so that the normal and the sanitizer builds replay them
// under CTest.
#pragma once

#include <cstddef>
#include <cstdint>

struct replay_options_t {
    // Inputs larger than this are not what the fuzzer makes: they fail.
    size_t limit;
    // Runs one input; true when it gave what its name asks for (an input
    // that only has to come back at all returns true).
    bool (*one)(const char *path, const char *base, const uint8_t *data, size_t len);
    // Files in a directory left out besides dot files and README.md (null: none).
    bool (*skip)(const char *base);
};

// Runs argv[first..argc-1]: files as they are, directories as their files
// and subdirectories in name order (so that a failing run is repeatable).
// Prints "N passed, N failed" and returns the exit status: 0 when something
// ran and nothing failed.
int replay_paths(const replay_options_t &options, int argc, char **argv, int first);
