// The USB identification: the board's defaults and the one set by boot.py.
#include "supervisor/shared/usb/identification.h"

#include <cstring>

#include "supervisor/port_heap.h"

constinit const usb_identification_t usb_identification_default = {USB_VID, USB_PID, USB_MANUFACTURER, USB_PRODUCT};

usb_identification_t *custom_usb_identification;

const usb_identification_t *usb_identification_current() {
    return custom_usb_identification != nullptr ? custom_usb_identification : &usb_identification_default;
}

// The array type fixes dest at 128 bytes, so after the clamp to 126 the NUL lands at index 126 at
// the latest. A null text takes the fallback and its length; a non-null text of length 0 gives an
// empty name instead.
static void copy_name(char (&dest)[USB_IDENTIFICATION_NAME_MAX + 2], const char *text, size_t len,
                      const char *fallback) {
    if (text == nullptr) {
        text = fallback;
        len = strlen(fallback);
    }
    if (len > USB_IDENTIFICATION_NAME_MAX) {
        len = USB_IDENTIFICATION_NAME_MAX;
    }
    if (len > 0) {
        memcpy(dest, text, len);
    }
    dest[len] = 0;
}

bool usb_identification_set(int32_t vid, int32_t pid, const char *manufacturer, size_t manufacturer_len,
                            const char *product, size_t product_len) {
    // The record is obtained before any field is written, so a failed allocation leaves the
    // defaults in force. Later calls overwrite the same record.
    if (custom_usb_identification == nullptr) {
        void *block = port_malloc(sizeof(usb_identification_t), false);
        if (block == nullptr) {
            return false;
        }
        custom_usb_identification = static_cast<usb_identification_t *>(block);
    }
    usb_identification_t *id = custom_usb_identification;
    // An omitted value returns to the board's default, not to what an earlier call stored: vid
    // 0x1234 followed by vid -1 ends at USB_VID.
    id->vid = vid < 0 ? uint16_t(USB_VID) : uint16_t(vid);
    id->pid = pid < 0 ? uint16_t(USB_PID) : uint16_t(pid);
    copy_name(id->manufacturer_name, manufacturer, manufacturer_len, USB_MANUFACTURER);
    copy_name(id->product_name, product, product_len, USB_PRODUCT);
    return true;
}
