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
static bool port_heap_is_big;
static void *heap_mem;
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
        ov_test_vm_stop();  // a test that did not stop its interpreter leaks nothing into the next
    }
    // Both regions and the port heap's bookkeeping. A heap that fits the
    // board-sized RAM array always lives there (at a low address, with room
    // left to grow by areas); a bigger one gets a larger region with as much
    // again to grow into.
    size_t want = heap_bytes + pystack_bytes + 8192;
    bool big = want > PORT_HEAP_HOST_RAM_BYTES;
    if (!port_heap_ready || big != port_heap_is_big || port_heap_get_largest_free_size() < want) {
        port_heap_host_init(big ? 2 * want : want);
        port_heap_ready = true;
        port_heap_is_big = big;
    }
    pystack_mem = take(pystack_bytes, "Python frame stack");
    heap_mem = take(heap_bytes, "heap");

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
}
