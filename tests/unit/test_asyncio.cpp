// Unit tests of the task queue's pairing heap (against a sorted model, with
// the structure checked after every operation), of TaskQueue's wrapping tick
// order, of select's wait loop over a scripted stream whose readiness only
// background work can change, and of the asyncio package's streams on top of
// that stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "extmod/modasyncio.h"
#include "extmod/pairheap.h"
#include "ov_test_env.h"
#include "py/builtin.h"
#include "py/lexer.h"
#include "py/objdict.h"
#include "py/objstr.h"
#include "py/ovprint.h"
#include "py/parse.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "interrupts_host.h"
#include "supervisor/background_callback.h"
#include "supervisor/tick.h"
#include "ov_test_util.h"

namespace {

// ---- the pairing heap on its own ------------------------------------------------

struct node_t {
    // Has to stay the first member: node_lt and as_node turn a pointer to it into a pointer to the
    // node by a plain cast.
    ov_pairheap_t ph;
    int key;
    int seq;  // push order, to check that equal keys stay in it
};

// Compares keys alone and strictly. For equal keys it says false both ways, so their order is
// decided by the heap and not by seq.
bool node_lt(const ov_pairheap_t *a, const ov_pairheap_t *b) {
    return reinterpret_cast<const node_t *>(a)->key < reinterpret_cast<const node_t *>(b)->key;
}

node_t *as_node(ov_pairheap_t *p) { return reinterpret_cast<node_t *>(p); }

// Nodes are aligned to more than one byte, which leaves the lowest address bit free to mark a link
// that names the parent instead of a sibling.
bool is_tagged(const ov_pairheap_t *p) { return (reinterpret_cast<uintptr_t>(p) & 1) != 0; }

// Walks the subtree of n: every child list ends in a tag naming its parent,
// child_last is its last element, and no child sorts before its parent.
// Returns the number of nodes.
size_t check_subtree(const ov_pairheap_t *n) {
    // Counts n itself; each child then adds its own subtree.
    size_t count = 1;
    if (n->child == nullptr) {
        EXPECT_EQ(n->child_last, nullptr);
        return count;
    }
    const ov_pairheap_t *c = n->child;
    const ov_pairheap_t *last = nullptr;
    while (!is_tagged(c)) {
        EXPECT_FALSE(node_lt(c, n)) << "a child sorts before its parent";
        count += check_subtree(c);
        last = c;
        c = c->next;
        EXPECT_NE(c, nullptr) << "a child list ends without its parent's tag";
        // The expectation above only records the failure, so the walk has to stop here or it would
        // follow a null link.
        if (c == nullptr) {
            return count;
        }
    }
    // With the tag bit cleared, the last link has to be the address of n itself.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c) & ~uintptr_t(1), reinterpret_cast<uintptr_t>(n));
    EXPECT_EQ(n->child_last, last);
    return count;
}

// Returns the node count, 0 for an empty heap. Comparing it with the number of nodes queued
// reveals a node that was lost or linked twice.
size_t check_heap(const ov_pairheap_t *heap) {
    if (heap == nullptr) {
        return 0;
    }
    EXPECT_EQ(heap->next, nullptr) << "the root has a sibling";
    return check_subtree(heap);
}

// popped_seq lists push positions, not keys: for keys 2, 1, 2, 1, 2, 1 the three ones leave first
// as 1, 3, 5 and then the twos as 0, 2, 4.
TEST(pairheap, pops_in_key_order_and_equal_keys_in_push_order) {
    static const struct {
        std::vector<int> keys;
        std::vector<int> popped_seq;
    } cases[] = {
        {{5, 3, 9}, {1, 0, 2}},
        {{1, 2, 3, 4}, {0, 1, 2, 3}},
        {{4, 3, 2, 1}, {3, 2, 1, 0}},
        {{7, 7, 7, 7, 7}, {0, 1, 2, 3, 4}},
        {{2, 1, 2, 1, 2, 1}, {1, 3, 5, 0, 2, 4}},
    };
    for (const auto &c : cases) {
        // Sized once before the first push. The heap links point into this storage, so the vector
        // must not reallocate while nodes are queued.
        std::vector<node_t> nodes(c.keys.size());
        ov_pairheap_t *heap = nullptr;
        for (size_t i = 0; i < nodes.size(); ++i) {
            nodes[i] = {{}, c.keys[i], int(i)};
            heap = ov_pairheap_push(node_lt, heap, &nodes[i].ph);
        }
        std::vector<int> popped;
        while (heap != nullptr) {
            popped.push_back(as_node(heap)->seq);
            // Pop returns the new root and not the node taken off, so the old root is remembered
            // for the check below.
            ov_pairheap_t *root = heap;
            heap = ov_pairheap_pop(node_lt, heap);
            EXPECT_FALSE(ov_pairheap_is_linked(root));
            check_heap(heap);
        }
        EXPECT_EQ(popped, c.popped_seq);
    }
}

// Random pushes, pops and deletions (the root, inner nodes, leaves), each
// checked against a list kept sorted by (key, push order).
TEST(pairheap, random_operations_match_a_sorted_model) {
    // A fixed seed gives the same operations on each run, so a failing round can be repeated.
    std::mt19937 rng(20240601);
    for (int round = 0; round < 40; ++round) {
        std::vector<node_t> nodes(300);
        std::vector<node_t *> model;
        ov_pairheap_t *heap = nullptr;
        int seq = 0;
        size_t next_free = 0;
        // Breaks ties by push order, which makes the order of the model total although node_lt
        // knows only keys.
        auto model_lt = [](const node_t *a, const node_t *b) { return a->key != b->key ? a->key < b->key : a->seq < b->seq; };
        while (next_free < nodes.size() || !model.empty()) {
            // While nodes remain, 0 to 4 pushes, 5 to 7 pops and 8 or 9 deletes. An empty heap
            // forces a push, and once the nodes run out 0 to 4 pop as well, so the loop drains the
            // heap and ends.
            unsigned op = rng() % 10;
            if (next_free < nodes.size() && (model.empty() || op < 5)) {
                node_t *n = &nodes[next_free++];
                *n = {{}, int(rng() % 8), seq++};
                heap = ov_pairheap_push(node_lt, heap, &n->ph);
                // Keys come from just 8 values, so ties are common; a new node has the highest seq
                // and goes behind those with its key.
                model.insert(std::upper_bound(model.begin(), model.end(), n, model_lt), n);
            } else if (op < 8) {
                ASSERT_NE(heap, nullptr);
                // The root is the smallest node, so the heap can be peeked at without a pop.
                EXPECT_EQ(as_node(heap), model.front());
                heap = ov_pairheap_pop(node_lt, heap);
                model.erase(model.begin());
            } else {
                // Index 0 is the root, so deletion also covers the case where the heap gets a new
                // root.
                size_t k = rng() % model.size();
                node_t *n = model[k];
                heap = ov_pairheap_delete(node_lt, heap, &n->ph);
                EXPECT_FALSE(ov_pairheap_is_linked(&n->ph));
                model.erase(model.begin() + ptrdiff_t(k));
            }
            // Stops at the first damaged structure, since further operations on broken links could
            // crash or loop.
            ASSERT_EQ(check_heap(heap), model.size()) << "round " << round;
        }
        EXPECT_EQ(heap, nullptr);
    }
}

TEST(pairheap, deleting_a_node_that_is_not_queued_changes_nothing) {
    // stray would sort before both queued nodes, so a delete that treated it as part of the heap
    // would be noticed.
    node_t a{{}, 1, 0}, b{{}, 2, 1}, stray{{}, 0, 2};
    ov_pairheap_t *heap = ov_pairheap_push(node_lt, nullptr, &a.ph);
    heap = ov_pairheap_push(node_lt, heap, &b.ph);
    // The same root has to come back; callers assign the result to their heap pointer whether or
    // not the node was queued.
    EXPECT_EQ(ov_pairheap_delete(node_lt, heap, &stray.ph), heap);
    EXPECT_EQ(check_heap(heap), 2u);
    EXPECT_EQ(ov_pairheap_delete(node_lt, nullptr, &stray.ph), nullptr);
}

// ---- helpers for the interpreter-level tests ------------------------------------

// The repository's lib folder, which holds the asyncio package.
std::string lib_dir() {
    std::string path = __FILE__;  // .../tests/unit/test_asyncio.cpp
    // Each turn cuts one component from the end: the file name, then unit, then tests. The path
    // the compiler was given therefore needs at least three slashes.
    for (int i = 0; i < 3; ++i) {
        path.erase(path.rfind('/'));
    }
    return path + "/lib";
}

// ---- a scripted pollable stream -------------------------------------------------
//
// Readable while it holds data, writable while `room` is set. When a poll
// finds it short of what was asked, it queues a background callback that
// delivers the next scripted chunk (or makes room): only a waiter that runs
// background work ever sees it become ready.

struct poll_stream_t {
    // First, as the object word is a pointer to this record and the type is read from its start.
    ov_obj_base_t base;
    // The strings and vectors belong to the fixture and the record just points to them, so they
    // are destroyed with the fixture and the collector has no part in it.
    std::vector<std::string> *chunks;  // still to arrive, in order
    std::string *data;                 // arrived and not yet read
    std::string *written;
    // Logs the mask of each poll in order, so a test can check how often the stream was asked and
    // for what.
    std::vector<ov_uint_t> *poll_args;
    // Allows one write; poll_stream_write clears it and poll_stream_arrive sets it again.
    bool room;
    // The most bytes one write accepts. A small value forces the caller to deal with partial
    // writes.
    size_t max_write;
    // When nonzero, each poll fails with this error number.
    int poll_err;
    bool interrupt_instead;  // the callback schedules a keyboard interrupt
    // Linked into the background queue while pending, so the record has to outlive its time there;
    // TearDown sees to that.
    background_callback_t cb;
};

poll_stream_t *pstream(ov_obj_t o) { return ov_obj_to_ptr<poll_stream_t>(o); }

// Delivers one chunk per call, so a script of three chunks takes three polls that found the stream
// short. In interrupt mode it returns early and the stream stays unready.
void poll_stream_arrive(void *p) {
    auto *s = static_cast<poll_stream_t *>(p);
    if (s->interrupt_instead) {
        ov_sched_keyboard_interrupt();
        return;
    }
    if (!s->chunks->empty()) {
        *s->data += s->chunks->front();
        s->chunks->erase(s->chunks->begin());
    }
    s->room = true;
}

// Empty data has two meanings: with chunks still to come, or in interrupt mode, it is OV_EAGAIN,
// meaning try again later; with the script used up it is a 0 for end of stream.
size_t poll_stream_read(ov_obj_t obj, void *buf, size_t size, int *errcode) {
    poll_stream_t *s = pstream(obj);
    if (s->data->empty()) {
        if (s->chunks->empty() && !s->interrupt_instead) {
            return 0;  // the end of the script is the end of the stream
        }
        *errcode = OV_EAGAIN;
        return OV_STREAM_ERROR;
    }
    // May return less than asked for, as it gives what has arrived and does not wait for more.
    size_t n = std::min(size, s->data->size());
    std::memcpy(buf, s->data->data(), n);
    s->data->erase(0, n);
    return n;
}

// Takes at most max_write bytes and then refuses with OV_EAGAIN until a callback has made room
// again.
size_t poll_stream_write(ov_obj_t obj, const void *buf, size_t size, int *errcode) {
    poll_stream_t *s = pstream(obj);
    if (!s->room) {
        *errcode = OV_EAGAIN;
        return OV_STREAM_ERROR;
    }
    size_t n = std::min(size, s->max_write);
    s->written->append(static_cast<const char *>(buf), n);
    s->room = false;  // full again until background work drains it
    return n;
}

// Answers polls and refuses other requests. Nothing arrives inside this call: a poll that comes up
// short only queues the callback, and a later poll sees the result.
ov_uint_t poll_stream_ioctl(ov_obj_t obj, ov_uint_t request, uintptr_t arg, int *errcode) {
    poll_stream_t *s = pstream(obj);
    if (request != OV_STREAM_POLL) {
        *errcode = OV_EINVAL;
        return OV_STREAM_ERROR;
    }
    // Logged before the error check, so failed polls are counted too.
    s->poll_args->push_back(ov_uint_t(arg));
    if (s->poll_err != 0) {
        *errcode = s->poll_err;
        return OV_STREAM_ERROR;
    }
    ov_uint_t ready = 0;
    // The end of the stream counts as readable, because a read then returns 0 at once instead of
    // asking the caller to wait.
    if (!s->data->empty() || (s->chunks->empty() && !s->interrupt_instead)) {
        ready |= OV_STREAM_POLL_RD;
    }
    if (s->room) {
        ready |= OV_STREAM_POLL_WR;
    }
    ready &= ov_uint_t(arg);
    // A mask of 0 asks for nothing, so it queues no arrival; the timeout test relies on this to
    // keep the stream quiet.
    if (ready == 0 && arg != 0) {
        background_callback_add(&s->cb, poll_stream_arrive, s);
    }
    return ready;
}

// With is_text at 0 the generic read methods return bytes, which is why the logs show b'hello'.
constinit const ov_stream_p_t poll_stream_p = {
    .name = 0, .read = poll_stream_read, .write = poll_stream_write, .ioctl = poll_stream_ioctl, .is_text = 0};

}  // namespace

// The Python methods are the generic stream ones, which reach this stream through the protocol
// above; none of them needs code here.
static constinit const ov_rom_map_elem_t poll_stream_locals_dict_table[] = {
    {OV_ROM_QSTR(OV_QSTR_read), OV_ROM_PTR(&ov_stream_read_obj)},
    {OV_ROM_QSTR(OV_QSTR_readline), OV_ROM_PTR(&ov_stream_unbuffered_readline_obj)},
    {OV_ROM_QSTR(OV_QSTR_write), OV_ROM_PTR(&ov_stream_write_obj)},
};
static constinit const ov_obj_dict_t poll_stream_locals_dict = ov_rom_dict(poll_stream_locals_dict_table);

// The name is just what a printed object shows. The const_cast satisfies the slot's type; the dict
// itself is constant and must not be written.
OV_DEFINE_CONST_OBJ_TYPE(test_type_poll_stream, OV_QSTR_BytesIO, OV_TYPE_FLAG_NONE, ov_slot_protocol(&poll_stream_p),
                         ov_slot_locals_dict(const_cast<ov_obj_dict_t *>(&poll_stream_locals_dict)));
extern const ov_obj_type_t test_type_poll_stream;

namespace {

// Holds the scripted stream's state and runs Python source against it. googletest builds a new
// object for each test, so chunks, data, written and poll_args start out empty.
class asyncio_test : public ::testing::Test {
protected:
    void SetUp() override {
        // More memory than the defaults, since these tests compile scripts and import the asyncio
        // package.
        ov_test_vm_start(256 * 1024, 8192);
        ov_init();
    }
    void TearDown() override {
        // The stream's callback record lives here, not on the heap: it must
        // not stay queued for the next test.
        background_callback_run_all();
        background_callback_reset();
        // Last, because a callback still queued may call ov_sched_keyboard_interrupt and needs a
        // running interpreter.
        ov_test_vm_stop();
    }

    std::vector<std::string> chunks;
    std::string data;
    std::string written;
    std::vector<ov_uint_t> poll_args;
    poll_stream_t rec{};

    // Resets the whole record, so flags such as max_write, poll_err and interrupt_instead have to
    // be set after this call.
    ov_obj_t make_stream(std::vector<std::string> script = {}, bool room = false) {
        chunks = std::move(script);
        // The defaults are writes of up to 1000 bytes, no poll error, normal arrivals and an
        // unqueued callback.
        rec = {{&test_type_poll_stream}, &chunks, &data, &written, &poll_args, room, 1000, 0, false, {}};
        return ov_obj_from_ptr(&rec);
    }

    // Runs src with `s` bound to the stream and the package's folder on
    // sys.path; returns repr(log) after the run, or the exception's text.
    std::string run(const char *src, ov_obj_t s) {
        // Nothing with a destructor may live in the frames a raise leaves.
        std::string out;
        // Built outside the lambda, as a raise jumps out of the lambda without running destructors
        // there and the string would leak.
        const std::string lib = lib_dir();
        ov_obj_t exc = raised([&] {
            ov_obj_t dict = ov_obj_new_dict(2);
            ov_obj_dict_store(dict, ov_obj_new_qstr(qstr_from_str("s")), s);
            ov_obj_dict_store(dict, ov_obj_new_qstr(qstr_from_str("LIB")),
                              ov_obj_new_str_copy(&ov_type_str, reinterpret_cast<const uint8_t *>(lib.data()),
                                                  lib.size()));
            // One dict serves as both globals and locals, so the log a script assigns can be found
            // in it afterwards.
            ov_obj_dict_t *globals = ov_obj_to_ptr<ov_obj_dict_t>(dict);
            ov_lexer_t *lex = ov_lexer_new_from_str_len(qstr_from_str("t.py"), src, std::strlen(src), 0);
            ov_parse_compile_execute(lex, OV_PARSE_FILE_INPUT, globals, globals);
            out = repr(ov_obj_dict_get(dict, ov_obj_new_qstr(qstr_from_str("log"))));
        });
        // out is set last in the lambda, so after a raise it holds nothing useful and the
        // exception's text is returned instead.
        return exc == OV_OBJ_NULL ? out : repr(exc, PRINT_EXC);
    }
};

// ---- TaskQueue ------------------------------------------------------------------

TEST_F(asyncio_test, task_queue_orders_by_the_wrapping_tick) {
    // The largest tick; one step further the count is 0 again. Keys therefore compare by wrapped
    // difference, and top - 100, top, 0, 3 is ascending order.
    constexpr ov_int_t top = OV_ASYNCIO_TICKS_MAX;
    static const struct {
        std::vector<ov_int_t> keys;
        std::vector<ov_int_t> removed;
        std::vector<ov_int_t> popped;
    } cases[] = {
        {{5, 3, 9}, {}, {3, 5, 9}},
        {{5, top}, {}, {top, 5}},                  // just below 2^29 is just before 0
        {{3, top - 100, 0, top}, {}, {top - 100, top, 0, 3}},
        {{8, 1, 6, 3, 9, 2, 7, 4, 5}, {6, 1, 9}, {2, 3, 4, 5, 7, 8}},  // from the middle and the root
    };
    for (const auto &c : cases) {
        ov_obj_t q = ov_call_function_n_kw(ov_obj_from_ptr(&ov_type_task_queue), 0, 0, nullptr);
        std::vector<ov_obj_t> tasks;
        ov_obj_t dest[4];
        for (ov_int_t k : c.keys) {
            // The tasks are queued but not run, so None can stand in for the coroutine.
            ov_obj_t coro = ov_const_none;
            tasks.push_back(ov_call_function_n_kw(ov_obj_from_ptr(&ov_type_task), 1, 0, &coro));
            // dest[0] and dest[1] receive the method and self; the task and its key follow as the
            // two arguments.
            ov_load_method(q, OV_QSTR_push, dest);
            dest[2] = tasks.back();
            dest[3] = ov_obj_new_small_int(k);
            ov_call_method_n_kw(2, 0, dest);
        }
        for (ov_int_t k : c.removed) {
            // Tasks were created in key order of the table, so the position of the key is also
            // that of its task. This needs the keys of a case to be distinct.
            size_t at = size_t(std::find(c.keys.begin(), c.keys.end(), k) - c.keys.begin());
            ov_load_method(q, OV_QSTR_remove, dest);
            dest[2] = tasks[at];
            ov_call_method_n_kw(1, 0, dest);
        }
        std::vector<ov_int_t> popped;
        // Reads the native heap pointer to know when to stop, since a pop from an empty queue
        // raises, as checked after the loop.
        const ov_obj_task_queue_t *native = ov_obj_to_ptr<ov_obj_task_queue_t>(q);
        while (native->heap != nullptr) {
            ov_load_method(q, OV_QSTR_pop, dest);
            ov_obj_t t = ov_call_method_n_kw(0, 0, dest);
            popped.push_back(ov_obj_small_int_value(ov_obj_to_ptr<ov_obj_task_t>(t)->ph_key));
        }
        EXPECT_EQ(popped, c.popped);
        ov_load_method(q, OV_QSTR_pop, dest);
        // Only the call is wrapped: loading the method has to succeed even on an empty queue.
        ov_obj_t exc = raised([&] { ov_call_method_n_kw(0, 0, dest); });
        EXPECT_EQ(repr(exc, PRINT_EXC), "IndexError: empty heap");
    }
}

TEST(asyncio_ticks, follow_the_supervisor_clock_in_29_bits) {
    // Read before t, so the difference below cannot be negative; the 50 ms allow for the time
    // between the two readings.
    ov_int_t expected = ov_int_t((supervisor_ticks_ms32() + OV_ASYNCIO_TICKS_START) & uint32_t(OV_ASYNCIO_TICKS_MAX));
    ov_int_t t = ov_asyncio_ticks();
    EXPECT_GE(ov_asyncio_ticks_diff(t, expected), 0);
    EXPECT_LT(ov_asyncio_ticks_diff(t, expected), 50);
    EXPECT_EQ(ov_asyncio_ticks_diff(0, OV_ASYNCIO_TICKS_MAX), 1);
    EXPECT_EQ(ov_asyncio_ticks_diff(OV_ASYNCIO_TICKS_HALF - 1, 0), OV_ASYNCIO_TICKS_HALF - 1);
    // Differences run from -HALF to HALF - 1, so a distance of exactly half the period counts as
    // the past. Deadlines have to stay closer than that to sort correctly.
    EXPECT_EQ(ov_asyncio_ticks_diff(OV_ASYNCIO_TICKS_HALF, 0), -OV_ASYNCIO_TICKS_HALF);
    // 7 - 10 is -3, which wraps to three below the period, or OV_ASYNCIO_TICKS_MAX - 2.
    EXPECT_EQ(ov_asyncio_ticks_add(7, -10), OV_ASYNCIO_TICKS_MAX - 2);
}

// The loop's order across the wrap of the 29-bit ticks: the clock is moved
// to 300 ms before the wrap, and sleeps ending before and after it come out
// by their deadlines.
TEST_F(asyncio_test, sleeps_across_the_tick_wrap_wake_in_deadline_order) {
    // Compiled first, so that the time left before the wrap is the loop's.
    ASSERT_EQ(run("import sys\nsys.path.append(LIB)\nimport asyncio\nlog = []\n", ov_const_none), "[]");
    // The time until tick 0 comes round, as a signed difference.
    ov_int_t to_wrap = ov_asyncio_ticks_diff(0, ov_asyncio_ticks());
    // A clock in the lower half of the range sees 0 as past: at tick 100 the difference is -100,
    // and adding the period gives the way forward.
    if (to_wrap < 0) {
        to_wrap += OV_ASYNCIO_TICKS_PERIOD;
    }
    // The factor turns milliseconds into nanoseconds. The product needs 64 bits, as 29 bits of
    // milliseconds times a million do not fit in 32.
    host_rtc_advance(int64_t(to_wrap - 300) * 1000000);
    // Confirms that the jump stopped short of the wrap; a clock already past it would read a small
    // number and fail.
    ASSERT_GT(ov_asyncio_ticks(), OV_ASYNCIO_TICKS_MAX - 400);
    // With about 300 ms left, the sleeps of 50 and 120 end before the wrap and those of 350 and
    // 500 after it. The check t1 < t0 proves that the wrap really fell inside the run.
    EXPECT_EQ(run("import asyncio\n"
                  "from _asyncio import ticks, ticks_diff\n"
                  "log = []\n"
                  "async def sleeper(ms):\n"
                  "    await asyncio.sleep_ms(ms)\n"
                  "    log.append(ms)\n"
                  "async def main():\n"
                  "    t0 = ticks()\n"
                  "    await asyncio.gather(sleeper(500), sleeper(50), sleeper(350), sleeper(120))\n"
                  "    t1 = ticks()\n"
                  "    log.append(t1 < t0 and ticks_diff(t1, t0) >= 500)\n"
                  "asyncio.run(main())\n",
                  ov_const_none),
              "[50, 120, 350, 500, True]");
}

// ---- select ---------------------------------------------------------------------

TEST_F(asyncio_test, poll_zero_answers_at_once_and_reports_only_what_was_asked) {
    ov_obj_t s = make_stream({"x"}, true);
    // The stream has room from the start, but the first poll asked just for POLLIN and so answers
    // with an empty list. The second finds POLLIN (1) and POLLOUT (4), which makes 5.
    EXPECT_EQ(run("import select\n"
                  "p = select.poll()\n"
                  "p.register(s, select.POLLIN)\n"
                  "log = [p.poll(0)]\n"
                  "p.modify(s, select.POLLIN | select.POLLOUT)\n"
                  "log.append([ev for o, ev in p.poll(0) if o is s])\n",
                  s),
              "[[], [5]]");
    // The first poll found nothing and queued the arrival, without waiting
    // for it; the interpreter ran it at a check point before the second.
    EXPECT_EQ(data, "x");
    // Exactly two entries: with a timeout of 0 each poll asks the stream once and does not loop.
    EXPECT_EQ(poll_args, (std::vector<ov_uint_t>{OV_STREAM_POLL_RD, OV_STREAM_POLL_RD | OV_STREAM_POLL_WR}));
}

TEST_F(asyncio_test, waiting_runs_background_work_until_the_stream_is_ready) {
    ov_obj_t s = make_stream({"hello"});
    uint32_t start = supervisor_ticks_ms32();
    EXPECT_EQ(run("import select\n"
                  "p = select.poll()\n"
                  "p.register(s, select.POLLIN)\n"
                  "log = [(o is s, ev) for o, ev in p.ipoll(5000)]\n"
                  "log.append(s.read())\n",
                  s),
              "[(True, 1), b'hello']");
    // Well below the 5000 ms timeout, so the wait ended because the stream became ready.
    EXPECT_LT(supervisor_ticks_ms32() - start, 2000u);
    EXPECT_GE(poll_args.size(), 2u);  // not ready, then ready after the callback ran
}

TEST_F(asyncio_test, waiting_ends_at_its_timeout) {
    ov_obj_t s = make_stream({"late"});
    rec.interrupt_instead = false;
    // The arrival never comes: the stream is asked with mask 0 after it.
    EXPECT_EQ(run("import select\n"
                  "p = select.poll()\n"
                  "p.register(s, 0)\n"
                  "log = [p.poll(40)]\n",
                  s),
              "[[]]");
    EXPECT_GE(poll_args.size(), 1u);
    uint32_t start = supervisor_ticks_ms32();
    // With nothing to watch, select still waits out its timeout, given in seconds here and in
    // milliseconds for poll.
    EXPECT_EQ(run("import select\nlog = [select.select([], [], [], 0.05)]\n", s), "[([], [], [])]");
    // Only a lower bound, so a slow host does not fail the test.
    EXPECT_GE(supervisor_ticks_ms32() - start, 50u);
}

TEST_F(asyncio_test, a_pending_interrupt_ends_the_wait_early) {
    ov_obj_t s = make_stream({"never"});
    // The first poll now queues a keyboard interrupt instead of data. The wait loop has to run
    // that callback and then notice the pending exception, since the stream itself will not become
    // ready.
    rec.interrupt_instead = true;
    uint32_t start = supervisor_ticks_ms32();
    EXPECT_EQ(run("import select\n"
                  "p = select.poll()\n"
                  "p.register(s, select.POLLIN)\n"
                  "log = p.poll(5000)\n",
                  s),
              "KeyboardInterrupt: ");
    EXPECT_LT(supervisor_ticks_ms32() - start, 2000u);
}

TEST_F(asyncio_test, poll_errors_raise_oserror_with_the_streams_number) {
    ov_obj_t s = make_stream({"x"});
    // Set after make_stream, which clears it, and left in place for both runs: poll and select
    // have to report the same error.
    rec.poll_err = OV_EIO;
    EXPECT_EQ(run("import select\np = select.poll()\np.register(s)\nlog = p.poll(0)\n", s),
              "OSError: [Errno 5] Input/output error");
    EXPECT_EQ(run("import select\nlog = select.select([s], [], [], 0)\n", s), "OSError: [Errno 5] Input/output error");
}

TEST_F(asyncio_test, select_merges_the_masks_of_an_object_listed_twice) {
    // An empty script means end of stream, which polls as readable.
    ov_obj_t s = make_stream({}, true);  // at its end (readable) and with room
    EXPECT_EQ(run("import select\n"
                  "r, w, x = select.select([s], [s], [s], 0)\n"
                  "log = [r == [s], w == [s], x]\n",
                  s),
              "[True, True, []]");
    // A single poll carries the union of the three lists' masks. The stream reports neither error
    // nor hang-up, so the third result list stays empty.
    EXPECT_EQ(poll_args,
              (std::vector<ov_uint_t>{OV_STREAM_POLL_RD | OV_STREAM_POLL_WR | OV_STREAM_POLL_ERR | OV_STREAM_POLL_HUP}));
}

// ---- the asyncio package over a stream -------------------------------------------

TEST_F(asyncio_test, stream_reader_waits_without_holding_up_other_tasks) {
    // The chunks do not match the reads: the line spans two of them, the leftover ab satisfies
    // read(3) with fewer bytes than asked for, and cdef is a chunk of its own.
    ov_obj_t s = make_stream({"hel", "lo\nab", "cdef"});
    // The 0 comes first because the reader is waiting by then. The reader finishes within the
    // ticker's 300 ms sleep, so the 1 comes last, and the final b'' is the end of the stream.
    EXPECT_EQ(run("import sys\n"
                  "sys.path.append(LIB)\n"
                  "import asyncio\n"
                  "log = []\n"
                  "async def reader():\n"
                  "    r = asyncio.StreamReader(s)\n"
                  "    log.append(await r.readline())\n"
                  "    log.append(await r.read(3))\n"
                  "    log.append(await r.readexactly(4))\n"
                  "    log.append(await r.read())\n"
                  "async def ticker():\n"
                  "    for i in range(2):\n"
                  "        log.append(i)\n"
                  "        await asyncio.sleep_ms(300)\n"
                  "async def main():\n"
                  "    await asyncio.gather(reader(), ticker())\n"
                  "asyncio.run(main())\n",
                  s),
              "[0, b'hello\\n', b'ab', b'cdef', b'', 1]");
}

TEST_F(asyncio_test, stream_writer_drains_through_a_stream_that_is_often_full) {
    ov_obj_t s = make_stream({}, false);
    // The 11 bytes need at least four writes, of 3, 3, 3 and 2, and the stream has no room before
    // the first one or after each of them.
    rec.max_write = 3;
    EXPECT_EQ(run("import sys\n"
                  "sys.path.append(LIB)\n"
                  "import asyncio\n"
                  "log = []\n"
                  "async def main():\n"
                  "    w = asyncio.StreamWriter(s)\n"
                  "    w.write(b'hello ')\n"
                  "    w.write(b'world')\n"
                  "    await w.drain()\n"
                  "    log.append('drained')\n"
                  "asyncio.run(main())\n",
                  s),
              "['drained']");
    // The text has to arrive complete and in order, with no part repeated after a refused or
    // partial write.
    EXPECT_EQ(written, "hello world");
}

TEST_F(asyncio_test, cancelling_a_stream_waiter_takes_it_off_the_poller) {
    ov_obj_t s = make_stream({"never", "comes"});
    rec.interrupt_instead = false;
    // sleep(0) lets the reader run up to its wait, which adds one poller entry. The 0 is logged
    // before 'cancelled', so cancel() itself removes the entry, before the task gets to handle its
    // CancelledError.
    EXPECT_EQ(run("import sys\n"
                  "sys.path.append(LIB)\n"
                  "import asyncio\n"
                  "from asyncio import core\n"
                  "log = []\n"
                  "async def reader():\n"
                  "    try:\n"
                  "        await asyncio.StreamReader(s).read(10)\n"
                  "    except asyncio.CancelledError:\n"
                  "        log.append('cancelled')\n"
                  "        raise\n"
                  "async def main():\n"
                  "    t = asyncio.create_task(reader())\n"
                  "    await asyncio.sleep(0)\n"
                  "    log.append(len(core._io.entries))\n"
                  "    t.cancel()\n"
                  "    log.append(len(core._io.entries))\n"
                  "    try:\n"
                  "        await t\n"
                  "    except asyncio.CancelledError:\n"
                  "        log.append(t.done())\n"
                  "asyncio.run(main())\n",
                  s),
              "[1, 0, 'cancelled', True]");
}

}  // namespace
