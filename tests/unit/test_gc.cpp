// Unit tests of the collected heap, the allocation wrappers, the Python frame
// stack and the C-stack check.
//
// The root scan is conservative, so a test that expects an object to die must
// leave no copy of its address behind: such objects are allocated in noinline
// helpers that hand back the address xor-ed with a mask, and every collection
// first zeroes the dead stack below the caller. Objects a test needs alive
// are pinned in the Python frame stack, which is an exact root.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ov_test_env.h"
#include "py/gc.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/objexcept.h"
#include "py/ovprint.h"
#include "py/ovstate.h"
#include "py/runtime.h"
#include "supervisor/background_callback.h"
#include "supervisor/port_heap.h"

namespace {

// ---- keeping addresses out of the scan ------------------------------------------

constexpr uintptr_t HIDE = 0xa5a5a5a5u;  // its low bits are set, so a hidden word never looks like a block

// The xor is its own inverse, so reveal applies the same mask. Blocks are 16-byte aligned, so a
// real address ends in hex digit 0 and its hidden form ends in 5, which no block start does.
uintptr_t hide(void *p) { return reinterpret_cast<uintptr_t>(p) ^ HIDE; }
void *reveal(uintptr_t h) { return reinterpret_cast<void *>(h ^ HIDE); }

// Zero the dead stack below the caller, where helpers left heap addresses.
// Without sanitiser instrumentation the array has no guard zones, so every
// byte of it is really written.
__attribute__((noinline, no_sanitize_address)) void clobber_stack() {
    // Volatile makes the compiler keep these stores although nothing reads the buffer. The 32 KiB
    // size bounds how far below the caller stale words are wiped, so helpers that leave addresses
    // deeper than that would still be seen by the scan.
    volatile uint8_t buf[32 * 1024];
    for (size_t i = 0; i < sizeof buf; ++i) {
        buf[i] = 0;
    }
}

// Kept out of line so that the wiping starts below this small frame, over the region where the
// frames of already returned helpers lay. Wiping has to come first, since the scan would otherwise
// read those leftovers as roots.
__attribute__((noinline)) void collect() {
    clobber_stack();
    gc_collect();
}

// A failed allocation gives 0 and not the mask itself, which is what hiding a null pointer would
// produce, so callers can test the result against 0.
__attribute__((noinline)) uintptr_t alloc_hidden(size_t n_bytes, unsigned flags = 0) {
    void *p = gc_alloc(n_bytes, flags);
    return p == nullptr ? 0 : hide(p);
}

// Liveness is read from the allocation table: gc_nbytes gives 0 for an address that starts no
// allocation. It cannot tell the object from a later one placed at the same address, so check
// before allocating again.
__attribute__((noinline)) bool is_live(uintptr_t h) { return gc_nbytes(reveal(h)) != 0; }

// The plain address exists only in this frame and below, which the next collect() wipes.
__attribute__((noinline)) void free_hidden(uintptr_t h) { gc_free(reveal(h)); }

// Store a hidden address as a real pointer, without leaving a copy in the caller.
__attribute__((noinline)) void store_hidden(void **slot, uintptr_t h) { *slot = reveal(h); }

// The first `n` words of a fresh frame-stack allocation, zeroed: exact roots.
void **pin_slots(size_t n) {
    // Words left by an earlier frame would count as roots too, so the slots are cleared before
    // use. Giving them back with ov_pystack_free also drops whatever was allocated after them.
    auto **slots = static_cast<void **>(ov_pystack_alloc(n * sizeof(void *)));
    std::memset(static_cast<void *>(slots), 0, n * sizeof(void *));
    return slots;
}

bool in_first_area(const void *p) {
    // The bounds are read at call time and the end is exclusive, so a heap must be initialised and
    // addresses in added areas give false.
    auto *b = static_cast<const uint8_t *>(p);
    return b >= OV_STATE_MEM(area).gc_pool_start && b < OV_STATE_MEM(area).gc_pool_end;
}

// ---- exceptions -------------------------------------------------------------------

template <class F>
ov_obj_t raised_by(F &&f) {
    // Stays null when f returns normally, which is how callers assert that nothing was raised.
    ov_obj_t exc = OV_OBJ_NULL;
    nlr_try([&] { f(); }, [&](void *e) { exc = ov_obj_from_ptr(e); });
    return exc;
}

std::string str_of(ov_obj_t o) {
    vstr_t vstr;
    ov_print_t print;
    // The 16 is just a starting size: the 32 characters of "maximum recursion depth exceeded" pass
    // through the same buffer.
    vstr_init_print(&vstr, 16, &print);
    ov_obj_print_helper(&print, o, PRINT_STR);
    // The text is copied out before vstr_clear releases the buffer it lies in.
    std::string s(vstr.buf, vstr.len);
    vstr_clear(&vstr);
    return s;
}

void expect_exception(ov_obj_t exc, const ov_obj_type_t *type, const char *message) {
    // A failed ASSERT returns from this helper alone. It keeps a null object away from the type
    // lookup below, while the calling test carries on.
    ASSERT_NE(exc, OV_OBJ_NULL) << "nothing was raised";
    EXPECT_EQ(ov_obj_get_type(exc), type);
    EXPECT_EQ(str_of(exc), message);
}

// Setting up the heap leaves its pool addresses in dead frames where the
// test body's frame will be (the sanitiser's guard zones in it are never
// written), so they are cleared before the test runs.
class Gc : public testing::Test {
  protected:
    void SetUp() override {
        ov_test_vm_start();
        clobber_stack();
    }
    void TearDown() override { ov_test_vm_stop(); }
};

// A heap small enough to be filled within a test. The tests take the block count from gc_info
// instead of assuming it, because the tables use up part of the 4096 bytes.
class SmallGc : public testing::Test {
  protected:
    void SetUp() override {
        ov_test_vm_start(4096);
        clobber_stack();
    }
    void TearDown() override { ov_test_vm_stop(); }
};

// ---- layout and sizes ---------------------------------------------------------------

TEST(GcLayout, area_tables_and_pool_follow_the_formula) {
    // The set mixes multiples of 16 with lengths that are not: 8184 has its end rounded down to
    // 8176, 1000 to 992 and 530 to 528.
    static constexpr size_t lengths[] = {4096, 8192, 8184, 64 * 1024, 1000, 530};
    for (size_t len : lengths) {
        // The same static buffer serves each length, so from the second round on gc_init works
        // over the bytes of the previous heap.
        alignas(16) static uint8_t mem[64 * 1024 + 16];
        gc_init(mem, mem + len);
        const ov_state_mem_area_t &a = OV_STATE_MEM(area);
        uint8_t *end = reinterpret_cast<uint8_t *>(reinterpret_cast<uintptr_t>(mem + len) & ~uintptr_t(15));
        // One allocation table byte describes four 16-byte blocks. With its 64 pool bytes, itself
        // and four bits in each of two bit tables, that makes 66 bytes, or 528 bits. The 1 taken
        // off is the spare byte after the allocation table. For 4096 bytes: 4095 * 8 / 528 = 62,
        // so the pool has 248 blocks in 3968 bytes.
        size_t atb = (size_t(end - mem) - 1) * 8 / 528;
        // One bit per block, rounded up to whole bytes. For 4096 bytes that is 31 per table, so
        // the tables end at 62 + 1 + 31 + 31 = 125, just under the pool start at 128.
        size_t bits = (4 * atb + 7) / 8;
        EXPECT_EQ(a.gc_alloc_table_start, mem) << len;
        EXPECT_EQ(a.gc_alloc_table_byte_len, atb) << len;
        EXPECT_EQ(a.gc_finaliser_table_start, mem + atb + 1) << len;
        EXPECT_EQ(a.gc_collect_table_start, mem + atb + 1 + bits) << len;
        EXPECT_EQ(a.gc_pool_end, end) << len;
        EXPECT_EQ(a.gc_pool_start, end - 64 * atb) << len;
        EXPECT_GE(a.gc_pool_start, a.gc_collect_table_start + bits) << len;
        EXPECT_EQ(a.next, nullptr);
        EXPECT_EQ(OV_STATE_MEM(gc_last_free_area), &OV_STATE_MEM(area));
        EXPECT_EQ(OV_STATE_MEM(gc_auto_collect_enabled), 1);
        EXPECT_TRUE(gc_alloc_possible());
        gc_deinit();
    }
    EXPECT_FALSE(gc_alloc_possible());
}

// A first area too small for one block (a settings file asking for a heap of
// a few bytes) is empty: allocations grow the heap instead.
TEST_F(Gc, a_first_area_without_room_for_a_block_grows_at_once) {
    // The fixture's interpreter has to go first, because this test sets up the one global heap
    // state by hand.
    ov_test_vm_stop();
    alignas(16) static uint8_t tiny[80];
    for (size_t len : {size_t(1), size_t(15), size_t(16), size_t(66)}) {
        // The start is deliberately 8 bytes off alignment. With length 1 the end rounds down to
        // tiny + 0, below the start; with length 66 it rounds from 74 to 64, leaving 56 bytes, and
        // 55 * 8 / 528 is still 0.
        gc_init(tiny + 8, tiny + 8 + len);
        EXPECT_EQ(OV_STATE_MEM(area).gc_alloc_table_byte_len, 0u) << len;
        void *p = m_malloc(100);
        ASSERT_NE(p, nullptr) << len;
        EXPECT_FALSE(in_first_area(p)) << len;
        EXPECT_TRUE(gc_ptr_on_heap(p)) << len;
        gc_deinit();
    }
    // TearDown stops an interpreter, so one has to be running again when the test ends.
    ov_test_vm_start();
}

TEST_F(Gc, sizes_round_up_to_whole_blocks) {
    static constexpr struct {
        size_t request;
        size_t bytes;
    } cases[] = {{1, 16}, {15, 16}, {16, 16}, {17, 32}, {32, 32}, {33, 48}, {1000, 1008}};
    // Sizes go up to the next multiple of 16: 17 bytes need two blocks (32), and 1000 bytes need
    // 63 blocks (1008).
    for (const auto &c : cases) {
        void *p = m_malloc(c.request);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(gc_nbytes(p), c.bytes) << "request " << c.request;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        EXPECT_TRUE(gc_ptr_on_heap(p));
        // With a single block, p + 16 would already lie outside the allocation, so the interior
        // check needs at least two.
        if (c.bytes > 16) {
            EXPECT_EQ(gc_nbytes(static_cast<uint8_t *>(p) + 16), 0u) << "an interior address is no allocation";
        }
    }
    EXPECT_FALSE(gc_ptr_on_heap(&cases));
}

TEST_F(Gc, zero_bytes_give_null_without_raising) {
    // Everything runs inside raised_by so that an exception from any of the calls shows up as a
    // non-null exc at the end.
    ov_obj_t exc = raised_by([] {
        EXPECT_EQ(gc_alloc(0, 0), nullptr);
        EXPECT_EQ(m_malloc(0), nullptr);
        EXPECT_EQ(m_malloc0(0), nullptr);
        EXPECT_EQ(m_malloc_without_collect(0), nullptr);
        EXPECT_EQ(m_malloc_maybe(0), nullptr);
        void *p = m_malloc(40);
        EXPECT_EQ(m_realloc(p, 0), nullptr);  // frees
        EXPECT_EQ(gc_nbytes(p), 0u);
    });
    EXPECT_EQ(exc, OV_OBJ_NULL);
}

TEST_F(Gc, memory_comes_back_zeroed) {
    auto *p = static_cast<uint8_t *>(m_malloc(64));
    // The non-zero fill makes a missing clear visible. The test proves something only if the
    // second allocation lands on these same bytes, hence the ASSERT on the address.
    std::memset(p, 0xee, 64);
    m_free(p);
    auto *q = static_cast<uint8_t *>(m_malloc(64));
    ASSERT_EQ(q, p) << "first fit reuses the freed blocks";
    for (size_t i = 0; i < 64; ++i) {
        ASSERT_EQ(q[i], 0) << i;
    }
}

TEST_F(Gc, freed_blocks_are_found_again_first_fit) {
    // The three blocks sit side by side: a takes one unit, b the next three, c the fifth. Freeing
    // a leaves a hole of one unit, so the 32-byte d goes beyond c and the 16-byte e fills the
    // hole. Later f fits b's hole of three exactly.
    void *a = gc_alloc(16, 0);
    void *b = gc_alloc(48, 0);
    void *c = gc_alloc(16, 0);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(static_cast<uint8_t *>(b), static_cast<uint8_t *>(a) + 16);
    gc_free(a);
    void *d = gc_alloc(32, 0);  // does not fit a's single block
    EXPECT_GT(d, c);
    void *e = gc_alloc(16, 0);  // does
    EXPECT_EQ(e, a);
    gc_free(b);
    void *f = gc_alloc(48, 0);
    EXPECT_EQ(f, b);
}

// ---- reachability ------------------------------------------------------------------

__attribute__((noinline)) bool survives_with_stack_word(uintptr_t h, uintptr_t offset) {
    // Volatile forces the word into memory where the scan can find it. Because the function is not
    // inlined, the word dies with this frame and the caller's next collection no longer sees it.
    volatile uintptr_t word = reinterpret_cast<uintptr_t>(reveal(h)) + offset;
    collect();
    (void)word;
    return is_live(h);
}

__attribute__((noinline)) bool survives_with_pystack_word(uintptr_t h, uintptr_t offset) {
    // The same probe through the exact root: the slot is in use during the collection and given
    // back before returning.
    auto *slot = static_cast<uintptr_t *>(ov_pystack_alloc(sizeof(uintptr_t)));
    *slot = reinterpret_cast<uintptr_t>(reveal(h)) + offset;
    collect();
    bool live = is_live(h);
    ov_pystack_free(slot);
    return live;
}

TEST_F(Gc, only_a_word_at_the_start_keeps_an_object) {
    // A 48-byte object covers three blocks. Offsets 16 and 32 hit its continuation blocks and
    // offset 4 is not block aligned, so none of them marks it. Code that holds nothing but an
    // interior pointer across a collection loses the object.
    static constexpr struct {
        uintptr_t offset;
        bool live;
    } cases[] = {{0, true}, {16, false}, {4, false}, {32, false}};
    for (const auto &c : cases) {
        uintptr_t h = alloc_hidden(48);
        ASSERT_NE(h, 0u);
        EXPECT_EQ(survives_with_stack_word(h, c.offset), c.live) << "C stack, offset " << c.offset;
        collect();
        EXPECT_FALSE(is_live(h)) << "nothing refers to it any more";

        // The first object is gone by now, so the frame stack case gets one of its own.
        h = alloc_hidden(48);
        EXPECT_EQ(survives_with_pystack_word(h, c.offset), c.live) << "frame stack, offset " << c.offset;
        collect();
        EXPECT_FALSE(is_live(h));
    }
}

TEST_F(Gc, frame_stack_above_the_current_level_is_not_a_root) {
    uintptr_t h = alloc_hidden(16);
    void **slot = pin_slots(1);
    store_hidden(slot, h);
    ov_pystack_free(slot);  // the word is still there, but no longer in use
    collect();
    EXPECT_FALSE(is_live(h));
}

__attribute__((noinline)) void make_parent_and_child(void *(*alloc_parent)(size_t), uintptr_t *parent, uintptr_t *child) {
    auto **p = static_cast<void **>(alloc_parent(32));
    // With eight-byte pointers this word is at offset 24, in the parent's second block, so the
    // scan has to cover more than the first block. It is the child's single lasting reference.
    p[3] = m_malloc(16);
    *parent = hide(p);
    *child = hide(p[3]);
}

TEST_F(Gc, contents_are_scanned_only_when_collectable) {
    static constexpr struct {
        const char *name;
        void *(*alloc)(size_t);
        bool child_lives;
    } cases[] = {
        {"m_malloc", m_malloc, true},
        {"m_malloc0", m_malloc0, true},
        {"m_malloc_maybe", [](size_t n) { return m_malloc_maybe(n); }, true},
        {"m_malloc_without_collect", m_malloc_without_collect, false},
        {"m_malloc_maybe_without_collect", [](size_t n) { return m_malloc_maybe_without_collect(n); }, false},
    };
    for (const auto &c : cases) {
        uintptr_t parent, child;
        make_parent_and_child(c.alloc, &parent, &child);
        // Only the parent is pinned, so the child lives if and only if the parent's contents are
        // scanned. A block from the without_collect functions must therefore never hold the last
        // reference to a heap object.
        void **pin = pin_slots(1);
        store_hidden(pin, parent);
        collect();
        EXPECT_TRUE(is_live(parent)) << c.name;
        EXPECT_EQ(is_live(child), c.child_lives) << c.name;
        ov_pystack_free(pin);
        collect();
        EXPECT_FALSE(is_live(parent)) << c.name;
        EXPECT_FALSE(is_live(child)) << c.name;
    }
}

// Lets a field of any pointer or integer type be handled as one plain word, whatever it is
// declared as.
void **ctx_word(void *field) { return static_cast<void **>(field); }

TEST_F(Gc, global_state_words_are_roots) {
    // The false rows matter as much as the true ones: a heap address stored in those fields does
    // not keep its block.
    static constexpr struct {
        const char *name;
        void **(*field)();
        bool root;
    } cases[] = {
        {"dict_locals", [] { return ctx_word(&OV_STATE_THREAD(dict_locals)); }, true},
        {"warnings_action", [] { return ctx_word(&OV_STATE_THREAD(warnings_action)); }, true},
        {"last_pool", [] { return ctx_word(&OV_STATE_VM(last_pool)); }, true},
        {"rtc_time_source", [] { return ctx_word(&OV_STATE_VM(rtc_time_source)); }, true},
        {"vfs_mount_table", [] { return ctx_word(&OV_STATE_VM(vfs_mount_table)); }, true},
        {"qstr_last_chunk", [] { return ctx_word(&OV_STATE_VM(qstr_last_chunk)); }, true},
        {"qstr_last_used", [] { return ctx_word(&OV_STATE_VM(qstr_last_used)); }, true},
        {"ov_optimise_value", [] { return ctx_word(&OV_STATE_VM(ov_optimise_value)); }, false},
        {"gc_lock_depth..pystack_cur", [] { return ctx_word(&OV_STATE_THREAD(pystack_start)); }, false},
    };
    for (const auto &c : cases) {
        void **field = c.field();
        // The interpreter's own value is put back before the second collection, which also removes
        // the last reference to the probe.
        void *saved = *field;
        uintptr_t h = alloc_hidden(16);
        store_hidden(field, h);
        collect();
        EXPECT_EQ(is_live(h), c.root) << c.name;
        *field = saved;
        collect();
        EXPECT_FALSE(is_live(h)) << c.name;
    }
}

// At file scope because the queue still refers to it after the helper that queued it has returned.
background_callback_t test_cb;

__attribute__((noinline)) void queue_with_hidden_data(uintptr_t h) {
    background_callback_add(&test_cb, [](void *) {}, reveal(h));
}

TEST_F(Gc, queued_background_callbacks_keep_their_data) {
    uintptr_t h = alloc_hidden(16);
    queue_with_hidden_data(h);
    collect();
    EXPECT_TRUE(is_live(h));
    // Emptying the queue takes away the last reference to the data.
    background_callback_reset();
    collect();
    EXPECT_FALSE(is_live(h));
}

// A root with more children than the mark stack holds; each child leads to a
// chain that only it reaches, so a child that was marked but not pushed hides
// its chain until the overflow rescan. While it is built the root is pinned:
// the compiler may keep only interior pointers to it.
__attribute__((noinline)) uintptr_t make_wide_tree(size_t width, size_t depth, std::vector<uintptr_t> *all) {
    void **pin = pin_slots(1);
    auto **root = static_cast<void **>(m_malloc(width * sizeof(void *)));
    pin[0] = root;
    all->push_back(hide(root));
    // Each new node is linked into its parent before the next allocation, since that allocation
    // may collect and would free a node nothing refers to yet.
    for (size_t i = 0; i < width; ++i) {
        void **node = static_cast<void **>(m_malloc(16));
        root[i] = node;
        all->push_back(hide(node));
        // The depth counts the first node too: 3 gives the child and two more below it. A tree
        // holds 1 + width * depth objects in total.
        for (size_t d = 1; d < depth; ++d) {
            auto **next = static_cast<void **>(m_malloc(16));
            node[1] = next;  // not the first word: any word of a scanned block counts
            all->push_back(hide(next));
            node = next;
        }
    }
    // From here on nothing on the frame stack refers to the tree. The vector holds hidden
    // addresses, so it keeps nothing alive either.
    ov_pystack_free(pin);
    return hide(root);
}

__attribute__((noinline)) bool mark_from_root_only(uintptr_t h) {
    void *root = reveal(h);
    // Runs the phases of a collection by hand, in their required order, so that the tree is
    // reached from this one word. The overflow flag is read between marking and gc_collect_end,
    // while it still tells about this marking.
    gc_collect_start();
    gc_collect_root(&root, 1);
    bool overflowed = OV_STATE_MEM(gc_stack_overflow);
    gc_collect_end();
    return overflowed;
}

TEST_F(Gc, mark_stack_overflow_is_recovered) {
    std::vector<uintptr_t> all;
    all.reserve(1024);
    // Three times as many children as the mark stack has entries, each heading a chain of three
    // nodes.
    uintptr_t root = make_wide_tree(3 * ORVANE_ALLOC_GC_STACK_SIZE, 3, &all);
    clobber_stack();
    EXPECT_TRUE(mark_from_root_only(root)) << "the tree is too small to overflow the mark stack";
    // The losses are counted and not asserted one by one, so a failure shows how much of the tree
    // was missed.
    size_t dead = 0;
    for (uintptr_t h : all) {
        dead += !is_live(h);
    }
    EXPECT_EQ(dead, 0u) << "of " << all.size() << " objects";
    // With the root gone everything must die, which proves that the survival above came from the
    // root and not from stray addresses.
    collect();
    for (uintptr_t h : all) {
        ASSERT_FALSE(is_live(h));
    }
}

TEST_F(Gc, deep_chain_is_marked_from_the_c_stack) {
    std::vector<uintptr_t> all;
    all.reserve(1024);
    // One child with a chain of 500 nodes: 501 objects, all hanging from the root's first word.
    uintptr_t root = make_wide_tree(1, 500, &all);
    EXPECT_TRUE(survives_with_stack_word(root, 0));
    for (uintptr_t h : all) {
        ASSERT_TRUE(is_live(h));
    }
}

// ---- finalisers ----------------------------------------------------------------

}  // namespace

// A type whose __del__ is a callable object recording how it was called.
namespace {
// Written by del_call and read by the tests. GcFinaliser::SetUp resets all five; a test outside
// that fixture has to reset the ones it uses.
int del_calls;
void *del_self;
bool del_saw_lock;
void *del_alloc;
bool del_raises;

ov_obj_t del_call(ov_obj_t, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ++del_calls;
    // Stays null unless the call had exactly one positional argument and no keywords, so a wrong
    // calling form fails the comparison with the object.
    del_self = n_args == 1 && n_kw == 0 ? ov_obj_to_ptr(args[0]) : nullptr;
    del_saw_lock = gc_is_locked();
    // The maybe variant reports failure as null, so the attempt can be recorded without raising
    // inside the finaliser.
    del_alloc = m_malloc_maybe(16);
    // Raising comes last so that the call is already counted.
    if (del_raises) {
        ov_raise_ValueError(nullptr);
    }
    return ov_const_none;
}

// Declared ahead because of a cycle: the type needs this function, the function needs del_fun_obj,
// and that object needs its own type.
void finalisable_attr(ov_obj_t self, qstr attr, ov_obj_t *dest);
}  // namespace

OV_DEFINE_CONST_OBJ_TYPE(test_gc_del_fun_type, OV_QSTR_object, OV_TYPE_FLAG_NONE, ov_slot_call(del_call));
OV_DEFINE_CONST_OBJ_TYPE(test_gc_finalisable_type, OV_QSTR_object, OV_TYPE_FLAG_NONE, ov_slot_attr(finalisable_attr));
extern const ov_obj_type_t test_gc_del_fun_type;
extern const ov_obj_type_t test_gc_finalisable_type;

namespace {
// A constant outside the heap, so looking up __del__ needs no allocation while the heap is locked.
const ov_obj_base_t del_fun_obj = {&test_gc_del_fun_type};

void finalisable_attr(ov_obj_t self, qstr attr, ov_obj_t *dest) {
    // A null dest[0] on entry marks a load. The answer is a pair of function and self, a bound
    // method, which is why del_call receives the object as its one argument. For other names dest
    // is left untouched.
    if (dest[0] == OV_OBJ_NULL && attr == OV_QSTR___del__) {
        dest[0] = ov_obj_from_ptr(&del_fun_obj);
        dest[1] = self;
    }
}

__attribute__((noinline)) uintptr_t alloc_finalisable(const ov_obj_type_t *type) {
    auto *o = static_cast<ov_obj_base_t *>(m_malloc_helper(16, M_MALLOC_RAISE_ERROR | M_MALLOC_COLLECT | M_MALLOC_WITH_FINALISER));
    EXPECT_EQ(o->type, nullptr) << "the type word starts null";
    // Until this store a collection would free the block without calling anything, as for the null
    // type passed by one of the tests.
    o->type = type;
    return hide(o);
}

class GcFinaliser : public Gc {
  protected:
    void SetUp() override {
        // The base class starts the interpreter and wipes the stack before the records are reset.
        Gc::SetUp();
        del_calls = 0;
        del_self = nullptr;
        del_saw_lock = false;
        // A non-null marker: finding null afterwards proves both that the finaliser ran and that
        // its allocation failed.
        del_alloc = reinterpret_cast<void *>(1);
        del_raises = false;
    }
};

TEST_F(GcFinaliser, object_without_a_type_is_freed_without_a_call) {
    uintptr_t h = alloc_finalisable(nullptr);
    collect();
    EXPECT_FALSE(is_live(h));
    EXPECT_EQ(del_calls, 0);
}

TEST_F(GcFinaliser, del_runs_once_with_the_heap_locked) {
    uintptr_t h = alloc_finalisable(&test_gc_finalisable_type);
    void **pin = pin_slots(1);
    store_hidden(pin, h);
    collect();
    EXPECT_EQ(del_calls, 0) << "reachable: not finalised";
    ov_pystack_free(pin);
    collect();
    EXPECT_EQ(del_calls, 1);
    // The plain address may appear in this frame now, because the block has already been freed and
    // the later collection has nothing left to keep.
    EXPECT_EQ(del_self, reveal(h)) << "called as a method of the object";
    EXPECT_TRUE(del_saw_lock);
    EXPECT_EQ(del_alloc, nullptr) << "allocation inside a finaliser must fail";
    EXPECT_FALSE(is_live(h));
    EXPECT_FALSE(gc_is_locked());
    collect();
    EXPECT_EQ(del_calls, 1) << "a finaliser runs only once";
}

TEST_F(GcFinaliser, explicit_free_skips_the_finaliser) {
    uintptr_t h = alloc_finalisable(&test_gc_finalisable_type);
    // After gc_free the block no longer counts as finalisable, so whoever frees explicitly must do
    // any cleanup beforehand.
    free_hidden(h);
    collect();
    EXPECT_EQ(del_calls, 0);
}

TEST_F(GcFinaliser, an_exception_in_del_is_swallowed) {
    del_raises = true;
    uintptr_t a = alloc_finalisable(&test_gc_finalisable_type);
    uintptr_t b = alloc_finalisable(&test_gc_finalisable_type);
    // The swallowed exception is printed, so the output is captured both to check it and to keep
    // it out of the test log.
    testing::internal::CaptureStdout();
    collect();
    std::string out = testing::internal::GetCapturedStdout();
    // Two calls show that an exception ends one finaliser and not the sweep over the remaining
    // objects.
    EXPECT_EQ(del_calls, 2) << "the second finaliser still runs";
    EXPECT_FALSE(is_live(a));
    EXPECT_FALSE(is_live(b));
    EXPECT_NE(out.find("ValueError"), std::string::npos) << out;
    EXPECT_FALSE(gc_is_locked());
}

TEST(GcDeinit, runs_every_finaliser_and_returns_added_areas) {
    ov_test_vm_start(4096);  // makes sure the port heap exists
    ov_test_vm_stop();
    // Measured with the interpreter stopped, so that it can be compared with the figure after the
    // final stop.
    size_t port_free_before = port_heap_free_bytes();
    ov_test_vm_start(4096);
    del_calls = 0;
    del_raises = false;
    // With eight-byte pointers 401 slots take 3208 bytes of the 4096-byte frame stack. The 400
    // blocks stored in them need 6400 bytes, more than the whole first area.
    void **pin = pin_slots(401);
    store_hidden(&pin[0], alloc_finalisable(&test_gc_finalisable_type));
    for (int i = 1; i <= 400; ++i) {
        pin[i] = m_malloc(16);  // more than the first area holds
    }
    ASSERT_NE(OV_STATE_MEM(area).next, nullptr);
    ov_test_vm_stop();
    EXPECT_EQ(del_calls, 1) << "reachable objects are finalised too";
    // Equal figures mean that the added area went back to the port heap together with the first
    // one.
    EXPECT_EQ(port_heap_free_bytes(), port_free_before);
    EXPECT_FALSE(gc_alloc_possible());
}

// ---- the heap lock ----------------------------------------------------------------

TEST_F(Gc, free_while_locked_waits_for_the_next_collection) {
    uintptr_t h = alloc_hidden(32);
    gc_lock();
    gc_lock();
    EXPECT_TRUE(gc_is_locked());
    // Two calls bring the field to 4, not 2, so it is no plain count of locks.
    EXPECT_EQ(OV_STATE_THREAD(gc_lock_depth), 4);
    // Under the lock gc_free leaves the block allocated. Unlocking does not catch up on it either:
    // the block goes when a collection finds it unreachable.
    free_hidden(h);
    EXPECT_TRUE(is_live(h));
    EXPECT_EQ(gc_alloc(16, 0), nullptr);
    EXPECT_EQ(m_malloc_maybe(16), nullptr);
    gc_unlock();
    free_hidden(h);
    EXPECT_TRUE(is_live(h)) << "still locked once";
    gc_unlock();
    EXPECT_FALSE(gc_is_locked());
    EXPECT_TRUE(is_live(h));
    collect();
    EXPECT_FALSE(is_live(h));
}

TEST_F(Gc, memory_error_messages) {
    gc_lock();
    ov_obj_t locked = raised_by([] { (void)m_malloc(16); });
    // Reallocating null is an allocation, so it fails in the same way under the lock.
    ov_obj_t locked_realloc = raised_by([] { (void)m_realloc(nullptr, 16); });
    gc_unlock();
    // With the heap locked the exception cannot get its message string, so
    // only its type shows.
    ASSERT_NE(locked, OV_OBJ_NULL);
    EXPECT_EQ(ov_obj_get_type(locked), &ov_type_MemoryError);
    ASSERT_NE(locked_realloc, OV_OBJ_NULL);
    EXPECT_EQ(ov_obj_get_type(locked_realloc), &ov_type_MemoryError);

    // More than any area the port heap could still provide.
    static size_t huge;
    // One byte more than the largest area that could be added. It is static so that the lambdas
    // can use it without capturing. The later requests add different amounts, so each message must
    // carry the size of its own request.
    huge = gc_get_max_new_split() + 1;
    auto message = [](size_t n) { return "memory allocation failed, allocating " + std::to_string(n) + " bytes"; };
    ov_obj_t exc = raised_by([] { (void)m_malloc(huge); });
    expect_exception(exc, &ov_type_MemoryError, message(huge).c_str());
    exc = raised_by([] { (void)m_malloc_without_collect(huge + 1000); });
    expect_exception(exc, &ov_type_MemoryError, message(huge + 1000).c_str());
    void *p = m_malloc(16);
    exc = raised_by([&] { (void)m_realloc(p, huge + 5000); });
    expect_exception(exc, &ov_type_MemoryError, message(huge + 5000).c_str());
    EXPECT_EQ(gc_nbytes(p), 16u) << "a failed realloc leaves the block alone";
    EXPECT_EQ(m_malloc_maybe(huge), nullptr);
}

// ---- reallocation ----------------------------------------------------------------

TEST_F(Gc, realloc_shrinks_and_grows_in_place) {
    auto *p = static_cast<uint8_t *>(m_malloc(64));
    std::memset(p, 0x5a, 64);
    // 60 bytes still need four blocks, so nothing changes. 20 bytes need two, which releases the
    // last two; 100 bytes need seven, or 112 bytes.
    EXPECT_EQ(m_realloc(p, 60), p);
    EXPECT_EQ(gc_nbytes(p), 64u);
    EXPECT_EQ(m_realloc(p, 20), p);
    EXPECT_EQ(gc_nbytes(p), 32u);
    void *next = gc_alloc(32, 0);
    EXPECT_EQ(next, p + 32) << "the released tail is free again";
    gc_free(next);
    EXPECT_EQ(m_realloc(p, 100), p);
    EXPECT_EQ(gc_nbytes(p), 112u);
    // Bytes 32 to 63 held 0x5a before the shrink, so reading zero there shows that growing in
    // place clears the blocks it takes over.
    for (size_t i = 0; i < 112; ++i) {
        ASSERT_EQ(p[i], i < 32 ? 0x5a : 0) << "byte " << i;
    }
    // With no old block there is nothing to move, so forbidding a move does not stop the
    // allocation.
    EXPECT_EQ(m_realloc_maybe(nullptr, 10, false) != nullptr, true);
}

TEST_F(Gc, realloc_keeps_the_finaliser_and_scan_bits_when_moving) {
    void **pin = pin_slots(2);
    auto *o = static_cast<ov_obj_base_t *>(m_malloc_helper(16, M_MALLOC_COLLECT | M_MALLOC_WITH_FINALISER));
    pin[0] = o;
    pin[1] = gc_alloc(16, 0);  // blocks growth in place
    // A null type means that no __del__ is looked up for this object or for its moved copy when
    // they go.
    o->type = nullptr;
    auto **moved = static_cast<void **>(m_realloc(o, 64));
    ASSERT_NE(static_cast<void *>(moved), static_cast<void *>(o));
    pin[0] = moved;
    EXPECT_EQ(gc_nbytes(o), 0u) << "the old block is freed";
    const ov_state_mem_area_t &a = OV_STATE_MEM(area);
    // The bit tables are indexed by block number, lowest bit first: block 10 is bit 2 of byte 1.
    size_t block = size_t(reinterpret_cast<uint8_t *>(moved) - a.gc_pool_start) / 16;
    EXPECT_TRUE((a.gc_finaliser_table_start[block / 8] >> (block % 8)) & 1);
    EXPECT_TRUE((a.gc_collect_table_start[block / 8] >> (block % 8)) & 1);

    // The opposite case: a block with neither property must not gain one from the reallocation.
    void *buf = m_malloc_without_collect(16);
    pin[1] = gc_alloc(16, 0);
    void *buf_moved = m_realloc(buf, 64);
    block = size_t(static_cast<uint8_t *>(buf_moved) - a.gc_pool_start) / 16;
    EXPECT_FALSE((a.gc_collect_table_start[block / 8] >> (block % 8)) & 1);
    EXPECT_FALSE((a.gc_finaliser_table_start[block / 8] >> (block % 8)) & 1);
}

TEST_F(SmallGc, growing_the_last_allocation_of_the_heap) {
    gc_info_t info;
    gc_info(&info);
    size_t blocks = info.total / 16;
    void **pin = pin_slots(3);
    // Fills all but the last two blocks, and p takes those. Growing p by one block would run past
    // the end of the pool, and the pinned filler leaves no room for it elsewhere in the area.
    pin[0] = gc_alloc((blocks - 2) * 16, 0);
    auto *p = static_cast<uint8_t *>(gc_alloc(32, 0));
    pin[1] = p;
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p + 32, OV_STATE_MEM(area).gc_pool_end) << "p must end the first area";
    std::memset(p, 0x77, 32);

    // The last argument says whether the block may move. Without that permission the result is
    // null and the caller still owns p unchanged.
    EXPECT_EQ(gc_realloc(p, 48, false), nullptr);
    EXPECT_EQ(gc_nbytes(p), 32u);
    for (size_t i = 0; i < 32; ++i) {
        ASSERT_EQ(p[i], 0x77) << "without moving, the old block is untouched";
    }
    EXPECT_EQ(OV_STATE_MEM(area).next, nullptr) << "a refused realloc adds no area";

    auto *q = static_cast<uint8_t *>(gc_realloc(p, 48, true));
    ASSERT_NE(q, nullptr);
    pin[2] = q;
    EXPECT_NE(q, p);
    EXPECT_FALSE(in_first_area(q)) << "the first area is full: the block moves to a new one";
    EXPECT_TRUE(gc_ptr_on_heap(q));
    EXPECT_EQ(gc_nbytes(q), 48u);
    for (size_t i = 0; i < 48; ++i) {
        ASSERT_EQ(q[i], i < 32 ? 0x77 : 0) << "byte " << i;
    }
    EXPECT_EQ(gc_nbytes(p), 0u) << "the old block is freed";
}

// ---- growth by areas ----------------------------------------------------------------

__attribute__((noinline)) void fill_first_area(void **pin, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // Written straight into the pinned slot, so that clearing the slot later really drops the
        // last reference.
        pin[i] = gc_alloc(16, 0);
        ASSERT_NE(pin[i], nullptr);
        ASSERT_TRUE(in_first_area(pin[i]));
    }
}

// The address leaves through the slot and the caller gets a bool, so no copy stays in the test's
// frame.
__attribute__((noinline)) bool alloc_outside_first_area(void **slot) {
    *slot = gc_alloc(16, 0);
    return *slot != nullptr && !in_first_area(*slot);
}

TEST_F(SmallGc, a_full_heap_grows_by_an_area_and_gives_it_back) {
    size_t port_before = port_heap_free_bytes();
    gc_info_t info;
    gc_info(&info);
    const size_t first_total = info.total;
    const size_t n = first_total / 16;
    // One slot for each block of the first area, plus one for the allocation that no longer fits.
    void **pin = pin_slots(n + 1);
    fill_first_area(pin, n);
    ASSERT_EQ(OV_STATE_MEM(area).next, nullptr);
    EXPECT_TRUE(alloc_outside_first_area(&pin[n])) << "collection frees nothing: a new area";
    const ov_state_mem_area_t *added = OV_STATE_MEM(area).next;
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(static_cast<const void *>(added->gc_alloc_table_start),
              reinterpret_cast<const uint8_t *>(added) + sizeof(ov_state_mem_area_t))
        << "the tables follow the area's own record";
    gc_info(&info);
    EXPECT_GE(info.total - first_total, first_total) << "growth at least doubles the heap";
    EXPECT_LT(port_heap_free_bytes(), port_before);

    // Emptying the first area alone keeps the new one.
    for (size_t i = 0; i < n; ++i) {
        pin[i] = nullptr;
    }
    // The block in slot n still lives in the added area, so that area has to stay.
    collect();
    EXPECT_NE(OV_STATE_MEM(area).next, nullptr);

    pin[n] = nullptr;
    collect();
    // The area's record went with its memory, so added must not be read from here on.
    EXPECT_EQ(OV_STATE_MEM(area).next, nullptr) << "an empty added area is given back";
    gc_info(&info);
    EXPECT_EQ(info.total, first_total);
    EXPECT_EQ(port_heap_free_bytes(), port_before);
}

TEST_F(SmallGc, a_disabled_collector_grows_without_collecting) {
    // An unreachable witness: any collection during the test would free it.
    uintptr_t h = alloc_hidden(16);
    OV_STATE_MEM(gc_auto_collect_enabled) = 0;
    gc_info_t info;
    gc_info(&info);
    // The witness occupies the start of the pool, so the remaining space is one run and can be
    // taken in a single request.
    void *big = gc_alloc(info.free, 0);  // exactly what is left
    ASSERT_NE(big, nullptr);
    void *more = gc_alloc(16, 0);
    ASSERT_NE(more, nullptr);
    EXPECT_FALSE(in_first_area(more));
    EXPECT_TRUE(is_live(h)) << "no collection ran";
    OV_STATE_MEM(gc_auto_collect_enabled) = 1;
}

TEST_F(SmallGc, a_request_the_port_cannot_hold_fails) {
    // At this level failure is a null result; the exception comes from wrappers such as m_malloc.
    void *p = gc_alloc(gc_get_max_new_split() + 16, 0);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(OV_STATE_MEM(area).next, nullptr);
}

// ---- statistics ----------------------------------------------------------------

TEST_F(SmallGc, info_counts_blocks_runs_and_allocations) {
    gc_info_t info;
    gc_info(&info);
    const size_t total = info.total;
    const size_t blocks = total / 16;
    // The total covers the pool alone, without the tables in front of it.
    EXPECT_EQ(total, size_t(OV_STATE_MEM(area).gc_pool_end - OV_STATE_MEM(area).gc_pool_start));
    EXPECT_EQ(info.used, 0u);
    EXPECT_EQ(info.free, total);
    // The units differ: total, used, free and max_new_split are bytes, while max_free and
    // max_block count blocks.
    EXPECT_EQ(info.max_free, blocks);
    EXPECT_EQ(info.max_block, 0u);
    EXPECT_EQ(info.max_new_split, port_heap_get_largest_free_size());

    void **pin = pin_slots(4);
    pin[0] = gc_alloc(16, 0);       // 1 block
    pin[1] = gc_alloc(32, 0);       // 2 blocks
    pin[2] = gc_alloc(5 * 16, 0);   // 5 blocks
    pin[3] = gc_alloc(16, 0);       // 1 block
    // Leaves a hole of five blocks. In use are 1 + 2 + 1 = 4 blocks, and the last of them is the
    // ninth of the pool, so the tail of blocks - 9 is the longest free run.
    gc_free(pin[2]);
    gc_info(&info);
    EXPECT_EQ(info.total, total);
    EXPECT_EQ(info.used, 4u * 16);
    EXPECT_EQ(info.free, total - 4 * 16);
    EXPECT_EQ(info.num_1block, 2u);
    EXPECT_EQ(info.num_2block, 1u);
    EXPECT_EQ(info.max_block, 2u);
    EXPECT_EQ(info.max_free, blocks - 9) << "the run after the last allocation";

    // Too big for the hole, so it starts at the tail: blocks - 9 minus blocks - 20 leaves 11,
    // which still beats the hole's 5.
    void *big = gc_alloc((blocks - 20) * 16, 0);
    ASSERT_NE(big, nullptr);
    gc_info(&info);
    EXPECT_EQ(info.max_block, blocks - 20);
    EXPECT_EQ(info.max_free, 11u) << "the remaining tail";
    gc_free(big);
}

TEST_F(SmallGc, dump_info_prints_the_figures_and_the_block_map) {
    void **pin = pin_slots(2);
    pin[0] = gc_alloc(16, 0);
    pin[1] = gc_alloc(48, 0);
    gc_info_t info;
    gc_info(&info);
    testing::internal::CaptureStdout();
    gc_dump_info(true);
    std::string out = testing::internal::GetCapturedStdout();
    std::string summary = "GC: total: " + std::to_string(info.total) + ", used: 64, free: " +
                          std::to_string(info.total - 64) + ", max new split: " + std::to_string(info.max_new_split);
    EXPECT_NE(out.find(summary), std::string::npos) << out;
    EXPECT_NE(out.find("No. of 1-blocks: 1, 2-blocks: 0, max blk sz: 3, max free sz: " +
                       std::to_string(info.total / 16 - 4)),
              std::string::npos)
        << out;
    // One character per block: h starts an allocation, = continues it and a dot is free. So hh==
    // is the one-block object followed by the three-block one.
    EXPECT_NE(out.find("00000000: hh==...."), std::string::npos) << out;
}

// ---- programming errors -----------------------------------------------------------

TEST(GcDeathTest, freeing_what_is_not_an_allocation_stops_the_program) {
    // In this style the child process runs the test binary afresh, so it does not depend on the
    // state of this process. Each statement starts its own interpreter there.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(
        {
            ov_test_vm_start();
            auto *p = static_cast<uint8_t *>(m_malloc(32));
            gc_free(p + 16);
        },
        "fatal heap error");
    EXPECT_DEATH(
        {
            ov_test_vm_start();
            uint8_t *p = static_cast<uint8_t *>(m_malloc(32));
            (void)gc_realloc(p + 16, 64, true);
        },
        "fatal heap error");
    // Nothing has started an interpreter for this call. That stops the program, unlike a full or
    // locked heap, which gives null.
    EXPECT_DEATH((void)gc_alloc(16, 0), "no interpreter heap");
}

// ---- the Python frame stack -------------------------------------------------------

TEST_F(Gc, pystack_rounds_to_eight_and_unwinds) {
    // Brings the level to zero so that the usage figures below are absolute.
    ov_pystack_free_all();
    EXPECT_EQ(ov_pystack_limit(), 4096u);
    static constexpr struct {
        size_t request;
        size_t usage_after;
    } steps[] = {{1, 8}, {8, 16}, {9, 32}, {0, 32}, {23, 56}};
    std::vector<void *> ptrs;
    // Requests round up to multiples of eight: 1 takes 8, 8 takes 8, 9 takes 16, 0 takes nothing
    // and 23 takes 24, which adds up to 56.
    for (const auto &s : steps) {
        void *p = ov_pystack_alloc(s.request);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
        EXPECT_EQ(ov_pystack_usage(), s.usage_after) << "after " << s.request;
        ptrs.push_back(p);
    }
    // This frame began at offset 16. Freeing it also drops those above it, so frames must be
    // released in reverse order or all at once from the lowest.
    ov_pystack_free(ptrs[2]);
    EXPECT_EQ(ov_pystack_usage(), 16u);
    ov_pystack_free_all();
    EXPECT_EQ(ov_pystack_usage(), 0u);
}

TEST_F(Gc, pystack_exhausted) {
    ov_pystack_free_all();
    void *all = ov_pystack_alloc(4096 - 8);
    ASSERT_NE(all, nullptr);
    // Eight bytes are left and 9 rounds up to 16, so the request is refused.
    ov_obj_t exc = raised_by([] { (void)ov_pystack_alloc(9); });
    expect_exception(exc, &ov_type_RuntimeError, "pystack exhausted");
    EXPECT_EQ(ov_pystack_usage(), 4096u - 8) << "a refused frame takes nothing";
    EXPECT_EQ(raised_by([] { (void)ov_pystack_alloc(8); }), OV_OBJ_NULL) << "the last 8 bytes fit";
    EXPECT_EQ(ov_pystack_usage(), 4096u);
    // Also releases the 8 bytes taken inside the lambda above, which lie after this frame.
    ov_pystack_free(all);
}

// ---- the C-stack check ---------------------------------------------------------------

__attribute__((noinline)) size_t usage_one_frame_down() {
    // The volatile padding keeps the frame from being optimised down to nothing, so the depth
    // measured here is clearly greater than the caller's.
    volatile char pad[256];
    pad[0] = 0;
    (void)pad[0];
    return ov_stack_usage();
}

TEST_F(Gc, cstack_check_raises_past_the_limit) {
    size_t usage = ov_stack_usage();
    EXPECT_GT(usage, 0u);
    EXPECT_GT(usage_one_frame_down(), usage);
    size_t saved = OV_STATE_THREAD(stack_limit);
    // The same check passes under the normal limit, so the exception below comes from the lowered
    // one.
    EXPECT_EQ(raised_by([] { ov_cstack_check(); }), OV_OBJ_NULL);
    // Half the present depth is already exceeded, so the check has to raise without any real
    // recursion.
    ov_stack_set_limit(usage / 2);
    ov_obj_t exc = raised_by([] { ov_cstack_check(); });
    // Restored before the message is printed, so that the printing runs under the normal limit.
    ov_stack_set_limit(saved);
    expect_exception(exc, &ov_type_RuntimeError, "maximum recursion depth exceeded");
}

}  // namespace
