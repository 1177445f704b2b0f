// shared-module/supervisor/__init__.h: the supervisor module's operations on
// the supervisor's own state. The binding checks the arguments first.
#pragma once

#include <cstddef>
#include <cstdint>

// The wrapping millisecond counter of supervisor.ticks_ms(): milliseconds
// since start-up plus 0x1FFF0000, modulo 2^29. The offset makes the counter
// wrap about 65.5 s after start-up, so programs meet the wrap early.
inline constexpr uint32_t SUPERVISOR_TICKS_MS_OFFSET = 0x1fff0000;
inline constexpr uint32_t SUPERVISOR_TICKS_MS_MASK = (uint32_t(1) << 29) - 1;
constexpr uint32_t shared_module_supervisor_ticks_ms_from(uint64_t ms) {
    return uint32_t((ms + SUPERVISOR_TICKS_MS_OFFSET) & SUPERVISOR_TICKS_MS_MASK);
}
static_assert(shared_module_supervisor_ticks_ms_from(0) == 536805376);
static_assert(shared_module_supervisor_ticks_ms_from(65536) == 0);
uint32_t shared_module_supervisor_ticks_ms();

// Replace the next-code configuration: the old one is freed; with options 0
// and an empty file name nothing new is made (the configuration stays
// cleared). Otherwise one port-heap block holds the record, the file name
// and, when working_directory is not null, the directory, and the record's
// options are `options` with SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET. False when
// the block of *block_size bytes cannot be had (the configuration is then
// cleared).
[[nodiscard]] bool shared_module_supervisor_set_next_code_file(const char *filename, size_t filename_len,
                                                               const char *working_directory,
                                                               size_t working_directory_len, uint8_t options,
                                                               size_t *block_size);
