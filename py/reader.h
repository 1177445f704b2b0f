// py/reader.h: byte sources for the lexer and the precompiled-code loader.
// A reader is three words: an opaque state pointer and two functions. readbyte
// returns the next byte (0-255) or OV_READER_EOF; a read error also reads as
// OV_READER_EOF. close releases the state. Both reader states live on the
// collected heap, so a reader must stay reachable (it usually sits inside a
// lexer, which is itself on the heap or on the C stack).
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "py/qstr.h"

inline constexpr uintptr_t OV_READER_EOF = UINTPTR_MAX;
// A free_len of all ones: the bytes live in read-only memory and are never freed.
inline constexpr size_t OV_READER_IS_ROM = SIZE_MAX;

struct ov_reader_t {
    void *data;
    uintptr_t (*readbyte)(void *data);
    void (*close)(void *data);
};

// A reader over len bytes at buf. On close the buffer is freed with m_free
// when free_len is neither 0 nor OV_READER_IS_ROM.
void ov_reader_new_mem(ov_reader_t *reader, const uint8_t *buf, size_t len, size_t free_len);

// A buffered reader over the named file, opened "rb". Raises OSError when the
// file cannot be opened or the first fill fails.
void ov_reader_new_file(ov_reader_t *reader, qstr filename);

// ---- port file access ---------------------------------------------------------
// The file reader reaches files through these four hooks. A port with a file
// system (ORVANE_PORT_HAS_VFS) provides them over its streams; without one,
// reader.cpp provides them over POSIX open/read/close. The file handle is one
// value word, stored at the start of the reader state.

inline constexpr size_t OV_READER_PORT_ERROR = SIZE_MAX;

// Opens the file for reading; raises OSError with the error number on failure.
ov_obj_t ov_reader_port_open(qstr filename);
// The stream's preferred buffer size, 0 when it has none; OV_READER_PORT_ERROR
// with *errcode set on failure.
[[nodiscard]] size_t ov_reader_port_buffer_size(ov_obj_t file, int *errcode);
// Reads up to size bytes; returns the count (0 at end of file) or
// OV_READER_PORT_ERROR with *errcode set.
[[nodiscard]] size_t ov_reader_port_read(ov_obj_t file, uint8_t *buf, size_t size, int *errcode);
void ov_reader_port_close(ov_obj_t file);
