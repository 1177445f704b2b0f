// The host's RAM for the port heap: a 1 MiB array like the board's RAM, or,
// for programs and tests that ask for more, one larger region taken from the
// C library and kept for the life of the process.
#include <cstdint>
#include <cstdlib>

#include "supervisor/port.h"
#include "supervisor/port_heap.h"

namespace {

constexpr size_t DEFAULT_BYTES = PORT_HEAP_HOST_RAM_BYTES;
alignas(16) uint8_t default_ram[DEFAULT_BYTES];
void *big_ram;
size_t big_bytes;

}  // namespace

void port_heap_host_init(size_t bytes) {
    if (bytes <= DEFAULT_BYTES) {
        port_heap_init(default_ram, DEFAULT_BYTES);
        return;
    }
    if (bytes > big_bytes) {
        // Only a larger request replaces the region; nothing on the old one survives re-initialisation anyway.
        std::free(big_ram);
        size_t n = (bytes + 4095) & ~size_t(4095);
        big_ram = std::aligned_alloc(16, n);
        if (big_ram == nullptr) {
            std::abort();
        }
        big_bytes = n;
    }
    port_heap_init(big_ram, big_bytes);
}

// The simulated board's RAM for the port heap is the array above; its C stack
// is the process's own (port_host.cpp).
uint32_t *port_heap_get_bottom() { return reinterpret_cast<uint32_t *>(default_ram); }

uint32_t *port_heap_get_top() { return reinterpret_cast<uint32_t *>(default_ram + DEFAULT_BYTES); }

void port_heap_init() { port_heap_init(default_ram, DEFAULT_BYTES); }
