// py/builtinimport.cpp: the default __import__.
//
// A dotted name is resolved one component at a time (a, then a.b, then
// a.b.c). Each level is, in order: a module already in sys.modules; for the
// first component a built-in that always wins, then a file or directory on
// sys.path, then a built-in that a file may replace; for later components a
// sub-module of a built-in package, else a file or directory under the outer
// package's __path__. A module loaded from a file is registered before its
// code runs (so that circular imports see it) and unregistered again by a
// jump callback if that code raises.
#include <cstring>

#include "py/builtin.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/ovstate.h"
#include "py/parse.h"
#include "py/persistentcode.h"

// ---- what is on the file system -------------------------------------------------

#ifndef ORVANE_PORT_HAS_VFS
#include <sys/stat.h>

#include "extmod/vfs.h"

// Once a drive is mounted, modules come from it (sys.path entries such as
// "/" and "/lib" resolve through the mounts); before that, from the host's
// directories.
ov_import_stat_t ov_import_stat(const char *path) {
    if (OV_STATE_VM(vfs_mount_table) != nullptr) {
        return ov_vfs_import_stat(path);
    }
    struct stat st;
    if (stat(path, &st) != 0) {
        return OV_IMPORT_STAT_NO_EXIST;
    }
    if (S_ISDIR(st.st_mode)) {
        return OV_IMPORT_STAT_DIR;
    }
    return S_ISREG(st.st_mode) ? OV_IMPORT_STAT_FILE : OV_IMPORT_STAT_NO_EXIST;
}
#endif

// Precompiled (.ovy) files are looked for only in builds with their loader
// (ov_raw_code_load_file).
#ifndef ORVANE_PERSISTENT_CODE_LOAD
#define ORVANE_PERSISTENT_CODE_LOAD (0)
#endif
inline constexpr bool ov_cfg_persistent_code_load = ORVANE_PERSISTENT_CODE_LOAD;

// Appends `suffix` to `path` and reports whether that names a file; the
// suffix is removed again unless it does.
static bool path_with_suffix_is_file(vstr_t *path, const char *suffix) {
    size_t len = path->len;
    vstr_add_str(path, suffix);
    if (ov_import_stat(vstr_null_terminated_str(path)) == OV_IMPORT_STAT_FILE) {
        return true;
    }
    path->len = len;
    return false;
}

// A directory with __init__ is a package; otherwise a source (or precompiled)
// file of the same name wins; a directory with neither is a namespace package.
// For a file, `path` is left naming it (with its extension).
static ov_import_stat_t stat_module(vstr_t *path) {
    ov_import_stat_t stat = ov_import_stat(vstr_null_terminated_str(path));
    if (stat == OV_IMPORT_STAT_DIR) {
        size_t len = path->len;
        bool is_package = path_with_suffix_is_file(path, "/__init__.py") ||
                          (ov_cfg_persistent_code_load && path_with_suffix_is_file(path, "/__init__.ovy"));
        path->len = len;
        if (is_package) {
            return OV_IMPORT_STAT_DIR;
        }
    }
    if (path_with_suffix_is_file(path, ".py") ||
        (ov_cfg_persistent_code_load && path_with_suffix_is_file(path, ".ovy"))) {
        return OV_IMPORT_STAT_FILE;
    }
    // A plain file without the extension is no module.
    return stat == OV_IMPORT_STAT_DIR ? OV_IMPORT_STAT_DIR : OV_IMPORT_STAT_NO_EXIST;
}

// ---- loading --------------------------------------------------------------------

#if ORVANE_PERSISTENT_CODE_LOAD
static bool path_has_suffix(const vstr_t *path, const char *suffix) {
    size_t n = std::strlen(suffix);
    return path->len >= n && std::memcmp(path->buf + path->len - n, suffix, n) == 0;
}

static void restore_namespaces(void *ctx) {
    ov_obj_dict_t *const *saved = static_cast<ov_obj_dict_t *const *>(ctx);
    OV_STATE_THREAD(dict_globals) = saved[0];
    OV_STATE_THREAD(dict_locals) = saved[1];
}

// A precompiled file becomes code units in a context of its own whose globals
// are the module's; its module function runs with them as both namespaces.
static void do_load_precompiled(ov_obj_t module, vstr_t *path) {
    ov_obj_dict_t *globals = ov_obj_module_get_globals(module);
    qstr filename = qstr_from_strn(path->buf, path->len);
    ov_compiled_module_t cm;
    cm.context = m_new_obj(ov_module_context_t);
    cm.context->module.base.type = &ov_type_module;
    cm.context->module.globals = globals;
    ov_raw_code_load_file(filename, &cm);
    ov_obj_dict_store(ov_obj_from_ptr(globals), ov_obj_new_qstr(OV_QSTR___file__), ov_obj_new_qstr(filename));
    ov_obj_t fun = ov_make_function_from_proto_fun(cm.rc, cm.context, nullptr);
    ov_obj_dict_t *saved[2] = {OV_STATE_THREAD(dict_globals), OV_STATE_THREAD(dict_locals)};
    ov_with_cleanup(restore_namespaces, saved, [&] {
        OV_STATE_THREAD(dict_globals) = globals;
        OV_STATE_THREAD(dict_locals) = globals;
        ov_call_function_0(fun);
    });
}
#endif

// Runs the file at `path` in the module's namespace.
static void do_load(ov_obj_t module, vstr_t *path) {
#if ORVANE_PERSISTENT_CODE_LOAD
    if (path_has_suffix(path, ".ovy")) {
        do_load_precompiled(module, path);
        return;
    }
#endif
    ov_lexer_t *lex = ov_lexer_new_from_file(qstr_from_strn(path->buf, path->len));
    ov_obj_dict_t *globals = ov_obj_module_get_globals(module);
    ov_obj_dict_store(ov_obj_from_ptr(globals), ov_obj_new_qstr(OV_QSTR___file__), ov_obj_new_qstr(lex->source_name));
    ov_parse_compile_execute(lex, OV_PARSE_FILE_INPUT, globals, globals);
}

// The jump callback that forgets a module whose code raised while loading.
struct nlr_jump_callback_node_unregister_module_t {
    nlr_jump_callback_node_t callback;
    qstr name;
};

static void unregister_module_from_nlr_jump_callback(void *ctx) {
    const auto *node = static_cast<const nlr_jump_callback_node_unregister_module_t *>(ctx);
    ov_map_lookup(&OV_STATE_VM(ov_loaded_modules_dict).map, ov_obj_new_qstr(node->name),
                  OV_MAP_LOOKUP_REMOVE_IF_FOUND);
}

[[noreturn]] static void raise_no_module(qstr full_name) {
    ov_raise_msg_varg(&ov_type_ImportError, OV_ERROR_TEXT("no module named '%q'"), full_name);
}

// Resolves one level of a dotted name: `full` is the prefix so far, `level`
// its last component and `outer` the module of the previous level (null for
// the first). `path` is the importer's path buffer.
static ov_obj_t process_import_at_level(qstr full, qstr level, ov_obj_t outer, vstr_t *path) {
    size_t n_sys_path = 0;
    ov_obj_t *sys_path = nullptr;
    ov_obj_t sys_path_obj = OV_STATE_VM(sys_mutable)[OV_SYS_MUTABLE_PATH];
    if (sys_path_obj != OV_OBJ_NULL) {
        ov_obj_get_array(sys_path_obj, &n_sys_path, &sys_path);
    }

    // With an empty sys.path loaded modules are passed over, so that only
    // built-ins can be found.
    if (n_sys_path > 0) {
        ov_obj_t loaded = ov_obj_dict_get_maybe(ov_obj_from_ptr(&OV_STATE_VM(ov_loaded_modules_dict)),
                                                ov_obj_new_qstr(full));
        if (loaded != OV_OBJ_NULL) {
            return loaded;
        }
    }

    size_t level_len;
    const char *level_text = reinterpret_cast<const char *>(qstr_data(level, &level_len));
    ov_import_stat_t stat = OV_IMPORT_STAT_NO_EXIST;
    if (outer == OV_OBJ_NULL) {
        ov_obj_t builtin = ov_module_get_builtin(level, false);
        if (builtin != OV_OBJ_NULL) {
            return builtin;
        }
        for (size_t i = 0; i < n_sys_path && stat == OV_IMPORT_STAT_NO_EXIST; ++i) {
            size_t entry_len;
            const char *entry = reinterpret_cast<const char *>(ov_obj_str_get_data(sys_path[i], &entry_len));
            vstr_reset(path);
            if (entry_len > 0) {
                vstr_add_strn(path, entry, entry_len);
                vstr_add_byte(path, '/');
            }
            vstr_add_strn(path, level_text, level_len);
            stat = stat_module(path);
        }
        if (stat == OV_IMPORT_STAT_NO_EXIST) {
            builtin = ov_module_get_builtin(level, true);
            if (builtin != OV_OBJ_NULL) {
                return builtin;
            }
            raise_no_module(full);
        }
    } else {
        const ov_obj_dict_t *outer_globals = ov_obj_module_get_globals(outer);
        if (outer_globals->map.is_fixed) {
            // A built-in package holds its built-in sub-modules directly.
            ov_obj_t sub = ov_obj_dict_get_maybe(ov_obj_from_ptr(outer_globals), ov_obj_new_qstr(level));
            if (sub != OV_OBJ_NULL && ov_obj_is_type(sub, &ov_type_module)) {
                return sub;
            }
        }
        ov_obj_t outer_path = ov_obj_dict_get_maybe(ov_obj_from_ptr(outer_globals), ov_obj_new_qstr(OV_QSTR___path__));
        if (outer_path == OV_OBJ_NULL) {
            raise_no_module(full);
        }
        size_t outer_len;
        const char *outer_text = reinterpret_cast<const char *>(ov_obj_str_get_data(outer_path, &outer_len));
        vstr_reset(path);
        vstr_add_strn(path, outer_text, outer_len);
        vstr_add_byte(path, '/');
        vstr_add_strn(path, level_text, level_len);
        stat = stat_module(path);
        if (stat == OV_IMPORT_STAT_NO_EXIST) {
            raise_no_module(full);
        }
    }

    ov_obj_t module = ov_obj_new_module(full);
    nlr_jump_callback_node_unregister_module_t node = {{nullptr, nullptr}, full};
    nlr_push_jump_callback(&node.callback, unregister_module_from_nlr_jump_callback);
    if (stat == OV_IMPORT_STAT_DIR) {
        ov_obj_dict_store(ov_obj_from_ptr(ov_obj_module_get_globals(module)), ov_obj_new_qstr(OV_QSTR___path__),
                          ov_obj_new_str(path->buf, path->len));
        // A directory without __init__ is a namespace package: nothing to run.
        if (path_with_suffix_is_file(path, "/__init__.py") ||
            (ov_cfg_persistent_code_load && path_with_suffix_is_file(path, "/__init__.ovy"))) {
            do_load(module, path);
        }
    } else {
        do_load(module, path);
    }
    // Loading leaves much garbage (the parse tree, the compiler's tables);
    // collecting now keeps the heap from fragmenting around the new module.
    gc_collect();
    if (outer != OV_OBJ_NULL) {
        ov_store_attr(outer, level, module);
    }
    nlr_pop_jump_callback(false);
    return module;
}

// The absolute name of a relative import, interned.
static qstr resolve_relative_name(ov_obj_t context, ov_int_t level, const char *name, size_t name_len) {
    if (context == ov_const_none) {
        context = ov_obj_from_ptr(OV_STATE_THREAD(dict_globals));
    }
    if (!ov_obj_is_exact_type(context, &ov_type_dict)) {
        ov_raise_TypeError(nullptr);
    }
    ov_obj_t this_name_obj = ov_obj_dict_get(context, ov_obj_new_qstr(OV_QSTR___name__));
    size_t this_len;
    const char *this_name = reinterpret_cast<const char *>(ov_obj_str_get_data(this_name_obj, &this_len));
    // A package's own __name__ already names the package.
    if (ov_obj_dict_get_maybe(context, ov_obj_new_qstr(OV_QSTR___path__)) != OV_OBJ_NULL) {
        --level;
    }
    const char *p = this_name + this_len;
    for (; level > 0; --level) {
        while (p > this_name && *--p != '.') {
        }
    }
    size_t prefix_len = size_t(p - this_name);
    if (prefix_len == 0) {
        ov_raise_msg(&ov_type_ImportError, OV_ERROR_TEXT("can't perform relative import"));
    }
    size_t len = prefix_len + (name_len > 0 ? 1 + name_len : 0);
    char *buf = static_cast<char *>(ov_pystack_alloc(len));
    std::memcpy(buf, this_name, prefix_len);
    if (name_len > 0) {
        buf[prefix_len] = '.';
        std::memcpy(buf + prefix_len + 1, name, name_len);
    }
    qstr q = qstr_from_strn(buf, len);
    ov_pystack_free(buf);
    return q;
}

ov_obj_t ov_builtin___import___default(size_t n_args, const ov_obj_t *args) {
    ov_obj_t fromlist = n_args > 3 ? args[3] : ov_const_none;
    ov_int_t level = n_args > 4 ? ov_obj_get_int(args[4]) : 0;
    if (level < 0) {
        ov_raise_ValueError(nullptr);
    }
    size_t len;
    const char *name = reinterpret_cast<const char *>(ov_obj_str_get_data(args[0], &len));
    if (level > 0) {
        qstr full = resolve_relative_name(n_args > 1 ? args[1] : ov_const_none, level, name, len);
        name = reinterpret_cast<const char *>(qstr_data(full, &len));
    }
    if (len == 0) {
        ov_raise_ValueError(nullptr);
    }

    VSTR_FIXED(path, ov_cfg_alloc_path_max);
    ov_obj_t top = OV_OBJ_NULL;
    ov_obj_t outer = OV_OBJ_NULL;
    size_t level_start = 0;
    for (size_t i = 1; i <= len; ++i) {
        if (i < len && name[i] != '.') {
            continue;
        }
        qstr full = qstr_from_strn(name, i);
        qstr level_name = qstr_from_strn(name + level_start, i - level_start);
        outer = process_import_at_level(full, level_name, outer, &path);
        if (top == OV_OBJ_NULL) {
            top = outer;
        }
        level_start = i + 1;
    }
    return fromlist == ov_const_none ? top : outer;
}
