// py/stream.h: the stream protocol and the generic stream methods.
//
// A type becomes a stream by putting an ov_stream_p_t in its protocol slot.
// The record's three functions move raw bytes and never see Python objects
// other than the stream itself: read and write return a byte count, 0 at the
// end of the stream, or OV_STREAM_ERROR with an error number in *errcode;
// ioctl answers the requests below the same way. A function may also raise
// (an in-memory stream that is closed raises ValueError).
//
// The generic methods turn that into the Python interface: read, readinto,
// readline, readlines, write, seek, tell, flush, close and __exit__ are shared
// function objects that any stream type puts into its method table, and types
// with the iterator flag OV_TYPE_FLAG_ITER_IS_STREAM iterate line by line.
// Would-block (EAGAIN) is reported to Python as a None result, every other
// error as OSError with the stream's error number.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "py/objfun.h"

// ---- the protocol record --------------------------------------------------------

inline constexpr size_t OV_STREAM_ERROR = size_t(-1);

// ioctl requests.
enum : ov_uint_t {
    OV_STREAM_FLUSH = 1,
    OV_STREAM_SEEK = 2,  // arg: ov_stream_seek_t *, offset replaced by the new position
    OV_STREAM_POLL = 3,  // arg: the poll bits asked for; result: the bits that hold
    OV_STREAM_CLOSE = 4,
    OV_STREAM_TIMEOUT = 5,
    OV_STREAM_GET_OPTS = 6,
    OV_STREAM_SET_OPTS = 7,
    OV_STREAM_GET_DATA_OPTS = 8,
    OV_STREAM_SET_DATA_OPTS = 9,
    OV_STREAM_GET_FILENO = 10,
    OV_STREAM_GET_BUFFER_SIZE = 11,
};

// Poll bits.
enum : ov_uint_t {
    OV_STREAM_POLL_RD = 0x0001,
    OV_STREAM_POLL_WR = 0x0004,
    OV_STREAM_POLL_ERR = 0x0008,
    OV_STREAM_POLL_HUP = 0x0010,
    OV_STREAM_POLL_NVAL = 0x0020,
};

// Flags of ov_stream_rw: the direction, and whether one successful call is enough.
enum : uint8_t {
    OV_STREAM_RW_READ = 0,
    OV_STREAM_RW_ONCE = 1,
    OV_STREAM_RW_WRITE = 2,
};

// The operations ov_get_stream_raise checks for.
enum : unsigned {
    OV_STREAM_OP_READ = 1,
    OV_STREAM_OP_WRITE = 2,
    OV_STREAM_OP_IOCTL = 4,
};

// A write that would end beyond the address range; the other error numbers
// are those of the errno module (py/builtin.h).
inline constexpr int OV_STREAM_EFBIG = 27;

typedef ov_int_t ov_off_t;

struct ov_stream_seek_t {
    ov_off_t offset;
    int whence;  // 0 start, 1 current position, 2 end
};

typedef size_t (*ov_stream_read_fun_t)(ov_obj_t obj, void *buf, size_t size, int *errcode);
typedef size_t (*ov_stream_write_fun_t)(ov_obj_t obj, const void *buf, size_t size, int *errcode);
typedef ov_uint_t (*ov_stream_ioctl_fun_t)(ov_obj_t obj, ov_uint_t request, uintptr_t arg, int *errcode);

// The serial-port bits change three answers of the generic methods, to match
// what programs written for desktop serial ports expect:
//   pyserial_readinto_compatibility         readinto returns after one successful read
//   pyserial_read_compatibility             read() without a size reads one byte
//   pyserial_dont_return_none_compatibility would-block gives an empty result
//                                           (b'' or 0) instead of None
struct ov_stream_p_t {
    uint16_t name;  // 0: the stream protocol
    ov_stream_read_fun_t read;
    ov_stream_write_fun_t write;
    ov_stream_ioctl_fun_t ioctl;
    uint8_t is_text : 1 = 0;  // reads give str instead of bytes
    uint8_t pyserial_readinto_compatibility : 1 = 0;
    uint8_t pyserial_read_compatibility : 1 = 0;
    uint8_t pyserial_dont_return_none_compatibility : 1 = 0;
};

// ---- native interface -----------------------------------------------------------

// The stream record of obj's type, or null when it is not a stream.
const ov_stream_p_t *ov_get_stream(ov_obj_t obj);
// The same, raising OSError "stream operation not supported" when obj is not a
// stream or lacks one of the operations in `ops` (OV_STREAM_OP_* bits).
const ov_stream_p_t *ov_get_stream_raise(ov_obj_t obj, unsigned ops);

// Transfers up to `size` bytes of a stream that has the operation (checked
// by the caller), calling read (or write, with OV_STREAM_RW_WRITE) until all
// are done, a call gives 0 (end of stream), or one fails. Returns the count
// moved; *errcode is 0 unless the transfer failed, and an EAGAIN after some
// data is not a failure. With OV_STREAM_RW_ONCE the first successful call
// ends the transfer.
size_t ov_stream_rw(ov_obj_t obj, void *buf, size_t size, int *errcode, uint8_t flags);
inline size_t ov_stream_read_exactly(ov_obj_t obj, void *buf, size_t size, int *errcode) {
    return ov_stream_rw(obj, buf, size, errcode, OV_STREAM_RW_READ);
}
inline size_t ov_stream_write_exactly(ov_obj_t obj, const void *buf, size_t size, int *errcode) {
    return ov_stream_rw(obj, const_cast<void *>(buf), size, errcode, OV_STREAM_RW_WRITE);
}

// Writes len bytes (the direction is implied; OV_STREAM_RW_ONCE may be given):
// the count as an int, None when the stream would block; other errors raise.
ov_obj_t ov_stream_write(ov_obj_t obj, const void *buf, size_t len, uint8_t flags);
// An ov_print_t sink over the stream object `self` points to.
void ov_stream_write_adaptor(void *self, const char *buf, size_t len);

// The new position, or -1 with *errcode set.
ov_off_t ov_stream_seek(ov_obj_t obj, ov_off_t offset, int whence, int *errcode);
// Both raise OSError with the stream's error number on failure.
void ov_stream_flush(ov_obj_t obj);
void ov_stream_close(ov_obj_t obj);

// The iternext of stream types: the next line, or the end of iteration when
// readline gives an empty result.
ov_obj_t ov_stream_unbuffered_iter(ov_obj_t self);

// ---- the generic methods --------------------------------------------------------

OV_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(ov_stream_read_obj);
OV_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(ov_stream_readinto_obj);
OV_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(ov_stream_unbuffered_readline_obj);
OV_DECLARE_CONST_FUN_OBJ_1(ov_stream_unbuffered_readlines_obj);
OV_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(ov_stream_write_obj);
OV_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(ov_stream_seek_obj);
OV_DECLARE_CONST_FUN_OBJ_1(ov_stream_tell_obj);
OV_DECLARE_CONST_FUN_OBJ_1(ov_stream_flush_obj);
OV_DECLARE_CONST_FUN_OBJ_1(ov_stream_close_obj);
OV_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(ov_stream___exit___obj);
// __enter__ of every stream: returns the stream itself.
OV_DECLARE_CONST_FUN_OBJ_1(ov_stream___enter___obj);

// ---- in-memory streams (objstringio.cpp) ------------------------------------------

// `vstr` is null once the stream is closed. While ref_obj is set, the vstr is
// a fixed view of that object's bytes, copied out on the first write.
struct ov_obj_stringio_t {
    ov_obj_base_t base;
    vstr_t *vstr;
    size_t pos;
    ov_obj_t ref_obj;
};
static_assert(ov_record<ov_obj_stringio_t>);

extern const ov_obj_type_t ov_type_stringio;
extern const ov_obj_type_t ov_type_bytesio;
extern const ov_obj_module_t ov_module_io;

// ---- the console streams (shared/runtime/sys_stdio.cpp) ---------------------------

// sys.stdin, sys.stdout and sys.stderr: text streams over the console,
// descriptor 0 for reading, 1 and 2 for writing.
struct ov_obj_sys_stdio_t {
    ov_obj_base_t base;
    int fd;
};

extern const ov_obj_type_t ov_type_sys_stdio;
extern const ov_obj_sys_stdio_t ov_sys_stdin_obj;
extern const ov_obj_sys_stdio_t ov_sys_stdout_obj;
extern const ov_obj_sys_stdio_t ov_sys_stderr_obj;
