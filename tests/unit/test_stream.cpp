// Unit tests of the stream layer against a scripted stream: the transfer loop,
// the buffer growth of read(), character counting of text reads, would-block
// and error reporting, the serial-port variations, print() through the
// protocol, and the console streams over the process's file descriptors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "ov_test_env.h"
#include "py/builtin.h"
#include "py/lexer.h"
#include "py/objdict.h"
#include "py/objstr.h"
#include "py/ovprint.h"
#include "py/parse.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "ov_test_util.h"

namespace {

// ---- a scripted stream -----------------------------------------------------------

// One answer of the stream: up to `data`'s bytes (what the caller has no room
// for stays for the next call), an error number, or the end of the stream.
struct step_t {
    const char *data;  // null: fail with err, or end (err 0)
    int err;
};
// Ends the stream for one read call only. Steps after it are still played, so a reader that goes
// on too long is caught.
constexpr step_t END = {nullptr, 0};
constexpr step_t fail(int err) { return {nullptr, err}; }

// The scripted stream is a plain record outside the interpreter's heap. The fields steps, step and
// offset hold the place in the script, and the three pointers at the end lead to logs that belong
// to the fixture, so the record can be refilled without touching them.
struct fake_stream_t {
    ov_obj_base_t base;
    const step_t *steps;
    size_t n_steps;
    // Once this reaches n_steps, each further read reports the end of the stream.
    size_t step;
    size_t offset;                   // bytes of the current step already given
    size_t max_write;                // bytes a write call takes at most
    int write_err;                   // a write fails with this when not 0
    std::vector<size_t> *requests;   // the size of every read call
    std::string *written;
    std::vector<ov_uint_t> *ioctls;  // the requests seen
};

fake_stream_t *fake(ov_obj_t o) { return ov_obj_to_ptr<fake_stream_t>(o); }

size_t fake_read(ov_obj_t obj, void *buf, size_t size, int *errcode) {
    fake_stream_t *f = fake(obj);
    // The size is logged before anything else, so calls that fail or meet the end are counted too.
    f->requests->push_back(size);
    if (f->step == f->n_steps) {
        return 0;
    }
    const step_t &s = f->steps[f->step];
    if (s.data == nullptr) {
        // A failure or an end is used up by the call that meets it, and the next call goes on with
        // the following step.
        ++f->step;
        if (s.err != 0) {
            *errcode = s.err;
            return OV_STREAM_ERROR;
        }
        return 0;
    }
    // One call never crosses into the next step: asking for 6 bytes of ab gives 2. Asking for 1
    // byte gives a, moves offset to 1 and keeps b for the next call. Lengths come from strlen, so
    // a step cannot contain a zero byte.
    size_t left = std::strlen(s.data) - f->offset;
    size_t n = size < left ? size : left;
    std::memcpy(buf, s.data + f->offset, n);
    f->offset += n;
    if (f->offset == std::strlen(s.data)) {
        ++f->step;
        f->offset = 0;
    }
    return n;
}

size_t fake_write(ov_obj_t obj, const void *buf, size_t size, int *errcode) {
    fake_stream_t *f = fake(obj);
    // A failing write takes nothing, so written holds only bytes that were accepted.
    if (f->write_err != 0) {
        *errcode = f->write_err;
        return OV_STREAM_ERROR;
    }
    // Taking at most max_write bytes produces short writes, which the layer above has to continue.
    size_t n = size < f->max_write ? size : f->max_write;
    f->written->append(static_cast<const char *>(buf), n);
    return n;
}

ov_uint_t fake_ioctl(ov_obj_t obj, ov_uint_t request, uintptr_t arg, int *errcode) {
    (void)arg;
    // Refused requests are logged as well, which lets a test tell a refusal by this stream from
    // one made before it was asked.
    fake(obj)->ioctls->push_back(request);
    if (request == OV_STREAM_FLUSH) {
        return 0;
    }
    *errcode = OV_EINVAL;
    return OV_STREAM_ERROR;
}

constinit const ov_stream_p_t fake_binary_p = {
    .name = 0, .read = fake_read, .write = fake_write, .ioctl = fake_ioctl, .is_text = 0};
constinit const ov_stream_p_t fake_text_p = {
    .name = 0, .read = fake_read, .write = fake_write, .ioctl = fake_ioctl, .is_text = 1};
// Differs from the binary stream only in the three compatibility settings; the read and write
// functions are the same.
constinit const ov_stream_p_t fake_serial_p = {.name = 0,
                                               .read = fake_read,
                                               .write = fake_write,
                                               .ioctl = fake_ioctl,
                                               .is_text = 0,
                                               .pyserial_readinto_compatibility = 1,
                                               .pyserial_read_compatibility = 1,
                                               .pyserial_dont_return_none_compatibility = 1};
// The null entries stand for operations that the stream lacks, which is what the not-supported
// checks rely on.
constinit const ov_stream_p_t fake_read_only_p = {.name = 0, .read = fake_read, .write = nullptr, .ioctl = nullptr};

}  // namespace

// Types with external linkage: OV_DEFINE_CONST_OBJ_TYPE names the record by its symbol.
OV_DEFINE_CONST_OBJ_TYPE(test_type_fake_binary, OV_QSTR_BytesIO, OV_TYPE_FLAG_ITER_IS_STREAM,
                         ov_slot_protocol(&fake_binary_p));
OV_DEFINE_CONST_OBJ_TYPE(test_type_fake_text, OV_QSTR_StringIO, OV_TYPE_FLAG_ITER_IS_STREAM,
                         ov_slot_protocol(&fake_text_p));
OV_DEFINE_CONST_OBJ_TYPE(test_type_fake_serial, OV_QSTR_BytesIO, OV_TYPE_FLAG_NONE, ov_slot_protocol(&fake_serial_p));
OV_DEFINE_CONST_OBJ_TYPE(test_type_fake_read_only, OV_QSTR_BytesIO, OV_TYPE_FLAG_NONE,
                         ov_slot_protocol(&fake_read_only_p));
// A writable buffer of four bytes, so that readinto needs no array type.
struct test_buf_t {
    ov_obj_base_t base;
    char data[4];
};
// Lends out the four bytes inside the object for any kind of access. The pointer is good only
// while the object exists.
static int test_buf_get_buffer(ov_obj_t self, ov_buffer_info_t *info, unsigned flags) {
    (void)flags;
    info->buf = ov_obj_to_ptr<test_buf_t>(self)->data;
    info->len = 4;
    info->typecode = 'B';
    return 0;
}
OV_DEFINE_CONST_OBJ_TYPE(test_type_buf, OV_QSTR_bytearray, OV_TYPE_FLAG_NONE, ov_slot_buffer(test_buf_get_buffer));
extern const ov_obj_type_t test_type_buf;
extern const ov_obj_type_t test_type_fake_binary;
extern const ov_obj_type_t test_type_fake_text;
extern const ov_obj_type_t test_type_fake_serial;
extern const ov_obj_type_t test_type_fake_read_only;

namespace {

// What calling the method gives ("OSError: ..." when it raises).
std::string call(const void *method, ov_obj_t self, std::vector<ov_obj_t> more = {}) {
    // Room for self and three more arguments.
    ov_obj_t args[4] = {self};
    for (size_t i = 0; i < more.size(); ++i) {
        args[i + 1] = more[i];
    }
    size_t n = more.size() + 1;
    ov_obj_t result = OV_OBJ_NULL;
    // An exception becomes an object here, so that a test can compare a returned value or an error
    // as one string.
    ov_obj_t exc = raised([&] { result = ov_call_function_n_kw(ov_obj_from_ptr(method), n, 0, args); });
    return exc != OV_OBJ_NULL ? repr(exc, PRINT_EXC) : repr(result);
}

ov_obj_t i(ov_int_t v) { return ov_obj_new_small_int(v); }

// Owns the single stream record and its logs. Both forms of make refill that record and return a
// pointer to it, so an object from an earlier make turns into the new stream. The logs are not
// emptied by make; a test that compares them after several streams clears them itself.
class stream : public ::testing::Test {
protected:
    void SetUp() override { ov_test_vm_start(128 * 1024); }
    void TearDown() override { ov_test_vm_stop(); }

    std::vector<size_t> requests;
    std::string written;
    std::vector<ov_uint_t> ioctls;
    fake_stream_t rec{};

    // Takes the array by reference to learn its length but stores only a pointer, so the steps
    // must stay alive for as long as the stream is read.
    template <size_t N>
    ov_obj_t make(const ov_obj_type_t *type, const step_t (&steps)[N], size_t max_write = 1000) {
        rec = {{type}, steps, N, 0, 0, max_write, 0, &requests, &written, &ioctls};
        return ov_obj_from_ptr(&rec);
    }
    // Without steps a read reports the end at once, which is enough for tests of writing and
    // control requests.
    ov_obj_t make(const ov_obj_type_t *type) {
        rec = {{type}, nullptr, 0, 0, 0, 1000, 0, &requests, &written, &ioctls};
        return ov_obj_from_ptr(&rec);
    }
};

}  // namespace

// ---- the transfer loop -------------------------------------------------------------

TEST_F(stream, rw_stops_at_the_end_would_block_and_errors) {
    static constexpr step_t three_chunks[] = {{"ab", 0}, {"cd", 0}, {"ef", 0}};
    // The end after ab has to stop the loop; a third call would fetch the text behind it.
    static constexpr step_t short_stream[] = {{"ab", 0}, END, {"never", 0}};
    // Once data has arrived, would-block is not reported: the result is 2 bytes and error 0.
    // Without any data it is reported as an error.
    static constexpr step_t block_after_data[] = {{"ab", 0}, fail(OV_EAGAIN), {"cd", 0}};
    static constexpr step_t block_at_once[] = {fail(OV_EAGAIN)};
    // A real error is reported even after data, and the count still tells how many bytes came
    // before it.
    static constexpr step_t error_after_data[] = {{"ab", 0}, fail(OV_EIO)};
    const struct {
        const step_t *steps;
        size_t n_steps;
        size_t size;
        uint8_t flags;
        size_t want_count;
        int want_err;
        // The number of read calls shows where the loop stopped. A request for 6 bytes takes three
        // calls of 2, the single-transfer flag allows one call, and size 0 makes none.
        size_t want_calls;
    } cases[] = {
        {three_chunks, 3, 6, OV_STREAM_RW_READ, 6, 0, 3},
        {three_chunks, 3, 5, OV_STREAM_RW_READ, 5, 0, 3},
        {three_chunks, 3, 6, OV_STREAM_RW_ONCE, 2, 0, 1},
        {three_chunks, 3, 0, OV_STREAM_RW_READ, 0, 0, 0},
        {short_stream, 3, 6, OV_STREAM_RW_READ, 2, 0, 2},
        {block_after_data, 3, 6, OV_STREAM_RW_READ, 2, 0, 2},
        {block_at_once, 1, 6, OV_STREAM_RW_READ, 0, OV_EAGAIN, 1},
        {error_after_data, 2, 6, OV_STREAM_RW_READ, 2, OV_EIO, 2},
    };
    for (const auto &c : cases) {
        requests.clear();
        rec = {{&test_type_fake_binary}, c.steps, c.n_steps, 0, 0, 1000, 0, &requests, &written, &ioctls};
        char buf[8] = {};
        // Starts at a value that no case expects, so an expected 0 proves that the function sets
        // the error itself.
        int err = -1;
        size_t n = ov_stream_rw(ov_obj_from_ptr(&rec), buf, c.size, &err, c.flags);
        EXPECT_EQ(n, c.want_count) << c.steps[0].data << " size " << c.size;
        EXPECT_EQ(err, c.want_err) << c.steps[0].data << " size " << c.size;
        EXPECT_EQ(requests.size(), c.want_calls) << c.steps[0].data << " size " << c.size;
        EXPECT_EQ(std::string(buf, n), std::string("abcdef").substr(0, n));
    }
}

TEST_F(stream, writes_loop_until_everything_is_taken) {
    ov_obj_t s = make(&test_type_fake_binary);
    rec.max_write = 3;
    int err = -1;
    // With at most 3 bytes taken per call, the ten bytes go out as 3, 3, 3 and 1.
    EXPECT_EQ(ov_stream_write_exactly(s, "0123456789", 10, &err), 10u);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(written, "0123456789");
    written.clear();
    // With the single-transfer flag the short count is handed back and the rest is left to the
    // caller.
    EXPECT_EQ(repr(ov_stream_write(s, "abcdefgh", 8, OV_STREAM_RW_ONCE)), "3");
    EXPECT_EQ(written, "abc");
    // Through the method: would-block is None, other errors raise.
    rec.write_err = OV_EAGAIN;
    EXPECT_EQ(call(&ov_stream_write_obj, s, {ov_obj_new_str("x", 1)}), "None");
    rec.write_err = OV_EIO;
    EXPECT_EQ(call(&ov_stream_write_obj, s, {ov_obj_new_str("x", 1)}), "OSError: [Errno 5] Input/output error");
}

TEST_F(stream, missing_operations_raise_stream_operation_not_supported) {
    ov_obj_t ro = make(&test_type_fake_read_only);
    const std::string msg = "OSError: stream operation not supported";
    EXPECT_EQ(call(&ov_stream_write_obj, ro, {ov_obj_new_str("x", 1)}), msg);
    // Flush and tell both need the control function, which this stream does not have.
    EXPECT_EQ(call(&ov_stream_flush_obj, ro), msg);
    EXPECT_EQ(call(&ov_stream_tell_obj, ro), msg);
    EXPECT_EQ(call(&ov_stream_read_obj, i(5)), msg);
    // The plain lookup answers null for an object that is no stream, where the read method above
    // raises.
    EXPECT_EQ(ov_get_stream(i(5)), nullptr);
    EXPECT_EQ(ov_get_stream(ro), &fake_read_only_p);
    EXPECT_EQ(ov_get_stream_raise(ro, OV_STREAM_OP_READ), &fake_read_only_p);
}

// ---- read ----------------------------------------------------------------------------

TEST_F(stream, read_all_grows_by_256_and_asks_only_for_the_free_room) {
    // 256 fills the first buffer, 100 then leaves 156 free, and so on.
    const std::string a(256, 'a'), b(100, 'b'), c(156, 'c'), d(10, 'd');
    // The steps point into the local strings above, which have to outlive the reads.
    const step_t steps[] = {{a.c_str(), 0}, {b.c_str(), 0}, {c.c_str(), 0}, {d.c_str(), 0}, END};
    ov_obj_t s = make(&test_type_fake_binary, steps);
    const std::string all = a + b + c + d;
    EXPECT_EQ(call(&ov_stream_read_obj, s),
              repr(ov_obj_new_bytes(reinterpret_cast<const uint8_t *>(all.data()), all.size())));
    // The first request fills the buffer, so it grows by 256. The next brings 100 bytes and leaves
    // 156, which the third fills. After another growth 10 bytes arrive, and the last request, for
    // 246, meets the end.
    EXPECT_EQ(requests, (std::vector<size_t>{256, 256, 156, 256, 246}));
}

TEST_F(stream, read_all_reports_would_block_and_errors) {
    static constexpr step_t data_then_block[] = {{"xy", 0}, fail(OV_EAGAIN), {"z", 0}};
    static constexpr step_t block[] = {fail(OV_EAGAIN)};
    static constexpr step_t error[] = {{"xy", 0}, fail(OV_ENOENT)};
    // Data read before the stream blocks is returned, and the blocking itself goes unmentioned.
    EXPECT_EQ(call(&ov_stream_read_obj, make(&test_type_fake_binary, data_then_block)), "b'xy'");
    EXPECT_EQ(call(&ov_stream_read_obj, make(&test_type_fake_binary, block)), "None");
    // Unlike would-block, a real error raises although xy had already been read.
    EXPECT_EQ(call(&ov_stream_read_obj, make(&test_type_fake_binary, error)),
              "OSError: [Errno 2] No such file/directory");
    // The same rules for a sized read.
    EXPECT_EQ(call(&ov_stream_read_obj, make(&test_type_fake_binary, data_then_block), {i(5)}), "b'xy'");
    EXPECT_EQ(call(&ov_stream_read_obj, make(&test_type_fake_binary, block), {i(5)}), "None");
    EXPECT_EQ(call(&ov_stream_read_obj, make(&test_type_fake_text, block), {i(5)}), "None");
}

TEST_F(stream, text_reads_count_characters_and_take_no_byte_beyond_them) {
    // "é" is 2 bytes, "€" 3, "😀" 4; the stream gives one byte per call, the
    // hardest case for completing a character.
    static constexpr step_t bytewise[] = {{"\xc3", 0}, {"\xa9", 0}, {"\xe2", 0}, {"\x82", 0}, {"\xac", 0},
                                          {"\xf0", 0}, {"\x9f", 0}, {"\x98", 0}, {"\x80", 0}, {"x", 0},
                                          {"y", 0}};
    ov_obj_t s = make(&test_type_fake_text, bytewise);
    // One character is wanted, but its first byte calls for a second, so the read has to go on
    // after the first byte.
    EXPECT_EQ(call(&ov_stream_read_obj, s, {i(1)}), "'\xc3\xa9'");
    // Three characters are 3 + 4 + 1 = 8 bytes here, so the size cannot be a byte count.
    EXPECT_EQ(call(&ov_stream_read_obj, s, {i(3)}), "'\xe2\x82\xac\xf0\x9f\x98\x80x'");
    EXPECT_EQ(call(&ov_stream_read_obj, s), "'y'");
    // Asked for two characters of "éab": 2 bytes first, then 1 for the missing one.
    static constexpr step_t whole[] = {{"\xc3\xa9" "ab", 0}};
    requests.clear();
    s = make(&test_type_fake_text, whole);
    EXPECT_EQ(call(&ov_stream_read_obj, s, {i(2)}), "'\xc3\xa9" "a'");
    EXPECT_EQ(requests, (std::vector<size_t>{2, 1}));
    // The b is still in the stream, which shows that the read before took nothing beyond its
    // second character.
    EXPECT_EQ(call(&ov_stream_read_obj, s), "'b'");
}

// ---- lines ---------------------------------------------------------------------------

TEST_F(stream, readline_reads_byte_by_byte_and_stops_at_would_block) {
    static constexpr step_t steps[] = {{"ab\ncd", 0}, fail(OV_EAGAIN), fail(OV_EAGAIN), {"e\n", 0}, fail(OV_EIO)};
    ov_obj_t s = make(&test_type_fake_binary, steps);
    EXPECT_EQ(call(&ov_stream_unbuffered_readline_obj, s), "b'ab\\n'");
    // One request per byte, the newline included. A larger request could take bytes of the next
    // line, and there is no buffer to keep them in.
    EXPECT_EQ(requests, (std::vector<size_t>{1, 1, 1}));
    // The first of the two would-block steps is used up here and the second by the next call.
    EXPECT_EQ(call(&ov_stream_unbuffered_readline_obj, s), "b'cd'");  // blocked after data
    EXPECT_EQ(call(&ov_stream_unbuffered_readline_obj, s), "None");   // blocked before any
    // The size limit ends the line early, and the newline left behind forms the next line by
    // itself.
    EXPECT_EQ(call(&ov_stream_unbuffered_readline_obj, s, {i(1)}), "b'e'");
    EXPECT_EQ(call(&ov_stream_unbuffered_readline_obj, s), "b'\\n'");
    EXPECT_EQ(call(&ov_stream_unbuffered_readline_obj, s), "OSError: [Errno 5] Input/output error");
}

TEST_F(stream, iteration_and_readlines_end_at_an_empty_line) {
    static constexpr step_t steps[] = {{"one\ntwo\n", 0}, {"three", 0}};
    ov_obj_t s = make(&test_type_fake_text, steps);
    ov_obj_t it = ov_getiter(s, nullptr);
    // The stream is its own iterator, so iterating and calling its methods share one position.
    EXPECT_EQ(it, s);
    EXPECT_EQ(repr(ov_iternext(it)), "'one\\n'");
    // Goes on after the line the iterator took and keeps the last line although it has no newline.
    // The iterator then finds nothing left.
    EXPECT_EQ(call(&ov_stream_unbuffered_readlines_obj, s), "['two\\n', 'three']");
    EXPECT_EQ(ov_iternext(it), OV_OBJ_STOP_ITERATION);
}

// ---- the serial-port variations --------------------------------------------------------

TEST_F(stream, serial_streams_read_one_byte_and_never_give_none) {
    static constexpr step_t steps[] = {
        {"abc", 0}, fail(OV_EAGAIN), fail(OV_EAGAIN), fail(OV_EAGAIN), {"xy", 0}, {"z", 0},
    };
    ov_obj_t s = make(&test_type_fake_serial, steps);
    // Without a size this kind of stream reads a single byte instead of everything up to the end.
    EXPECT_EQ(call(&ov_stream_read_obj, s), "b'a'");
    // The remaining two bytes of the step arrive and the next call would block, so fewer than 5
    // bytes are returned.
    EXPECT_EQ(call(&ov_stream_read_obj, s, {i(5)}), "b'bc'");
    // Blocked before any data, this gives empty bytes where the other streams give None. For
    // readinto the matching answer is 0.
    EXPECT_EQ(call(&ov_stream_read_obj, s, {i(5)}), "b''");
    test_buf_t buf = {{&test_type_buf}, {'.', '.', '.', '.'}};
    EXPECT_EQ(call(&ov_stream_readinto_obj, s, {ov_obj_from_ptr(&buf)}), "0");
    // One successful call is enough: "xy" is returned although "z" follows.
    EXPECT_EQ(call(&ov_stream_readinto_obj, s, {ov_obj_from_ptr(&buf)}), "2");
    // The dots behind the two bytes show that the rest of the buffer was not touched.
    EXPECT_EQ(std::string(buf.data, 4), "xy..");
}

// ---- seek, flush, close ------------------------------------------------------------------

TEST_F(stream, seek_requires_a_non_negative_start_offset_and_passes_errors_on) {
    ov_obj_t s = make(&test_type_fake_binary);
    EXPECT_EQ(call(&ov_stream_seek_obj, s, {i(-1)}), "OSError: [Errno 22] Invalid argument");
    EXPECT_TRUE(ioctls.empty());  // refused before the stream is asked
    // With 1 as the second argument the request does reach the stream, and the error is the
    // scripted stream's own refusal.
    EXPECT_EQ(call(&ov_stream_seek_obj, s, {i(3), i(1)}), "OSError: [Errno 22] Invalid argument");
    EXPECT_EQ(call(&ov_stream_flush_obj, s), "None");
    EXPECT_EQ(call(&ov_stream_close_obj, s), "OSError: [Errno 22] Invalid argument");
    // The seek to -1 is absent from the log, and close was passed on although the stream then
    // refused it.
    EXPECT_EQ(ioctls, (std::vector<ov_uint_t>{OV_STREAM_SEEK, OV_STREAM_FLUSH, OV_STREAM_CLOSE}));
}

// ---- print() ---------------------------------------------------------------------------------

namespace {

// Runs a program with `f` bound to the stream; "" or the exception's text.
std::string run_with_stream(const char *src, ov_obj_t f) {
    // Everything including compilation runs inside the guard, so a syntax error in the program
    // would also come back as text.
    ov_obj_t exc = raised([&] {
        ov_obj_t dict = ov_obj_new_dict(1);
        ov_obj_dict_store(dict, ov_obj_new_qstr(qstr_from_str("f")), f);
        ov_obj_dict_t *globals = ov_obj_to_ptr<ov_obj_dict_t>(dict);
        ov_lexer_t *lex = ov_lexer_new_from_str_len(qstr_from_str("t.py"), src, std::strlen(src), 0);
        // The same dictionary serves as globals and locals, as at module level, so the program
        // finds f by name.
        ov_parse_compile_execute(lex, OV_PARSE_FILE_INPUT, globals, globals);
    });
    return exc == OV_OBJ_NULL ? "" : repr(exc, PRINT_EXC);
}

}  // namespace

TEST_F(stream, print_writes_through_the_protocol_without_a_write_method) {
    ov_obj_t s = make(&test_type_fake_binary);
    rec.max_write = 2;  // short writes must not lose text
    EXPECT_EQ(run_with_stream("print('abc', 12, [None], sep='--', end='!\\n', file=f, flush=True)", s), "");
    EXPECT_EQ(written, "abc--12--[None]!\n");
    // Exactly one flush, made because flush=True was given, and no other request.
    EXPECT_EQ(ioctls, (std::vector<ov_uint_t>{OV_STREAM_FLUSH}));
    rec.write_err = OV_EIO;
    EXPECT_EQ(run_with_stream("print('x', file=f)", s), "OSError: [Errno 5] Input/output error");
    // Refilling the record also resets write_err to 0, so this error comes from the missing write
    // function.
    EXPECT_EQ(run_with_stream("print('x', file=f)", make(&test_type_fake_read_only)),
              "OSError: stream operation not supported");
}

// ---- the console streams --------------------------------------------------------------------

namespace {

// Runs f with `input` as the process's standard input and its standard output
// captured; returns the output.
template <class F>
std::string with_console(const std::string &input, F &&f) {
    int in_pipe[2];
    int out_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) {
        ADD_FAILURE() << "pipe";
        return "";
    }
    // The whole input is written before anyone reads it, so it must fit into the pipe. The same
    // holds for the output of f, which is read only after f has returned.
    EXPECT_EQ(write(in_pipe[1], input.data(), input.size()), ssize_t(input.size()));
    // With the writing end closed, the reader meets the end of the input after the last byte
    // instead of waiting for more.
    close(in_pipe[1]);
    // Text still buffered in stdout would otherwise be written into the pipe later and be mistaken
    // for output of f.
    std::fflush(stdout);
    int saved_in = dup(STDIN_FILENO);
    int saved_out = dup(STDOUT_FILENO);
    dup2(in_pipe[0], STDIN_FILENO);
    dup2(out_pipe[1], STDOUT_FILENO);
    f();
    // The process gets its own descriptors back before the copies are closed. Replacing standard
    // output also drops one of the two references to the pipe's writing end.
    dup2(saved_in, STDIN_FILENO);
    dup2(saved_out, STDOUT_FILENO);
    close(saved_in);
    close(saved_out);
    close(in_pipe[0]);
    // This is the last writing end. If it stayed open, the loop below would wait forever for an
    // end that never comes.
    close(out_pipe[1]);
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = read(out_pipe[0], buf, sizeof(buf))) > 0) {
        text.append(buf, size_t(n));
    }
    close(out_pipe[0]);
    return text;
}

}  // namespace

TEST_F(stream, stdin_turns_carriage_returns_into_newlines) {
    ov_obj_t in = ov_obj_from_ptr(&ov_sys_stdin_obj);
    // The results are kept and compared after the console is restored, since a failure message
    // printed inside would go into the captured output.
    std::string r3, line, rest, after;
    with_console("ab\rc\r\nrest", [&] {
        // Takes ab and the carriage return, which arrives as a newline and counts as one of the
        // three characters.
        r3 = call(&ov_stream_read_obj, in, {i(3)});
        line = call(&ov_stream_unbuffered_readline_obj, in);
        // The carriage return of the pair already ended the line before, so its newline is still
        // waiting and begins the rest. The pair is not joined into one line end.
        rest = call(&ov_stream_read_obj, in);
        after = call(&ov_stream_read_obj, in);
    });
    EXPECT_EQ(r3, "'ab\\n'");
    EXPECT_EQ(line, "'c\\n'");
    EXPECT_EQ(rest, "'\\nrest'");
    EXPECT_EQ(after, "''");
    EXPECT_EQ(call(&ov_stream_write_obj, in, {ov_obj_new_str("x", 1)}), "OSError: [Errno 1] Operation not permitted");
}

TEST_F(stream, stdout_and_stderr_write_cooked_console_text) {
    std::string r1, r2;
    std::string out = with_console("", [&] {
        r1 = call(&ov_stream_write_obj, ov_obj_from_ptr(&ov_sys_stdout_obj), {ov_obj_new_str("a\nb", 3)});
        // The carriage return that is already in the text is not doubled. Error output appears in
        // the same capture, although only standard output is redirected.
        r2 = call(&ov_stream_write_obj, ov_obj_from_ptr(&ov_sys_stderr_obj), {ov_obj_new_str("\nc\r\n", 4)});
        ov_printf(&ov_sys_stdout_print, "%d\n", 7);
    });
    EXPECT_EQ(out, "a\r\nb\r\nc\r\n7\r\n");
    // The count refers to the bytes that were passed in: a, newline and b make 3, although 4 bytes
    // reached the console.
    EXPECT_EQ(r1, "3");
    EXPECT_EQ(r2, "4");
    EXPECT_EQ(call(&ov_stream_read_obj, ov_obj_from_ptr(&ov_sys_stdout_obj)),
              "OSError: [Errno 1] Operation not permitted");
    EXPECT_EQ(repr(ov_obj_from_ptr(&ov_sys_stderr_obj)), "<io.TextIOWrapper 2>");
}
