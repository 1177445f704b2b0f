// The warnings module: warn(message, category=Warning) and simplefilter(action).
#include "shared-bindings/warnings/__init__.h"

#include <cstring>
#include <iterator>

#include "py/builtin.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/ovstate.h"
#include "py/runtime.h"

// Checks the arguments of warn and simplefilter and passes them on to the common_hal functions,
// which apply the filter. The filter set by simplefilter governs later warn calls, and the two
// share nothing else. This declaration gives the constant module object defined at the end
// external linkage, which a const object in C++ would otherwise lack.
extern const ov_obj_module_t ov_module_warnings;

namespace {

enum { ARG_message, ARG_category };
constinit const ov_arg_t warn_args[] = {
    {OV_QSTR_message, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_OBJ_NULL}},
    {OV_QSTR_category, OV_ARG_OBJ, {.u_rom_obj = OV_ROM_PTR(&ov_type_Warning)}},
};

ov_obj_t warnings_warn(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args) {
    ov_arg_val_t vals[std::size(warn_args)];
    ov_arg_parse_all(n_args, args, kw_args, std::size(warn_args), warn_args, vals);
    ov_obj_t category = vals[ARG_category].u_obj;
    // The first test makes sure category is a class before the subclass test looks at it. With
    // category=3 the first test already fails and the second is not run.
    if (!ov_obj_is_type(category, &ov_type_type) ||
        !ov_obj_is_subclass_fast(category, ov_obj_from_ptr(&ov_type_Warning))) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("%q must be a subclass of %q"), qstr(OV_QSTR_category),
                                qstr(OV_QSTR_Warning));
    }
    ov_obj_t message = vals[ARG_message].u_obj;
    (void)ov_obj_str_get_str(message);  // must be text
    // By now category is a Warning class and message is text, as the filter code requires.
    common_hal_warnings_warn(message, category);
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_KW(warnings_warn_obj, 0, warnings_warn);

// Lengths are compared first, so memcmp stays inside both strings and the text needs no
// terminator. A prefix such as "err" fails on 3 against 5.
bool text_is(const char *text, size_t len, const char *word) { return len == strlen(word) && memcmp(text, word, len) == 0; }

ov_obj_t warnings_simplefilter(ov_obj_t action_in) {
    size_t len;
    const char *action = reinterpret_cast<const char *>(ov_obj_str_get_data(action_in, &len));
    uint8_t value;
    if (text_is(action, len, "error")) {
        value = WARNINGS_ERROR;
    } else if (text_is(action, len, "ignore")) {
        value = WARNINGS_IGNORE;
    } else if (text_is(action, len, "always")) {
        value = WARNINGS_ALWAYS;
    } else {
        // An unknown action raises a ValueError without a message and leaves the current filter in
        // place.
        ov_raise_msg(&ov_type_ValueError, nullptr);
    }
    common_hal_warnings_simplefilter(value);
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_1(warnings_simplefilter_obj, warnings_simplefilter);

constinit const ov_rom_map_elem_t warnings_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_warnings)},
    {OV_ROM_QSTR(OV_QSTR_warn), OV_ROM_PTR(&warnings_warn_obj)},
    {OV_ROM_QSTR(OV_QSTR_simplefilter), OV_ROM_PTR(&warnings_simplefilter_obj)},
};
constinit const ov_obj_dict_t warnings_module_globals = ov_rom_dict(warnings_module_globals_table);

}  // namespace

constinit const ov_obj_module_t ov_module_warnings = {{&ov_type_module},
                                                      const_cast<ov_obj_dict_t *>(&warnings_module_globals)};
