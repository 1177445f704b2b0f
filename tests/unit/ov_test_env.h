// tests/unit/ov_test_env.h: a fresh interpreter memory for each unit test.
// ov_test_vm_start takes the first heap area and the Python frame stack from
// the host's port heap (set up on first use), starts the collector and the
// frame stack, clears the namespaces and the pending exception, and resets the
// interned strings and the preallocated exceptions. ov_test_vm_stop runs the
// final collection (every finaliser) and gives the memory back, so a test that
// pairs the two leaves nothing behind. The nlr handler chain is left alone.
#pragma once

#include <cstddef>

void ov_test_vm_start(size_t heap_bytes = 64 * 1024, size_t pystack_bytes = 4096);
void ov_test_vm_stop();
