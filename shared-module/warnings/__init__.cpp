// The warnings filter and what a warning does under it.
#include "shared-bindings/warnings/__init__.h"

#include "py/objstr.h"
#include "py/ovprint.h"
#include "py/ovstate.h"
#include "py/runtime.h"

void common_hal_warnings_warn(ov_obj_t message, ov_obj_t category) {
    switch (OV_STATE_THREAD(warnings_action)) {
        case WARNINGS_IGNORE:
            return;
        case WARNINGS_ERROR:
            ov_raise_o(ov_call_function_1(category, message));
        default:
            // Every call prints: there is no memory of where it was.
            ov_printf(&ov_plat_print, "%q: %s\n", qstr(ov_obj_to_ptr<ov_obj_type_t>(category)->name),
                      ov_obj_str_get_str(message));
            return;
    }
}

void common_hal_warnings_simplefilter(uint8_t action) { OV_STATE_THREAD(warnings_action) = action; }
