#include "ov_test_env.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "py/gc.h"
#include "py/objexcept.h"
#include "py/ovstate.h"
#include "py/qstr.h"
#include "supervisor/port_heap.h"

static bool port_heap_ready;
static void *heap_mem;
static size_t heap_len;
static void *pystack_mem;

static void *take(size_t n, const char *what) {
    void *p = port_malloc(n, false);
    if (p == nullptr) {
        std::fprintf(stderr, "ov_test_vm_start: no room for the %s (%zu bytes)\n", what, n);
        std::abort();
    }
    return p;
}

void ov_test_vm_start(size_t heap_bytes, size_t pystack_bytes) {
    if (heap_mem != nullptr) {
        std::fprintf(stderr, "ov_test_vm_start: the previous test did not call ov_test_vm_stop\n");
        std::abort();
    }
    // Room for both, plus as much again so that the heap can grow by an area.
    size_t want = 2 * (heap_bytes + pystack_bytes) + 4096;
    if (!port_heap_ready || port_heap_get_largest_free_size() < want) {
        port_heap_host_init(want);
        port_heap_ready = true;
    }
    pystack_mem = take(pystack_bytes, "Python frame stack");
    heap_mem = take(heap_bytes, "heap");
    heap_len = heap_bytes;

    ov_pystack_init(pystack_mem, static_cast<uint8_t *>(pystack_mem) + pystack_bytes);
    gc_init(heap_mem, static_cast<uint8_t *>(heap_mem) + heap_bytes);

    // Nothing of an earlier run may stay reachable: the VM part is rebuilt
    // from zero, and the thread part loses its namespaces and exceptions.
    OV_STATE_THREAD(dict_locals) = nullptr;
    OV_STATE_THREAD(dict_globals) = nullptr;
    OV_STATE_THREAD(ov_pending_exception) = OV_OBJ_NULL;
    OV_STATE_THREAD(stop_iteration_arg) = OV_OBJ_NULL;
    OV_STATE_THREAD(warnings_action) = WARNINGS_DEFAULT;
    std::memset(static_cast<void *>(&ov_state_ctx.vm), 0, sizeof(ov_state_ctx.vm));

    qstr_init();
    ov_init_emergency_exceptions();
}

void ov_test_vm_stop() {
    if (heap_mem == nullptr) {
        return;
    }
    gc_deinit();
    // The namespaces and pending exception pointed into the heap just released.
    OV_STATE_THREAD(dict_locals) = nullptr;
    OV_STATE_THREAD(dict_globals) = nullptr;
    OV_STATE_THREAD(ov_pending_exception) = OV_OBJ_NULL;
    OV_STATE_THREAD(stop_iteration_arg) = OV_OBJ_NULL;
    port_free(heap_mem);
    port_free(pystack_mem);
    heap_mem = nullptr;
    pystack_mem = nullptr;
    heap_len = 0;
}

void *ov_test_heap_start() { return heap_mem; }
void *ov_test_heap_end() { return static_cast<uint8_t *>(heap_mem) + heap_len; }
