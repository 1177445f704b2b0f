// The supervisor module's operations: the wrapping counter and the
// next-code configuration.
#include "shared-module/supervisor/__init__.h"

#include <cstring>

#include "supervisor/port_heap.h"
#include "supervisor/run_state.h"
#include "supervisor/tick.h"

// Derives the wrapping tick value from the 64-bit tick count, and replaces the stored next-code
// configuration with one block from the port heap. The old configuration goes before the new block
// is requested, so a failed allocation leaves none set. The record opens the block and its text
// pointers aim into that same block, so the record and its texts live and die together.
uint32_t shared_module_supervisor_ticks_ms() { return shared_module_supervisor_ticks_ms_from(supervisor_ticks_ms64()); }

// Copies len bytes and a NUL to dest; returns the position after the NUL.
static char *copy_text(char *dest, const char *text, size_t len) {
    if (len > 0) {
        memcpy(dest, text, len);
    }
    dest[len] = 0;
    return dest + len + 1;
}

bool shared_module_supervisor_set_next_code_file(const char *filename, size_t filename_len,
                                                 const char *working_directory, size_t working_directory_len,
                                                 uint8_t options, size_t *block_size) {
    supervisor_next_code_clear();
    *block_size = 0;
    if (options == 0 && filename_len == 0) {
        return true;
    }
    // Each text brings its own NUL: a 7-byte file name takes the record plus 8 bytes, and a 3-byte
    // directory adds 4 more.
    size_t size = sizeof(supervisor_next_code_info_t) + filename_len + 1;
    if (working_directory != nullptr) {
        size += working_directory_len + 1;
    }
    *block_size = size;
    void *block = port_malloc(size, false);
    if (block == nullptr) {
        return false;
    }
    auto *info = static_cast<supervisor_next_code_info_t *>(block);
    char *texts = static_cast<char *>(block) + sizeof(supervisor_next_code_info_t);
    info->filename = texts;
    char *next = copy_text(texts, filename, filename_len);
    info->working_directory = nullptr;
    if (working_directory != nullptr) {
        info->working_directory = next;
        copy_text(next, working_directory, working_directory_len);
    }
    info->options = options | SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
    next_code_configuration = info;
    return true;
}
