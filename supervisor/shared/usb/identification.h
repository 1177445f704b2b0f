// supervisor/shared/usb/identification.h: the vendor and product the board
// announces to the USB host.
//
// The board's defaults are build settings. boot.py may replace them through
// supervisor.set_usb_identification(); the replacement is kept in one record
// of the port heap, outside the collected heap, so that it outlives the run
// of boot.py and is there when the descriptors are built at USB start. Once
// made, the record stays for the whole boot.
#pragma once

#include <cstddef>
#include <cstdint>

#ifndef USB_VID
#define USB_VID (0x1209)
#endif
#ifndef USB_PID
#define USB_PID (0x4c4d)
#endif
#ifndef USB_MANUFACTURER
#define USB_MANUFACTURER "Brenwick"
#endif
#ifndef USB_PRODUCT
#define USB_PRODUCT "Lumaro"
#endif

// A string descriptor holds at most 126 UTF-16 units after its 2-byte
// header; the names keep room for the NUL as well.
inline constexpr size_t USB_IDENTIFICATION_NAME_MAX = 126;

struct usb_identification_t {
    uint16_t vid;
    uint16_t pid;
    char manufacturer_name[USB_IDENTIFICATION_NAME_MAX + 2];
    char product_name[USB_IDENTIFICATION_NAME_MAX + 2];
};
static_assert(sizeof(usb_identification_t::manufacturer_name) == 128);
static_assert(sizeof(USB_MANUFACTURER) - 1 <= USB_IDENTIFICATION_NAME_MAX &&
              sizeof(USB_PRODUCT) - 1 <= USB_IDENTIFICATION_NAME_MAX);

// The board's own identification (the build settings above).
extern const usb_identification_t usb_identification_default;

// Set from boot.py; null while the defaults apply.
extern usb_identification_t *custom_usb_identification;

// The identification the next USB start uses: the custom one if set, else
// the defaults.
const usb_identification_t *usb_identification_current();

// Store an identification in custom_usb_identification, making the record on
// first use. A negative vid or pid, and a null name, stand for the board's
// default. Names must be at most USB_IDENTIFICATION_NAME_MAX bytes (the
// caller checks); they are copied and NUL-terminated. False, with nothing
// changed, when the port heap has no room for the record.
[[nodiscard]] bool usb_identification_set(int32_t vid, int32_t pid, const char *manufacturer, size_t manufacturer_len,
                                          const char *product, size_t product_len);
