// The no-echo line reader of getpass.
#include "shared-module/getpass/__init__.h"

#include "py/misc.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/ovhal.h"
#include "py/runtime.h"

ov_obj_t shared_module_getpass_getpass() {
    vstr_t entry;
    vstr_init(&entry, 16);
    for (;;) {
        int c = ov_hal_stdin_rx_chr();
        if (c == 3) {
            ov_raise_o(ov_obj_new_exception(&ov_type_KeyboardInterrupt));
        }
        if ((c == 4 || c < 0) && entry.len == 0) {
            ov_raise_o(ov_obj_new_exception(&ov_type_EOFError));
        }
        if (c < 0) {
            // Only the host's console input can end: what was typed is the entry.
            break;
        }
        if (c == 8 || c == 127) {
            if (entry.len > 0) {
                vstr_cut_tail_bytes(&entry, 1);
            }
        } else if (c == '\r') {
            ov_hal_stdout_tx_str("\r\n");
            break;
        } else if (c >= 32) {
            vstr_add_byte(&entry, uint8_t(c));
        }
    }
    return ov_obj_new_str_from_vstr(&entry);
}
