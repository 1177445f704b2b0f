// The simulated board's hardware random-number generator: the host's entropy.
#include "shared-bindings/os/__init__.h"

#include <unistd.h>

bool common_hal_os_urandom(uint8_t *buffer, size_t length) {
    // getentropy hands out at most 256 bytes a call.
    while (length > 0) {
        size_t n = length < 256 ? length : 256;
        if (getentropy(buffer, n) != 0) {
            return false;
        }
        buffer += n;
        length -= n;
    }
    return true;
}
