// The port heap over a private region: allocation, coalescing, the largest
// free size, and a long random run checked against a plain model.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "supervisor/port_heap.h"

namespace {

// A block as the walk reports it. The address is kept as an integer so that gaps between blocks
// can be checked with plain arithmetic.
struct walked_block {
    uintptr_t ptr;
    size_t size;
    bool used;
};

// The walk takes a plain function pointer, so the lambda captures nothing and reaches the vector
// through ctx. The result is a snapshot: after an allocation or a free, call this again.
std::vector<walked_block> walk() {
    std::vector<walked_block> blocks;
    port_heap_walk(
        [](void *ptr, size_t size, bool used, void *ctx) {
            static_cast<std::vector<walked_block> *>(ctx)->push_back({reinterpret_cast<uintptr_t>(ptr), size, used});
        },
        &blocks);
    return blocks;
}

// What the walk must always show: blocks in address order without overlap,
// no two free blocks side by side (frees merge at once), and the free
// figures the queries report.
void check_invariants() {
    std::vector<walked_block> blocks = walk();
    size_t free_total = 0;
    size_t largest = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const walked_block &b = blocks[i];
        // A failed ASSERT leaves only this helper, not the test that called it, so a caller that
        // must stop has to check for the failure itself.
        ASSERT_EQ(b.ptr % 8, 0u);
        ASSERT_EQ(b.size % 8, 0u);
        if (i > 0) {
            // The comparison is strict because ptr and size describe only the usable bytes. With
            // 200 bytes at address A, the next block must start above A + 200, not at it.
            ASSERT_GT(b.ptr, blocks[i - 1].ptr + blocks[i - 1].size) << "blocks overlap";
            ASSERT_FALSE(!b.used && !blocks[i - 1].used) << "two free neighbours at block " << i;
        }
        if (!b.used) {
            free_total += b.size;
            largest = std::max(largest, b.size);
        }
    }
    ASSERT_EQ(port_heap_free_bytes(), free_total);
    // With no free block, largest stays 0, which is also what the query must answer for a full
    // heap.
    ASSERT_EQ(port_heap_get_largest_free_size(), largest);
}

class PortHeap : public testing::Test {
  protected:
    static constexpr size_t REGION = 64 * 1024;
    alignas(8) static inline uint8_t region[REGION];
    size_t initial_largest = 0;

    void SetUp() override {
        // Each test starts with a new heap over the same static region, so blocks left by an
        // earlier test are forgotten.
        port_heap_init(region, REGION);
        // Tests that free everything compare against this figure at the end: reaching it again
        // means that all the pieces have merged.
        initial_largest = port_heap_get_largest_free_size();
    }
    // Give the rest of the test program its port heap back.
    void TearDown() override { port_heap_host_init(0); }
};

TEST_F(PortHeap, fresh_region_is_one_free_block) {
    std::vector<walked_block> blocks = walk();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_FALSE(blocks[0].used);
    EXPECT_EQ(initial_largest, blocks[0].size);
    EXPECT_GT(initial_largest, REGION - 4096) << "the bookkeeping takes more than expected";
    EXPECT_LE(initial_largest, REGION);
    EXPECT_EQ(port_heap_free_bytes(), initial_largest);
}

TEST_F(PortHeap, allocations_are_aligned_distinct_and_hold_their_bytes) {
    // The sizes sit on and around multiples of 8 and around 128, and include the empty request.
    static constexpr size_t sizes[] = {0, 1, 7, 8, 9, 24, 100, 127, 128, 129, 1000, 4096};
    std::vector<uint8_t *> ptrs;
    for (size_t i = 0; i < std::size(sizes); ++i) {
        // The second argument alternates, so both of its values must meet the same promises.
        auto *p = static_cast<uint8_t *>(port_malloc(sizes[i], i % 2 == 0));
        ASSERT_NE(p, nullptr) << "size " << sizes[i];
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
        // The fill is i + 1, different for each block. It is read back only after the last
        // allocation, so a later block that overlaps an earlier one shows up.
        std::memset(p, int(i + 1), sizes[i]);
        ptrs.push_back(p);
    }
    for (size_t i = 0; i < ptrs.size(); ++i) {
        for (size_t j = 0; j < sizes[i]; ++j) {
            ASSERT_EQ(ptrs[i][j], uint8_t(i + 1)) << "allocation " << i << " overwritten at " << j;
        }
    }
    for (size_t i = 0; i + 1 < ptrs.size(); ++i) {
        EXPECT_NE(ptrs[i], ptrs[i + 1]);  // even zero-byte requests get their own block
    }
    check_invariants();
    for (uint8_t *p : ptrs) {
        port_free(p);
    }
    port_free(nullptr);
    check_invariants();
    EXPECT_EQ(port_heap_get_largest_free_size(), initial_largest);
    EXPECT_EQ(walk().size(), 1u);
}

TEST_F(PortHeap, frees_merge_with_both_neighbours) {
    void *a = port_malloc(200, false);
    void *b = port_malloc(300, false);
    void *c = port_malloc(400, false);
    void *d = port_malloc(100, false);  // keeps c's block from merging with the tail
    ASSERT_TRUE(a && b && c && d);
    port_free(a);
    // b is still in use between the two freed blocks, so nothing can merge yet.
    port_free(c);
    check_invariants();
    EXPECT_EQ(walk().size(), 5u);  // a free, b, c free, d, the tail
    port_free(b);                   // joins a and c into one block
    check_invariants();
    std::vector<walked_block> blocks = walk();
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_FALSE(blocks[0].used);
    // The merged block may be larger than 900 bytes, since the space between the old blocks joins
    // it too.
    EXPECT_GE(blocks[0].size, 200u + 300 + 400);
    // With the tail taken, the merged block alone serves a request as big as
    // all three together.
    void *tail = port_malloc(port_heap_get_largest_free_size(), false);
    ASSERT_NE(tail, nullptr);
    // An address above d shows that the request took the tail and left the merged block free for
    // the next one.
    EXPECT_GT(tail, d);
    void *big = port_malloc(900, false);
    EXPECT_EQ(big, a);
    port_free(big);
    port_free(tail);
    port_free(d);
    EXPECT_EQ(walk().size(), 1u);
    EXPECT_EQ(port_heap_get_largest_free_size(), initial_largest);
}

TEST_F(PortHeap, largest_free_size_is_exactly_grantable) {
    // Asking for exactly the reported size must succeed and leave nothing, not even room for one
    // byte.
    void *hog = port_malloc(initial_largest, false);
    ASSERT_NE(hog, nullptr) << "the whole free block must be grantable";
    EXPECT_EQ(port_heap_get_largest_free_size(), 0u);
    EXPECT_EQ(port_malloc(1, false), nullptr);
    port_free(hog);

    // Leave one free block of an awkward size in the middle, the rest taken.
    void *left = port_malloc(1000, false);
    // 5000 - 24 is 4976, a multiple of 8 but not a round figure.
    void *hole = port_malloc(5000 - 8 * 3, false);
    // Taking all that is left makes the hole the only free block once it is released.
    void *right = port_malloc(port_heap_get_largest_free_size(), false);
    ASSERT_TRUE(left && hole && right);
    EXPECT_EQ(port_heap_get_largest_free_size(), 0u);
    port_free(hole);
    size_t largest = port_heap_get_largest_free_size();
    EXPECT_GE(largest, 5000u - 8 * 3);
    // Sizes go in steps of 8, so this is the next size up. Its refusal and the grant below pin the
    // limit from both sides.
    EXPECT_EQ(port_malloc(largest + 8, false), nullptr);
    void *again = port_malloc(largest, false);
    EXPECT_EQ(again, hole);
    port_free(again);
    port_free(left);
    port_free(right);
    check_invariants();
    EXPECT_EQ(port_heap_get_largest_free_size(), initial_largest);
}

TEST_F(PortHeap, requests_beyond_the_region_fail) {
    EXPECT_EQ(port_malloc(REGION, false), nullptr);
    // Rounding SIZE_MAX up to a multiple of 8 wraps to 0, so a heap that rounds before it checks
    // the size would grant this request.
    EXPECT_EQ(port_malloc(SIZE_MAX, false), nullptr);
    EXPECT_EQ(port_malloc(SIZE_MAX / 2 + 1, false), nullptr);
    check_invariants();
}

TEST_F(PortHeap, a_region_too_small_for_anything) {
    static uint8_t tiny[32];
    // This replaces the region that SetUp installed. TearDown sets up the host heap afterwards as
    // usual.
    port_heap_init(tiny, sizeof tiny);
    EXPECT_EQ(port_malloc(1, false), nullptr);
    EXPECT_EQ(port_heap_get_largest_free_size(), 0u);
    EXPECT_EQ(port_heap_free_bytes(), 0u);
    // Such a heap has no blocks at all, rather than one free block of size 0.
    EXPECT_TRUE(walk().empty());
}

// Random allocations and frees, each checked against a model of the live
// blocks: contents survive, the walk shows exactly the live blocks, and a
// request fails only when no free block could hold it.
TEST_F(PortHeap, random_operations_match_a_model) {
    struct live_alloc {
        uint8_t *ptr;
        size_t size;
        uint8_t fill;
    };
    std::vector<live_alloc> live;
    // The fixed seed gives the same sequence on each run, so a failing step can be reproduced.
    std::mt19937 rng(12345);
    size_t failures = 0;
    for (int step = 0; step < 20000; ++step) {
        // Slightly more allocations than frees let the live set grow until requests are refused.
        bool do_alloc = live.empty() || rng() % 100 < 55;
        if (do_alloc) {
            size_t size;
            switch (rng() % 10) {
                case 0: size = rng() % 16384; break;
                case 1: size = 0; break;
                default: size = rng() % 512; break;
            }
            // Taken before the call, because a refusal has to be judged by the free blocks that
            // the request met.
            std::vector<walked_block> before = walk();
            auto *p = static_cast<uint8_t *>(port_malloc(size, false));
            if (p == nullptr) {
                ++failures;
                // The size a block needs: rounded up to 8 and at least 8. A request of 13 needs
                // 16, and one of 0 needs 8.
                size_t need = std::max<size_t>((size + 7) & ~size_t(7), 8);
                for (const walked_block &b : before) {
                    ASSERT_FALSE(!b.used && b.size >= need) << "refused " << size << " with a free block of " << b.size;
                }
                continue;
            }
            ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
            uint8_t fill = uint8_t(rng());
            std::memset(p, fill, size);
            live.push_back({p, size, fill});
        } else {
            size_t i = rng() % live.size();
            // This refers into the vector, so the contents check and the free must come before the
            // slot is overwritten below.
            const live_alloc &a = live[i];
            for (size_t j = 0; j < a.size; ++j) {
                ASSERT_EQ(a.ptr[j], a.fill) << "step " << step << ": block overwritten";
            }
            port_free(a.ptr);
            // The last entry fills the gap. The order of the model does not matter.
            live[i] = live.back();
            live.pop_back();
        }
        if (step % 50 == 0) {
            // Without the wrapper, a failed check inside the helper would not stop the run.
            ASSERT_NO_FATAL_FAILURE(check_invariants());
            std::vector<walked_block> blocks = walk();
            size_t used = 0;
            for (const walked_block &b : blocks) {
                if (!b.used) {
                    continue;
                }
                ++used;
                bool found = false;
                for (const live_alloc &a : live) {
                    if (reinterpret_cast<uintptr_t>(a.ptr) == b.ptr) {
                        ASSERT_GE(b.size, a.size);
                        found = true;
                    }
                }
                ASSERT_TRUE(found) << "a used block nobody allocated";
            }
            // Each used block was found in the model by its address, so equal counts mean that no
            // live block is absent from the walk.
            ASSERT_EQ(used, live.size());
        }
    }
    EXPECT_GT(failures, 0u) << "the run never filled the region, so refusals went unchecked";
    for (const live_alloc &a : live) {
        port_free(a.ptr);
    }
    check_invariants();
    EXPECT_EQ(walk().size(), 1u);
    EXPECT_EQ(port_heap_get_largest_free_size(), initial_largest);
}

}  // namespace
