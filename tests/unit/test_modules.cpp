// Unit tests of module objects, the built-in module table, the errno table and
// the import machinery's resolution of names to files, run against a
// temporary directory tree.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ov_test_env.h"
#include "py/builtin.h"
#include "py/objdict.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/ovprint.h"
#include "py/runtime.h"

namespace fs = std::filesystem;

namespace {

// ---- helpers --------------------------------------------------------------------

struct capture_t {
    ov_print_t print;
    std::string text;
    capture_t() : print{this, &capture_t::strn} {}
    static void strn(void *data, const char *str, size_t len) { static_cast<capture_t *>(data)->text.append(str, len); }
};

std::string text_of(ov_obj_t o, ov_print_kind_t kind = PRINT_STR) {
    capture_t c;
    ov_obj_print_helper(&c.print, o, kind);
    return c.text;
}

template <class F>
ov_obj_t raised(F &&f) {
    ov_obj_t exc = OV_OBJ_NULL;
    nlr_try([&] { f(); }, [&](void *e) { exc = ov_obj_from_ptr(e); });
    return exc;
}

// Checks that f raises exactly `type` whose str() is `msg`.
template <class F>
void expect_raise(const ov_obj_type_t *type, const std::string &msg, F &&f) {
    ov_obj_t exc = raised(f);
    ASSERT_NE(exc, OV_OBJ_NULL) << "nothing raised, expected: " << msg;
    EXPECT_EQ(ov_obj_get_type(exc), type) << text_of(exc, PRINT_EXC);
    EXPECT_EQ(text_of(exc), msg);
}

ov_obj_t i(ov_int_t v) { return ov_obj_new_small_int(v); }
ov_obj_t qs(const char *s) { return ov_obj_new_qstr(qstr_from_str(s)); }
ov_obj_t str(const std::string &s) { return ov_obj_new_str(s.data(), s.size()); }
ov_obj_t module_obj(const ov_obj_module_t &m) { return ov_obj_from_ptr(&m); }

ov_obj_t sys_modules() { return ov_obj_from_ptr(&OV_STATE_VM(ov_loaded_modules_dict)); }
bool is_loaded(const char *name) { return ov_obj_dict_get_maybe(sys_modules(), qs(name)) != OV_OBJ_NULL; }

// The module-level __getattr__ the tests install: answers with the name
// doubled, and refuses "missing".
ov_obj_t test_getattr_hook(ov_obj_t name) {
    if (name == qs("missing")) {
        ov_raise_AttributeError(nullptr);
    }
    std::string s = qstr_str(ov_obj_qstr_value(name));
    return str(s + s);
}
OV_DEFINE_CONST_FUN_OBJ_1(test_getattr_hook_obj, test_getattr_hook);

class modules : public testing::Test {
  protected:
    void SetUp() override {
        ov_test_vm_start(128 * 1024, 8192);
        ov_init();
    }
    void TearDown() override { ov_test_vm_stop(); }
};

// ---- the module table -----------------------------------------------------------

TEST_F(modules, builtin_table_lookups) {
    struct {
        const char *name;
        bool extensible;
        const ov_obj_module_t *module;
    } cases[] = {
        {"sys", false, &ov_module_sys},
        {"usys", false, &ov_module_sys},
        {"usys", true, nullptr},
        {"builtins", false, &ov_module_builtins},
        {"gc", false, &ov_module_gc},
        {"orvane", false, &ov_module_orvane},
        {"__main__", false, &ov_module___main__},
        // errno may be replaced by a file, so it is only in the second table.
        {"errno", false, nullptr},
        {"errno", true, &ov_module_errno},
        {"sys", true, nullptr},
        {"no_such_module", false, nullptr},
    };
    for (const auto &c : cases) {
        ov_obj_t expected = c.module == nullptr ? OV_OBJ_NULL : module_obj(*c.module);
        EXPECT_EQ(ov_module_get_builtin(qstr_from_str(c.name), c.extensible), expected)
            << c.name << (c.extensible ? " (extensible)" : "");
    }
    // __main__ is the interpreter's main namespace, not a copy of it.
    EXPECT_EQ(ov_module___main__.globals, &OV_STATE_VM(dict_main));
    // Every built-in module names itself.
    for (const ov_obj_dict_t *table : {&ov_builtin_module_dict, &ov_builtin_extensible_module_dict}) {
        for (size_t k = 0; k < table->map.used; ++k) {
            ov_obj_t module = table->map.table[k].value;
            EXPECT_EQ(ov_load_attr(module, OV_QSTR___name__), table->map.table[k].key);
        }
    }
}

// ---- module objects -------------------------------------------------------------

TEST_F(modules, new_module_registers_once_and_prints_its_file) {
    qstr name = qstr_from_str("mod");
    ov_obj_t m = ov_obj_new_module(name);
    EXPECT_EQ(ov_obj_new_module(name), m);
    EXPECT_EQ(ov_obj_dict_get_maybe(sys_modules(), qs("mod")), m);
    EXPECT_EQ(text_of(ov_obj_from_ptr(ov_obj_module_get_globals(m)), PRINT_REPR), "{'__name__': 'mod'}");
    EXPECT_EQ(text_of(m), "<module 'mod'>");
    ov_store_attr(m, OV_QSTR___file__, qs("lib/mod.py"));
    EXPECT_EQ(text_of(m), "<module 'mod' from 'lib/mod.py'>");
}

TEST_F(modules, attributes_live_in_the_globals) {
    ov_obj_t m = ov_obj_new_module(qstr_from_str("mod"));
    qstr x = qstr_from_str("x");
    ov_store_attr(m, x, i(5));
    EXPECT_EQ(ov_load_attr(m, x), i(5));
    EXPECT_EQ(ov_obj_dict_get(ov_load_attr(m, OV_QSTR___dict__), qs("x")), i(5));
    ov_store_attr(m, x, OV_OBJ_NULL);
    expect_raise(&ov_type_AttributeError, "'module' object has no attribute 'x'", [&] { ov_load_attr(m, x); });
    // Deleting what is not there is the dict's KeyError.
    ov_obj_t exc = raised([&] { ov_store_attr(m, x, OV_OBJ_NULL); });
    ASSERT_NE(exc, OV_OBJ_NULL);
    EXPECT_EQ(ov_obj_get_type(exc), &ov_type_KeyError);
}

TEST_F(modules, module_getattr_answers_unknown_names) {
    ov_obj_t m = ov_obj_new_module(qstr_from_str("mod"));
    ov_obj_t hook = ov_obj_from_ptr(&test_getattr_hook_obj);
    ov_store_attr(m, OV_QSTR___getattr__, hook);
    ov_store_attr(m, qstr_from_str("real"), i(1));
    EXPECT_EQ(ov_load_attr(m, qstr_from_str("real")), i(1));
    EXPECT_EQ(text_of(ov_load_attr(m, qstr_from_str("ab"))), "abab");
    // __getattr__ itself is a plain global, never passed to the hook.
    EXPECT_EQ(ov_load_attr(m, OV_QSTR___getattr__), hook);
    // The hook's own errors come through unchanged.
    ov_obj_t exc = raised([&] { ov_load_attr(m, qstr_from_str("missing")); });
    ASSERT_NE(exc, OV_OBJ_NULL);
    EXPECT_EQ(ov_obj_get_type(exc), &ov_type_AttributeError);
    EXPECT_EQ(text_of(exc), "");
}

TEST_F(modules, stores_into_builtin_modules) {
    // builtins: the override dict, created on the first store, which name
    // lookup then consults everywhere.
    qstr foo = qstr_from_str("foo");
    EXPECT_EQ(OV_STATE_VM(ov_module_builtins_override_dict), nullptr);
    ov_store_attr(module_obj(ov_module_builtins), foo, i(1));
    ASSERT_NE(OV_STATE_VM(ov_module_builtins_override_dict), nullptr);
    EXPECT_EQ(ov_load_global(foo), i(1));
    ov_store_attr(module_obj(ov_module_builtins), foo, OV_OBJ_NULL);
    ov_obj_t exc = raised([&] { ov_load_global(foo); });
    ASSERT_NE(exc, OV_OBJ_NULL);
    EXPECT_EQ(ov_obj_get_type(exc), &ov_type_NameError);

    // sys.path: the hook reads and replaces the slot in the interpreter state.
    ov_obj_t sys = module_obj(ov_module_sys);
    EXPECT_EQ(ov_load_attr(sys, OV_QSTR_path), OV_STATE_VM(sys_mutable)[OV_SYS_MUTABLE_PATH]);
    ov_obj_t new_path = ov_obj_new_list(0, nullptr);
    ov_store_attr(sys, OV_QSTR_path, new_path);
    EXPECT_EQ(OV_STATE_VM(sys_mutable)[OV_SYS_MUTABLE_PATH], new_path);
    EXPECT_EQ(ov_load_attr(sys, OV_QSTR_path), new_path);

    // Anything else in a built-in module is read-only.
    expect_raise(&ov_type_AttributeError, "can't set attribute 'argv'",
                 [&] { ov_store_attr(sys, OV_QSTR_argv, i(1)); });
    expect_raise(&ov_type_AttributeError, "can't set attribute 'x'",
                 [&] { ov_store_attr(module_obj(ov_module_gc), qstr_from_str("x"), i(1)); });
    expect_raise(&ov_type_AttributeError, "can't set attribute 'collect'",
                 [&] { ov_store_attr(module_obj(ov_module_gc), qstr_from_str("collect"), OV_OBJ_NULL); });
}

TEST_F(modules, generic_attr_reads_and_writes_the_slots) {
    const uint16_t keys[] = {uint16_t(OV_QSTR_path), uint16_t(OV_QSTR_argv), 0};
    ov_obj_t values[2] = {i(1), i(2)};
    ov_obj_t dest[2] = {OV_OBJ_NULL, OV_OBJ_NULL};
    ov_module_generic_attr(OV_QSTR_argv, dest, keys, values);
    EXPECT_EQ(dest[0], i(2));
    dest[0] = OV_OBJ_SENTINEL;
    dest[1] = i(7);
    ov_module_generic_attr(OV_QSTR_path, dest, keys, values);
    EXPECT_EQ(dest[0], OV_OBJ_NULL);  // taken
    EXPECT_EQ(values[0], i(7));
    dest[0] = OV_OBJ_SENTINEL;
    ov_module_generic_attr(OV_QSTR_modules, dest, keys, values);
    EXPECT_EQ(dest[0], OV_OBJ_SENTINEL);  // not one of the keys
}

// ---- help('modules') ------------------------------------------------------------

// What f writes to the console (the process's standard output).
template <class F>
std::string console_output(F &&f) {
    std::fflush(stdout);
    FILE *tmp = std::tmpfile();
    int saved = dup(STDOUT_FILENO);
    dup2(fileno(tmp), STDOUT_FILENO);
    f();
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::rewind(tmp);
    std::string text;
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), tmp)) > 0) {
        text.append(buf, n);
    }
    std::fclose(tmp);
    return text;
}

TEST_F(modules, help_lists_all_modules_in_four_sorted_columns) {
    std::vector<std::string> names;
    for (const ov_obj_dict_t *table : {&ov_builtin_module_dict, &ov_builtin_extensible_module_dict}) {
        for (size_t k = 0; k < table->map.used; ++k) {
            names.push_back(qstr_str(ov_obj_qstr_value(table->map.table[k].key)));
        }
    }
    std::sort(names.begin(), names.end());
    std::string out = console_output(ov_help_print_modules);

    const std::string last = "Plus any modules on the filesystem\r\n";
    ASSERT_GE(out.size(), last.size());
    EXPECT_EQ(out.substr(out.size() - last.size()), last);
    std::vector<std::string> rows;
    std::istringstream lines(out.substr(0, out.size() - last.size()));
    for (std::string line; std::getline(lines, line);) {
        ASSERT_FALSE(line.empty() || line.back() != '\r') << "rows end with CR LF: " << line;
        rows.push_back(line.substr(0, line.size() - 1));
    }
    size_t n_rows = (names.size() + 3) / 4;
    ASSERT_EQ(rows.size(), n_rows);
    // Column-major: row r holds names r, r + rows, ...; each starts at a
    // multiple of 18 past the end of the one before it.
    for (size_t r = 0; r < n_rows; ++r) {
        size_t pos = 0;
        for (size_t k = r; k < names.size(); k += n_rows) {
            ASSERT_EQ(rows[r].compare(pos, names[k].size(), names[k]), 0) << "row " << r << ": " << rows[r];
            pos += names[k].size();
            if (k + n_rows < names.size()) {
                size_t next = (pos / 18 + 1) * 18;
                EXPECT_EQ(rows[r].find_first_not_of(' ', pos), next) << rows[r];
                pos = next;
            }
        }
        EXPECT_EQ(rows[r].size(), pos) << "nothing after the last name: " << rows[r];
    }
}

// ---- errno ----------------------------------------------------------------------

TEST_F(modules, errno_names_and_messages) {
    struct {
        ov_int_t value;
        const char *name;
        const char *text;
    } cases[] = {
        {1, "EPERM", "Operation not permitted"},
        {2, "ENOENT", "No such file/directory"},
        {5, "EIO", "Input/output error"},
        {11, "EAGAIN", "EAGAIN"},
        {13, "EACCES", "Permission denied"},
        {16, "EBUSY", "EBUSY"},
        {17, "EEXIST", "File exists"},
        {19, "ENODEV", "No such device"},
        {20, "ENOTDIR", "ENOTDIR"},
        {22, "EINVAL", "Invalid argument"},
        {24, "EMFILE", "EMFILE"},
        {28, "ENOSPC", "No space left on device"},
        {30, "EROFS", "Read-only filesystem"},
        {112, "EADDRINUSE", "EADDRINUSE"},
        {128, "ENOTCONN", "ENOTCONN"},
    };
    ov_obj_t errorcode = ov_load_attr(module_obj(ov_module_errno), OV_QSTR_errorcode);
    for (const auto &c : cases) {
        EXPECT_STREQ(qstr_str(ov_errno_to_str(i(c.value))), c.name);
        EXPECT_EQ(text_of(ov_obj_dict_get(errorcode, i(c.value))), c.name);
        EXPECT_EQ(ov_load_attr(module_obj(ov_module_errno), qstr_from_str(c.name)), i(c.value));
        char buf[32];
        const char *text = ov_common_errno_to_str(i(c.value), buf, sizeof(buf));
        ASSERT_NE(text, nullptr) << c.name;
        EXPECT_STREQ(text, c.text);
    }
    EXPECT_EQ(ov_obj_dict_len(errorcode), 27u);
    // A message that does not fit the buffer gives way to the name.
    char small[8];
    EXPECT_STREQ(ov_common_errno_to_str(i(2), small, sizeof(small)), "ENOENT");
    // Unknown numbers and non-numbers have no text.
    char buf[32];
    EXPECT_EQ(ov_errno_to_str(i(3)), qstr(0));
    EXPECT_EQ(ov_common_errno_to_str(i(3), buf, sizeof(buf)), nullptr);
    EXPECT_EQ(ov_common_errno_to_str(qs("ENOENT"), buf, sizeof(buf)), nullptr);
}

// ---- imports from a directory tree ----------------------------------------------

class imports : public modules {
  protected:
    fs::path root;

    void SetUp() override {
        modules::SetUp();
        char tmpl[] = "/tmp/ov_import_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        fs::create_directories(root / "nsp" / "inner");
        fs::create_directories(root / "pkg");
        fs::create_directories(root / "both");
        write("pkg/__init__.py", "x = 1\n");
        write("pkg/leaf.py", "y = 2\n");
        write("both.py", "z = 3\n");  // wins over the directory without __init__
        write("bad.py", "a = 1\nraise ValueError('boom')\n");
        write("errno.py", "local = True\n");
        write("noext", "x = 1\n");  // a file, but not a module
        set_path({root.string()});
    }
    void TearDown() override {
        modules::TearDown();
        fs::remove_all(root);
    }

    void write(const std::string &rel, const std::string &text) { std::ofstream(root / rel) << text; }

    void set_path(std::initializer_list<std::string> entries) {
        ov_obj_t path = ov_obj_new_list(0, nullptr);
        for (const std::string &e : entries) {
            ov_obj_list_append(path, str(e));
        }
        OV_STATE_VM(sys_mutable)[OV_SYS_MUTABLE_PATH] = path;
    }

    std::string under_root(const std::string &rel) { return (root / rel).string(); }

    // __import__(name, globals, None, fromlist, level).
    ov_obj_t import(const char *name, ov_obj_t fromlist = ov_const_none, ov_int_t level = 0,
                    ov_obj_t globals = ov_const_none) {
        ov_obj_t args[5] = {qs(name), globals, ov_const_none, fromlist, i(level)};
        return ov_builtin___import___default(5, args);
    }
};

TEST_F(imports, stat_tells_directories_from_files) {
    EXPECT_EQ(ov_import_stat(under_root("nsp").c_str()), OV_IMPORT_STAT_DIR);
    EXPECT_EQ(ov_import_stat(under_root("both.py").c_str()), OV_IMPORT_STAT_FILE);
    EXPECT_EQ(ov_import_stat(under_root("nothing").c_str()), OV_IMPORT_STAT_NO_EXIST);
}

TEST_F(imports, namespace_packages_and_the_returned_level) {
    ov_obj_t top = import("nsp.inner");
    ASSERT_TRUE(is_loaded("nsp") && is_loaded("nsp.inner"));
    EXPECT_EQ(top, ov_obj_dict_get(sys_modules(), qs("nsp")));
    // Directories without __init__.py run nothing but know their path.
    EXPECT_EQ(text_of(ov_load_attr(top, OV_QSTR___path__)), under_root("nsp"));
    ov_obj_t inner = ov_load_attr(top, qstr_from_str("inner"));
    EXPECT_EQ(inner, ov_obj_dict_get(sys_modules(), qs("nsp.inner")));
    EXPECT_EQ(text_of(ov_load_attr(inner, OV_QSTR___path__)), under_root("nsp/inner"));
    // With a fromlist the leaf comes back, and loaded modules are reused.
    EXPECT_EQ(import("nsp.inner", ov_const_true), inner);
}

TEST_F(imports, packages_files_and_their_precedence) {
    ov_obj_t pkg = import("pkg.leaf");
    EXPECT_EQ(ov_load_attr(pkg, qstr_from_str("x")), i(1));
    EXPECT_EQ(text_of(ov_load_attr(pkg, OV_QSTR___file__)), under_root("pkg/__init__.py"));
    ov_obj_t leaf = ov_load_attr(pkg, qstr_from_str("leaf"));
    EXPECT_EQ(ov_load_attr(leaf, qstr_from_str("y")), i(2));
    EXPECT_EQ(text_of(leaf), "<module 'pkg.leaf' from '" + under_root("pkg/leaf.py") + "'>");
    // A file beats a directory of the same name that lacks __init__.py.
    ov_obj_t both = import("both");
    EXPECT_EQ(ov_load_attr(both, qstr_from_str("z")), i(3));
    ov_obj_t dest[2];
    ov_load_method_maybe(both, OV_QSTR___path__, dest);
    EXPECT_EQ(dest[0], OV_OBJ_NULL);
    // An empty entry stands for the working directory.
    fs::path cwd = fs::current_path();
    fs::current_path(root);
    set_path({""});
    ov_obj_t exc = raised([&] { EXPECT_EQ(ov_load_attr(import("both"), qstr_from_str("z")), i(3)); });
    fs::current_path(cwd);
    EXPECT_EQ(exc, OV_OBJ_NULL);
}

TEST_F(imports, builtins_against_files) {
    // errno.py on the path replaces the extensible built-in ...
    ov_obj_t local = import("errno");
    EXPECT_EQ(ov_load_attr(local, qstr_from_str("local")), ov_const_true);
    // ... but never sys, and with an empty sys.path loaded modules are passed
    // over so that only built-ins are found.
    write("sys.py", "local = True\n");
    EXPECT_EQ(import("sys"), module_obj(ov_module_sys));
    set_path({});
    EXPECT_EQ(import("errno"), module_obj(ov_module_errno));
    expect_raise(&ov_type_ImportError, "no module named 'pkg'", [&] { import("pkg"); });
}

TEST_F(imports, failures) {
    expect_raise(&ov_type_ImportError, "no module named 'missing'", [&] { import("missing"); });
    expect_raise(&ov_type_ImportError, "no module named 'nsp.missing'", [&] { import("nsp.missing"); });
    expect_raise(&ov_type_ImportError, "no module named 'noext'", [&] { import("noext"); });
    // A plain module has no __path__ to look in.
    expect_raise(&ov_type_ImportError, "no module named 'both.sub'", [&] { import("both.sub"); });
    expect_raise(&ov_type_ValueError, "", [&] { import(""); });
    expect_raise(&ov_type_ValueError, "", [&] { import("pkg", ov_const_none, -1); });
    // A module that raises is forgotten again; the error passes unchanged.
    expect_raise(&ov_type_ValueError, "boom", [&] { import("bad"); });
    EXPECT_FALSE(is_loaded("bad"));
    // The path buffer is fixed: a longer path is refused.
    set_path({std::string(ov_cfg_alloc_path_max, 'd')});
    expect_raise(&ov_type_RuntimeError, "", [&] { import("pkg"); });
}

TEST_F(imports, relative_names) {
    auto context = [&](const char *name, bool is_package) {
        ov_obj_t d = ov_obj_new_dict(2);
        ov_obj_dict_store(d, ov_obj_new_qstr(OV_QSTR___name__), qs(name));
        if (is_package) {
            ov_obj_dict_store(d, ov_obj_new_qstr(OV_QSTR___path__), str(under_root(name)));
        }
        return d;
    };
    ov_obj_t from = ov_obj_new_tuple(1, nullptr);
    ov_obj_to_ptr<ov_obj_tuple_t>(from)->items[0] = qs("inner");

    // `from . import inner` in module nsp.mod, and in package nsp itself.
    ov_obj_t nsp = import("", from, 1, context("nsp.mod", false));
    EXPECT_EQ(nsp, ov_obj_dict_get(sys_modules(), qs("nsp")));
    EXPECT_EQ(import("", from, 1, context("nsp", true)), nsp);
    // `from .inner import x` in nsp.mod gives nsp.inner.
    ov_obj_t inner = import("inner", from, 1, context("nsp.mod", false));
    EXPECT_EQ(inner, ov_obj_dict_get(sys_modules(), qs("nsp.inner")));
    // `from .. import x` in nsp.inner.mod.
    EXPECT_EQ(import("", from, 2, context("nsp.inner.mod", false)), nsp);

    expect_raise(&ov_type_ImportError, "can't perform relative import",
                 [&] { import("", from, 2, context("nsp.mod", false)); });
    expect_raise(&ov_type_ImportError, "can't perform relative import",
                 [&] { import("x", from, 1, context("__main__", false)); });
    expect_raise(&ov_type_TypeError, "", [&] { import("x", from, 1, i(5)); });
}

}  // namespace
