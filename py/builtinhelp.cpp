// py/builtinhelp.cpp: help(), printed on the console.
// Texts that carry their own "\r\n" go through the raw console; everything
// printed from objects goes through the cooked one, which turns "\n" into
// "\r\n", so every line reaches the terminal ended the same way.
#include <cstring>

#include "py/builtin.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/ovhal.h"
#include "py/ovprint.h"

static void raw_console_strn(void *data, const char *str, size_t len) {
    (void)data;
    ov_hal_stdout_tx_strn(str, len);
}
static constinit const ov_print_t raw_console_print = {nullptr, raw_console_strn};

void ov_help_print_welcome() {
    ov_cprintf(&raw_console_print,
               OV_ERROR_TEXT("Welcome to Brenwick Lumaro %s!\r\n\r\nVisit %s for more information.\r\n\r\n"
                             "To list built-in modules type `help(\"modules\")`.\r\n"),
               ORVANE_GIT_TAG, LUMARO_WEB_SITE);
}

static void add_module_names(ov_obj_t list, const ov_obj_dict_t *table) {
    const ov_map_t *map = &table->map;
    for (size_t i = 0; i < map->alloc; ++i) {
        if (ov_map_slot_is_filled(map, i)) {
            ov_obj_list_append(list, map->table[i].key);
        }
    }
}

// Column width: each name is padded to the next multiple of it.
inline constexpr size_t help_column_width = 18;
inline constexpr size_t help_columns = 4;

void ov_help_print_modules() {
    ov_obj_t list = ov_obj_new_list(0, nullptr);
    add_module_names(list, &ov_builtin_module_dict);
    add_module_names(list, &ov_builtin_extensible_module_dict);
    ov_map_t no_kw;
    ov_map_init_fixed_table(&no_kw, 0, nullptr);
    ov_obj_list_sort(1, &list, &no_kw);

    size_t len;
    ov_obj_t *items;
    ov_obj_list_get(list, &len, &items);
    // Column-major: row i holds items i, i + rows, i + 2 * rows, ...
    size_t rows = (len + help_columns - 1) / help_columns;
    for (size_t row = 0; row < rows; ++row) {
        for (size_t i = row; i < len; i += rows) {
            size_t name_len;
            const char *name = reinterpret_cast<const char *>(qstr_data(ov_obj_qstr_value(items[i]), &name_len));
            ov_print_strn(&ov_plat_print, name, name_len, 0, ' ', 0);
            if (i + rows < len) {
                size_t pad = help_column_width - name_len % help_column_width;
                ov_print_strn(&ov_plat_print, "", 0, 0, ' ', int(pad));
            }
        }
        ov_print_str(&ov_plat_print, "\n");
    }
    ov_cprintf(&raw_console_print, OV_ERROR_TEXT("Plus any modules on the filesystem\r\n"));
}

// What help(obj) lists: a module's globals, a type's own table, else the
// table of the object's type.
static const ov_obj_dict_t *help_attr_table(ov_obj_t o) {
    if (ov_obj_is_type(o, &ov_type_module)) {
        return ov_obj_module_get_globals(o);
    }
    if (ov_obj_is_type(o, &ov_type_type)) {
        return ov_type_get_locals_dict(ov_obj_to_ptr<const ov_obj_type_t>(o));
    }
    return ov_type_get_locals_dict(ov_obj_get_type(o));
}

static void help_print_obj(ov_obj_t o) {
    ov_print_str(&ov_plat_print, "object ");
    ov_obj_print_helper(&ov_plat_print, o, PRINT_STR);
    ov_printf(&raw_console_print, " is of type %q\r\n", ov_obj_get_type_qstr(o));
    const ov_obj_dict_t *table = help_attr_table(o);
    if (table == nullptr) {
        return;
    }
    const ov_map_t *map = &table->map;
    for (size_t i = 0; i < map->alloc; ++i) {
        if (!ov_map_slot_is_filled(map, i)) {
            continue;
        }
        ov_print_str(&ov_plat_print, "  ");
        ov_obj_print_helper(&ov_plat_print, map->table[i].key, PRINT_STR);
        ov_print_str(&ov_plat_print, " -- ");
        ov_obj_print_helper(&ov_plat_print, map->table[i].value, PRINT_STR);
        ov_print_str(&ov_plat_print, "\n");
    }
}

static ov_obj_t builtin_help(size_t n_args, const ov_obj_t *args) {
    if (n_args == 0) {
        ov_help_print_welcome();
    } else if (ov_obj_is_str(args[0]) && ov_obj_equal(args[0], ov_obj_new_qstr(OV_QSTR_modules))) {
        ov_help_print_modules();
    } else {
        help_print_obj(args[0]);
    }
    return ov_const_none;
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ov_builtin_help_obj, 0, 1, builtin_help);
