// py/reader.cpp: the memory and file byte readers.
#include "py/reader.h"

#include <cstddef>

#include "py/misc.h"
#include "py/runtime.h"

#ifndef ORVANE_PORT_HAS_VFS
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "extmod/vfs.h"
#include "py/ovstate.h"
#include "py/stream.h"
#endif

// ---- memory reader ------------------------------------------------------------

namespace {

struct ov_reader_mem_t {
    size_t free_len;  // 0 or OV_READER_IS_ROM: the bytes are not ours to free
    const uint8_t *beg;
    const uint8_t *cur;
    const uint8_t *end;
};

uintptr_t mem_readbyte(void *data) {
    auto *r = static_cast<ov_reader_mem_t *>(data);
    if (r->cur < r->end) {
        return *r->cur++;
    }
    return OV_READER_EOF;
}

void mem_close(void *data) {
    auto *r = static_cast<ov_reader_mem_t *>(data);
    if (r->free_len != 0 && r->free_len != OV_READER_IS_ROM) {
        m_del(uint8_t, const_cast<uint8_t *>(r->beg), r->free_len);
    }
    m_free(r);
}

}  // namespace

void ov_reader_new_mem(ov_reader_t *reader, const uint8_t *buf, size_t len, size_t free_len) {
    ov_reader_mem_t *r = m_new_obj(ov_reader_mem_t);
    r->free_len = free_len;
    r->beg = buf;
    r->cur = buf;
    r->end = buf + len;
    reader->data = r;
    reader->readbyte = mem_readbyte;
    reader->close = mem_close;
}

// ---- file reader --------------------------------------------------------------
// One heap block: the stream, three byte counters and the buffer, so a small
// buffer costs only seven bytes of overhead.

namespace {

struct ov_reader_file_t {
    ov_obj_t file;
    uint8_t bufpos;
    uint8_t buflen;
    uint8_t bufsize;
    uint8_t buf[];
};
static_assert(offsetof(ov_reader_file_t, buf) == 7, "the state is the buffer plus seven bytes");

constexpr size_t FILE_BUF_SIZE_DEFAULT = 25;
constexpr size_t FILE_BUF_SIZE_MIN = 9;
constexpr size_t FILE_BUF_SIZE_MAX = 255;

uintptr_t file_readbyte(void *data) {
    auto *r = static_cast<ov_reader_file_t *>(data);
    if (r->bufpos >= r->buflen) {
        // A short fill means the stream already reported its end.
        if (r->buflen < r->bufsize) {
            return OV_READER_EOF;
        }
        int errcode;
        size_t n = ov_reader_port_read(r->file, r->buf, r->bufsize, &errcode);
        r->bufpos = 0;
        if (n == OV_READER_PORT_ERROR || n == 0) {
            r->buflen = 0;  // stays short: every later call is EOF without a read
            return OV_READER_EOF;
        }
        r->buflen = uint8_t(n);
    }
    return r->buf[r->bufpos++];
}

void file_close(void *data) {
    auto *r = static_cast<ov_reader_file_t *>(data);
    ov_reader_port_close(r->file);
    m_free(r);
}

}  // namespace

void ov_reader_new_file(ov_reader_t *reader, qstr filename) {
    ov_obj_t file = ov_reader_port_open(filename);

    int errcode = 0;
    size_t bufsize = ov_reader_port_buffer_size(file, &errcode);
    if (bufsize == 0 || bufsize == OV_READER_PORT_ERROR) {
        bufsize = FILE_BUF_SIZE_DEFAULT;
    } else if (bufsize < FILE_BUF_SIZE_MIN) {
        bufsize = FILE_BUF_SIZE_MIN;
    } else if (bufsize > FILE_BUF_SIZE_MAX) {
        bufsize = FILE_BUF_SIZE_MAX;
    }

    // The stream must not stay open when the state cannot be had.
    auto *r = static_cast<ov_reader_file_t *>(m_malloc_maybe(offsetof(ov_reader_file_t, buf) + bufsize));
    if (r == nullptr) {
        ov_reader_port_close(file);
        m_malloc_fail(offsetof(ov_reader_file_t, buf) + bufsize);
    }
    r->file = file;
    r->bufsize = uint8_t(bufsize);
    r->bufpos = 0;
    size_t n = ov_reader_port_read(file, r->buf, bufsize, &errcode);
    if (n == OV_READER_PORT_ERROR) {
        ov_reader_port_close(file);
        m_free(r);
        ov_raise_OSError(errcode);
    }
    r->buflen = uint8_t(n);

    reader->data = r;
    reader->readbyte = file_readbyte;
    reader->close = file_close;
}

// ---- host file access -----------------------------------------------------------
// Until a port brings its own file system, files are POSIX descriptors; the
// descriptor travels as a small int in the value word.

#ifndef ORVANE_PORT_HAS_VFS

// Once a drive is mounted, files come from it: the handle is then a file
// object (a pointer word), otherwise a host descriptor (a small int).
static bool is_vfs_file(ov_obj_t file) { return !ov_obj_is_small_int(file); }

ov_obj_t ov_reader_port_open(qstr filename) {
    if (OV_STATE_VM(vfs_mount_table) != nullptr) {
        ov_obj_t args[2] = {ov_obj_new_qstr(filename), ov_obj_new_qstr(OV_QSTR_rb)};
        return ov_vfs_open(2, args, nullptr);
    }
    int fd;
    do {
        fd = ::open(qstr_str(filename), O_RDONLY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        ov_raise_OSError(errno);
    }
    return ov_obj_new_small_int(fd);
}

size_t ov_reader_port_buffer_size(ov_obj_t file, int *errcode) {
    if (is_vfs_file(file)) {
        return 0;
    }
    struct stat st;
    if (::fstat(ov_obj_small_int_value(file), &st) != 0) {
        *errcode = errno;
        return OV_READER_PORT_ERROR;
    }
    return st.st_blksize > 0 ? size_t(st.st_blksize) : 0;
}

size_t ov_reader_port_read(ov_obj_t file, uint8_t *buf, size_t size, int *errcode) {
    if (is_vfs_file(file)) {
        size_t got = ov_get_stream(file)->read(file, buf, size, errcode);
        return got == OV_STREAM_ERROR ? OV_READER_PORT_ERROR : got;
    }
    ssize_t n;
    do {
        n = ::read(ov_obj_small_int_value(file), buf, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        *errcode = errno;
        return OV_READER_PORT_ERROR;
    }
    return size_t(n);
}

void ov_reader_port_close(ov_obj_t file) {
    if (is_vfs_file(file)) {
        int errcode;
        (void)ov_get_stream(file)->ioctl(file, OV_STREAM_CLOSE, 0, &errcode);
        return;
    }
    ::close(ov_obj_small_int_value(file));
}

#endif  // ORVANE_PORT_HAS_VFS
