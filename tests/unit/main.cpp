// The unit-test entry point. The collector scans the C stack from the current
// position up to the recorded stack top, so the top is taken here, above every
// test frame.
#include <gtest/gtest.h>

#include "py/gc.h"

int main(int argc, char **argv) {
    int stack_top_marker;
    ov_stack_ctrl_init();
    ov_stack_set_top(&stack_top_marker);
    ov_stack_set_limit(1024 * 1024);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
