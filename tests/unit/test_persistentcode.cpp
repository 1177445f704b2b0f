// Unit tests of precompiled modules: the .ovy loader against hand-made files
// (header rules, tables, every kind of malformed input) and against files
// written by the cross compiler's writer (constants, code-unit trees,
// truncation), and the importer finding .ovy files next to .py files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ov_test_env.h"
#include "py/builtin.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/ovprint.h"
#include "py/ovstate.h"
#include "py/parse.h"
#include "py/persistentcode.h"
#include "py/runtime.h"
#include "ov_test_util.h"

namespace fs = std::filesystem;

namespace {

typedef std::vector<uint8_t> bytes_t;

std::string text_of(ov_obj_t o, ov_print_kind_t kind = PRINT_STR) {
    capture_t c;
    ov_obj_print_helper(&c.print, o, kind);
    return c.text;
}

// "Type: message" of an exception, as a test reads it.
std::string describe(ov_obj_t exc) {
    return std::string(qstr_str(ov_obj_get_type(exc)->name)) + ": " + text_of(exc);
}

bytes_t cat(std::initializer_list<bytes_t> parts) {
    bytes_t b;
    for (const bytes_t &p : parts) {
        b.insert(b.end(), p.begin(), p.end());
    }
    return b;
}

bytes_t uint(size_t v) {
    uint8_t buf[OV_BC_UINT_MAX_BYTES];
    size_t n = ov_bc_encode_uint(buf, ov_uint_t(v));
    return bytes_t(buf, buf + n);
}

bytes_t text(const std::string &s) { return bytes_t(s.begin(), s.end()); }

// A code unit entry: kind_len, then the function data.
bytes_t unit(const bytes_t &fun_data, bool children = false) {
    return cat({uint((fun_data.size() << 3) | (children ? 4 : 0)), fun_data});
}

const bytes_t HEADER = {0x4c, 0x06, 0x03, 0x1f};
const bytes_t STATIC_MODULE_QSTR = uint((7 << 1) | 1);  // "<module>", number 7 of the static pool

// The module body `<module> = 7` (stored under the name of qstr entry 0):
// n_state 1, n_info 1 (the simple name, entry 0), no cells.
const bytes_t BODY = {0x00, 0x02, 0x00, 0x87, 0x16, 0x00, 0x51, 0x63};

// A whole file: the header, one static qstr, no objects, the one unit.
bytes_t minimal_file(const bytes_t &fun_data = BODY, const bytes_t &header = HEADER) {
    return cat({header, uint(1), uint(0), STATIC_MODULE_QSTR, unit(fun_data)});
}

class ovy : public testing::Test {
  protected:
    void SetUp() override {
        ov_test_vm_start(256 * 1024, 8192);
        ov_init();
    }
    void TearDown() override { ov_test_vm_stop(); }

    // The writer's output for a module text; a compile error fails the test
    // (and gives the minimal file, so that the test goes on).
    bytes_t compile(const std::string &src, const char *name = "t.py") {
        vstr_t out;
        vstr_init(&out, 64);
        ov_obj_t exc = raised([&] {
            ov_lexer_t *lex = ov_lexer_new_from_str_len(qstr_from_str(name), src.data(), src.size(), 0);
            ov_persistent_code_compile(lex, qstr_from_str(name), &out);
        });
        EXPECT_EQ(exc, OV_OBJ_NULL) << (exc == OV_OBJ_NULL ? "" : describe(exc));
        if (exc != OV_OBJ_NULL) {
            vstr_clear(&out);
            return minimal_file();
        }
        bytes_t b(out.buf, out.buf + out.len);
        vstr_clear(&out);
        return b;
    }

    // Loads the file and runs its module code in a new globals dict, which
    // is returned; the namespaces are restored afterwards.
    ov_obj_t load_and_run(const bytes_t &file) {
        ov_obj_t globals = ov_obj_new_dict(4);
        ov_compiled_module_t cm;
        cm.context = m_new0(ov_module_context_t, 1);
        cm.context->module.base.type = &ov_type_module;
        cm.context->module.globals = ov_obj_to_ptr<ov_obj_dict_t>(globals);
        ov_raw_code_load_mem(file.data(), file.size(), &cm);
        ov_obj_t fun = ov_make_function_from_proto_fun(cm.rc, cm.context, nullptr);
        ov_obj_dict_t *saved_globals = OV_STATE_THREAD(dict_globals);
        ov_obj_dict_t *saved_locals = OV_STATE_THREAD(dict_locals);
        OV_STATE_THREAD(dict_globals) = cm.context->module.globals;
        OV_STATE_THREAD(dict_locals) = cm.context->module.globals;
        ov_obj_t exc = raised([&] { ov_call_function_0(fun); });
        OV_STATE_THREAD(dict_globals) = saved_globals;
        OV_STATE_THREAD(dict_locals) = saved_locals;
        if (exc != OV_OBJ_NULL) {
            ov_raise_o(exc);
        }
        return globals;
    }

    // What loading (without running) raises, "" when it loads.
    std::string load_error(const bytes_t &file) {
        ov_obj_t exc = raised([&] {
            ov_compiled_module_t cm;
            cm.context = m_new0(ov_module_context_t, 1);
            cm.context->module.base.type = &ov_type_module;
            ov_raw_code_load_mem(file.data(), file.size(), &cm);
        });
        return exc == OV_OBJ_NULL ? "" : describe(exc);
    }

    std::string global_text(ov_obj_t globals, const char *name, ov_print_kind_t kind = PRINT_STR) {
        ov_obj_t v = ov_obj_dict_get_maybe(globals, ov_obj_new_qstr(qstr_from_str(name)));
        return v == OV_OBJ_NULL ? "<unset>" : text_of(v, kind);
    }

    // Runs source text directly, for the outputs to compare with.
    ov_obj_t run_source(const std::string &src) {
        ov_obj_t globals = ov_obj_new_dict(4);
        ov_lexer_t *lex = ov_lexer_new_from_str_len(qstr_from_str("t.py"), src.data(), src.size(), 0);
        ov_parse_compile_execute(lex, OV_PARSE_FILE_INPUT, ov_obj_to_ptr<ov_obj_dict_t>(globals),
                                 ov_obj_to_ptr<ov_obj_dict_t>(globals));
        return globals;
    }
};

const char INCOMPATIBLE[] = "ValueError: incompatible .ovy file";

// ---- the header ---------------------------------------------------------------------

TEST_F(ovy, the_smallest_module_loads_and_runs) {
    ov_obj_t globals = load_and_run(minimal_file());
    EXPECT_EQ(global_text(globals, "<module>"), "7");
}

TEST_F(ovy, header_checks_in_their_order) {
    const struct {
        bytes_t header;
        const char *error;  // "" when the file loads
    } cases[] = {
        {{0x4c, 0x06, 0x03, 0x1f}, ""},
        {{0x4c, 0x06, 0x03, 0x00}, ""},  // made for a narrower small int
        {{0x4c, 0x06, 0x03, 0x20}, INCOMPATIBLE},
        {{0x4c, 0x05, 0x03, 0x1f}, INCOMPATIBLE},
        {{0x4c, 0x07, 0x03, 0x1f}, INCOMPATIBLE},
        {{0x4d, 0x06, 0x03, 0x1f}, INCOMPATIBLE},
        // The other family's magic wins over everything else in the header.
        {{0x4f, 0x06, 0x03, 0x1f}, "ValueError: Orvane .ovy file; use Lumaro ovy-cross"},
        {{0x4f, 0x00, 0x00, 0xff}, "ValueError: Orvane .ovy file; use Lumaro ovy-cross"},
        // Architecture 5, sub-version 3: native code.
        {{0x4c, 0x06, 0x17, 0x1f}, "ValueError: native code in .ovy unsupported"},
        // A native file of another sub-version is not even recognised.
        {{0x4c, 0x06, 0x16, 0x1f}, INCOMPATIBLE},
        // Architecture flags announced.
        {{0x4c, 0x06, 0x43, 0x1f}, INCOMPATIBLE},
        // Bytecode only: the sub-version is checked with an architecture alone.
        {{0x4c, 0x06, 0x02, 0x1f}, ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(load_error(minimal_file(BODY, c.header)), c.error)
            << std::hex << int(c.header[0]) << " " << int(c.header[1]) << " " << int(c.header[2]) << " "
            << int(c.header[3]);
    }
    // A header cut short: the end of input is no byte.
    EXPECT_EQ(load_error({}), INCOMPATIBLE);
    EXPECT_EQ(load_error({0x4c, 0x06, 0x03}), INCOMPATIBLE);
    EXPECT_EQ(load_error({0x4f}), "ValueError: Orvane .ovy file; use Lumaro ovy-cross");
}

// ---- malformed files ----------------------------------------------------------------

TEST_F(ovy, malformed_tables_are_refused) {
    const bytes_t one_obj_body = {0x00, 0x02, 0x00, 0x23, 0x00, 0x16, 0x00, 0x51, 0x63};  // <module> = obj 0
    auto with_objects = [&](size_t n, const bytes_t &objs) {
        return cat({HEADER, uint(1), uint(n), STATIC_MODULE_QSTR, objs, unit(one_obj_body)});
    };
    auto with_qstr = [&](const bytes_t &entry) { return cat({HEADER, uint(1), uint(0), entry, unit(BODY)}); };
    const struct {
        const char *what;
        bytes_t file;
        const char *error;
    } cases[] = {
        {"a qstr text", with_qstr(cat({uint(3 << 1), text("abc"), {0}})), ""},
        {"the null qstr", with_qstr(uint(1)), INCOMPATIBLE},
        {"past the static pool", with_qstr(uint((OV_QSTR_STATIC_POOL_LEN << 1) | 1)), INCOMPATIBLE},
        {"the last static qstr", with_qstr(uint(((OV_QSTR_STATIC_POOL_LEN - 1) << 1) | 1)), ""},
        {"a text longer than a qstr", with_qstr(cat({uint(256 << 1), bytes_t(256, 'a'), {0}})), INCOMPATIBLE},
        {"no terminator", with_qstr(cat({uint(3 << 1), text("abc"), {'d'}})), INCOMPATIBLE},
        {"a qstr not UTF-8", with_qstr(cat({uint(2 << 1), {0xc3, 0x28}, {0}})), INCOMPATIBLE},
        {"no qstrs", cat({HEADER, uint(0), uint(0), unit(BODY)}), INCOMPATIBLE},
        {"an int", with_objects(1, cat({{7}, uint(3), text("-12")})), ""},
        {"an int that is not one", with_objects(1, cat({{7}, uint(3), text("1x2")})),
         "ValueError: invalid syntax for integer with base 10"},
        {"an empty int", with_objects(1, cat({{7}, uint(0)})), INCOMPATIBLE},
        {"a str not UTF-8", with_objects(1, cat({{5}, uint(2), {0xff, 0xfe}, {0}})), INCOMPATIBLE},
        {"the function table", with_objects(1, {0}), INCOMPATIBLE},
        {"an unknown type", with_objects(1, {11}), INCOMPATIBLE},
        {"an object index past the table", with_objects(0, {}), INCOMPATIBLE},
        {"a count past the bound", cat({HEADER, uint(1), uint((1 << 24) + 1), STATIC_MODULE_QSTR}), INCOMPATIBLE},
        // Counts that run past the end, large enough to exhaust the heap if
        // they were believed at once.
        {"a large object count", cat({HEADER, uint(1), uint(1 << 23), STATIC_MODULE_QSTR, {1, 1}}), INCOMPATIBLE},
        {"a large qstr count", cat({HEADER, uint(1 << 23), uint(0), STATIC_MODULE_QSTR}), INCOMPATIBLE},
        {"a large tuple", with_objects(1, cat({{10}, uint(1 << 28), {1, 2, 3}})), INCOMPATIBLE},
        {"a large child count", cat({HEADER, uint(1), uint(0), STATIC_MODULE_QSTR, unit(BODY, true), uint(1 << 28)}),
         INCOMPATIBLE},
        {"a count of more than a word", cat({HEADER, {0x9f, 0xff, 0xff, 0xff, 0xff, 0x7f}}), INCOMPATIBLE},
        // Lengths that run past the end of the file, small and huge: the huge
        // one is refused as truncated, not as too big for the heap.
        {"a str past the end", with_objects(1, cat({{5}, uint(1000), text("short")})), INCOMPATIBLE},
        {"a huge bytes past the end", with_objects(1, cat({{6}, uint(0x7ffffff0), text("short")})), INCOMPATIBLE},
        {"a tuple past the end", with_objects(1, cat({{10}, uint(3), {1}, {2}})), INCOMPATIBLE},
        {"a unit past the end", cat({HEADER, uint(1), uint(0), STATIC_MODULE_QSTR, uint(100 << 3), BODY}),
         INCOMPATIBLE},
        {"a huge unit", cat({HEADER, uint(1), uint(0), STATIC_MODULE_QSTR, uint(0xfffffff8u), BODY}), INCOMPATIBLE},
        {"native code", cat({HEADER, uint(1), uint(0), STATIC_MODULE_QSTR, uint((8 << 3) | 1), BODY}),
         INCOMPATIBLE},
        {"an empty unit", cat({HEADER, uint(1), uint(0), STATIC_MODULE_QSTR, uint(0)}), INCOMPATIBLE},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(load_error(c.file), c.error) << c.what;
    }
}

TEST_F(ovy, bytecode_that_would_reach_outside_its_module_is_refused) {
    // Each body replaces BODY in the minimal file (one qstr, no objects, no
    // children, n_state 1 unless the signature says otherwise).
    const struct {
        const char *what;
        bytes_t body;
        const char *error;
    } cases[] = {
        {"the good body", BODY, ""},
        {"a qstr operand past the table", {0x00, 0x02, 0x00, 0x87, 0x16, 0x01, 0x51, 0x63}, INCOMPATIBLE},
        {"the simple name past the table", {0x00, 0x02, 0x05, 0x51, 0x63}, INCOMPATIBLE},
        {"a constant with no object table", {0x00, 0x02, 0x00, 0x23, 0x00, 0x63}, INCOMPATIBLE},
        {"a child that is not there", {0x00, 0x02, 0x00, 0x32, 0x00, 0x63}, INCOMPATIBLE},
        {"a local past the state", {0x00, 0x02, 0x00, 0x24, 0x01, 0x63}, INCOMPATIBLE},
        {"a multi local past the state", {0x00, 0x02, 0x00, 0xb3, 0x63}, INCOMPATIBLE},
        {"local 0 of one slot", {0x00, 0x02, 0x00, 0x51, 0xc0, 0xb0, 0x63}, ""},
        {"a jump past the end", {0x00, 0x02, 0x00, 0x42, 0x40 + 5, 0x51, 0x63}, INCOMPATIBLE},
        {"a jump before the start", {0x00, 0x02, 0x00, 0x42, 0x40 - 3, 0x51, 0x63}, INCOMPATIBLE},
        {"a jump into an operand", {0x00, 0x02, 0x00, 0x42, 0x40 + 1, 0x22, 0x07, 0x59, 0x51, 0x63}, INCOMPATIBLE},
        {"a jump onto an opcode", {0x00, 0x02, 0x00, 0x42, 0x40 + 2, 0x22, 0x07, 0x51, 0x63}, ""},
        {"a byte that is no opcode", {0x00, 0x02, 0x00, 0x51, 0x00, 0x63}, INCOMPATIBLE},
        {"an operand cut off", {0x00, 0x02, 0x00, 0x51, 0x63, 0x16}, INCOMPATIBLE},
        {"a jump cut off", {0x00, 0x02, 0x00, 0x51, 0x63, 0x42, 0x80}, INCOMPATIBLE},
        {"code that runs off its end", {0x00, 0x02, 0x00, 0x51, 0x59}, INCOMPATIBLE},
        {"a small int wider than ours", {0x00, 0x02, 0x00, 0x22, 0x84, 0x80, 0x80, 0x80, 0x00, 0x59, 0x51, 0x63},
         INCOMPATIBLE},
        {"no opcodes at all", {0x00, 0x02, 0x00}, INCOMPATIBLE},
        {"an info section past the end", {0x00, 0x7e, 0x00, 0x51, 0x63}, INCOMPATIBLE},
        {"a signature that never ends", {0x80, 0x80, 0x80}, INCOMPATIBLE},
        {"a line entry across the cells", {0x00, 0x04, 0x00, 0x80, 0x51, 0x63}, INCOMPATIBLE},
        {"a cell slot past the state", {0x00, 0x03, 0x00, 0x01, 0x51, 0x63}, INCOMPATIBLE},
        // Signature 0x80 0x01: n_state 1, one default but no positional parameter.
        {"more defaults than parameters", {0x80, 0x01, 0x02, 0x00, 0x51, 0x63}, INCOMPATIBLE},
        // 0x01: one positional parameter in a state of one slot, which the
        // value stack then shares; 0x02: two of them.
        {"a parameter filling the state", {0x01, 0x04, 0x00, 0x00, 0x51, 0x63}, ""},
        {"more parameters than state", {0x02, 0x06, 0x00, 0x00, 0x00, 0x51, 0x63}, INCOMPATIBLE},
        {"an argument name past the table", {0x01, 0x04, 0x00, 0x01, 0x51, 0x63}, INCOMPATIBLE},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(load_error(minimal_file(c.body)), c.error) << c.what;
    }
}

TEST_F(ovy, nesting_without_end_meets_the_stack_check) {
    // Each unit announces one child, far deeper than any stack: the C-stack
    // check stops it (with a small limit, so that it comes before the heap
    // runs out).
    ov_stack_set_limit(64 * 1024);
    bytes_t file = cat({HEADER, uint(1), uint(0), STATIC_MODULE_QSTR});
    for (int k = 0; k < 100000; ++k) {
        bytes_t u = unit(BODY, true);
        file.insert(file.end(), u.begin(), u.end());
        file.push_back(1);
    }
    EXPECT_EQ(load_error(file), "RuntimeError: maximum recursion depth exceeded");
    bytes_t tuples = cat({HEADER, uint(1), uint(1), STATIC_MODULE_QSTR});
    for (int k = 0; k < 100000; ++k) {
        tuples.push_back(10);
        tuples.push_back(1);
    }
    EXPECT_EQ(load_error(tuples), "RuntimeError: maximum recursion depth exceeded");
    ov_stack_set_limit(1024 * 1024);  // as tests/unit/main.cpp sets it
}

// ---- files from the writer ------------------------------------------------------------

const char CONSTANTS_PROGRAM[] =
    "big = 12345678901234567890123\n"
    "neg = -98765432109876543210\n"
    "floats = (1.5, -0.0, 2.5e-38, 1e39, -1e39, 3.4028234e38, 1.17549435e-38, 0.1)\n"
    "imag = (3j, -2.5j, 0j)\n"
    "empty_bytes = b''\n"
    "some_bytes = b'\\x00\\xff\\x10 tail'\n"
    "long_text = 'a text too long to be interned by the parser, with \\u00e9 and \\u4e2d in it'\n"
    "nested = ((1, 2.5), ('s', b't', None, True, False, ...), (), ((((7,),),),))\n"
    "empty_text = ''\n"
    "def gen():\n"
    "    yield 1\n"
    "    yield from (2, 3)\n"
    "def outer(a, b=2, *args, k=3, **kw):\n"
    "    def inner():\n"
    "        return a + b + k + len(args) + len(kw)\n"
    "    return inner\n"
    "class C:\n"
    "    def m(self):\n"
    "        return [x * 2 for x in range(3)], {x for x in 'ab'}, {x: 1 for x in 'c'}\n"
    "result = repr((big, neg, floats, imag, empty_bytes, some_bytes, long_text, nested, empty_text,\n"
    "               list(gen()), outer(1, 2, 3, 4, k=5, z=6)(), C().m(), empty_bytes is b''))\n";

TEST_F(ovy, constants_and_code_units_survive_the_round_trip) {
    bytes_t file = compile(CONSTANTS_PROGRAM);
    ASSERT_GT(file.size(), 4u);
    // The writer's header: version 6, sub-version 3, bytecode, 31-bit small ints.
    EXPECT_EQ(bytes_t(file.begin(), file.begin() + 4), HEADER);
    ov_obj_t loaded = load_and_run(file);
    ov_obj_t direct = run_source(CONSTANTS_PROGRAM);
    EXPECT_EQ(global_text(loaded, "result"), global_text(direct, "result"));
    // The values themselves, not only their agreement.
    EXPECT_EQ(global_text(loaded, "floats", PRINT_REPR), "(1.5, -0.0, 2.5e-38, inf, -inf, 3.402823e+38, 1.1754948e-38, 0.1)");
    EXPECT_EQ(global_text(loaded, "nested", PRINT_REPR),
              "((1, 2.5), ('s', b't', None, True, False, Ellipsis), (), ((((7,),),),))");
    EXPECT_EQ(global_text(loaded, "big"), "12345678901234567890123");
    // The same source gives the same file: nothing depends on addresses.
    EXPECT_EQ(compile(CONSTANTS_PROGRAM), file);
}

TEST_F(ovy, tables_and_tuples_past_the_first_step) {
    // More names, constants and tuple items than the loader allocates at
    // first sight of their counts.
    std::string src = "names = []\n";
    for (int k = 0; k < 300; ++k) {
        std::string n = std::to_string(k);
        src += "name_" + n + " = " + std::to_string(k + 1) + "23456789012345678901234567890\n";
    }
    src += "big = (";
    for (int k = 0; k < 300; ++k) {
        src += std::to_string(k) + ".5, ";
    }
    src += ")\nresult = repr((name_0, name_299, len(big), big[0], big[299], sum(big)))\n";
    ov_obj_t loaded = load_and_run(compile(src));
    EXPECT_EQ(global_text(loaded, "result"), global_text(run_source(src), "result"));
    EXPECT_EQ(global_text(loaded, "name_299"), "30023456789012345678901234567890");
}

TEST_F(ovy, an_empty_bytes_and_an_empty_str_take_their_terminators) {
    // Three objects (an empty str, an empty bytes, the int 5) put in a tuple
    // and stored: the int is read only if both zero bytes were taken.
    // n_state 3 (signature 0x10) for the three items on the stack.
    const bytes_t body = {0x10, 0x02, 0x00, 0x23, 0x00, 0x23, 0x01, 0x23, 0x02, 0x2a, 0x03, 0x16, 0x00, 0x51, 0x63};
    const bytes_t objs = cat({{5}, uint(0), {0}, {6}, uint(0), {0}, {7}, uint(1), text("5")});
    bytes_t file = cat({HEADER, uint(1), uint(3), STATIC_MODULE_QSTR, objs, unit(body)});
    ov_obj_t globals = load_and_run(file);
    ov_obj_t t = ov_obj_dict_get(globals, ov_obj_new_qstr(OV_QSTR__lt_module_gt_));
    EXPECT_EQ(text_of(t, PRINT_REPR), "('', b'', 5)");
    size_t n;
    ov_obj_t *items;
    ov_obj_tuple_get(t, &n, &items);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(items[1], ov_const_empty_bytes);  // the shared empty bytes object
}

TEST_F(ovy, every_truncation_is_refused_and_closes_the_reader) {
    bytes_t file = compile(CONSTANTS_PROGRAM);
    // A reader over the bytes that counts its closes.
    struct counted_t {
        const uint8_t *p;
        const uint8_t *end;
        int closes;
    };
    auto readbyte = [](void *data) -> uintptr_t {
        auto *c = static_cast<counted_t *>(data);
        return c->p < c->end ? *c->p++ : OV_READER_EOF;
    };
    auto close = [](void *data) { ++static_cast<counted_t *>(data)->closes; };
    for (size_t len = 0; len <= file.size(); ++len) {
        counted_t state = {file.data(), file.data() + len, 0};
        ov_reader_t reader = {&state, readbyte, close};
        ov_obj_t exc = raised([&] {
            ov_compiled_module_t cm;
            cm.context = m_new0(ov_module_context_t, 1);
            cm.context->module.base.type = &ov_type_module;
            ov_raw_code_load(&reader, &cm);
        });
        if (len < file.size()) {
            ASSERT_NE(exc, OV_OBJ_NULL) << "a file cut to " << len << " of " << file.size() << " bytes loaded";
            EXPECT_EQ(describe(exc), INCOMPATIBLE) << len;
        } else {
            EXPECT_EQ(exc, OV_OBJ_NULL) << describe(exc);
        }
        EXPECT_EQ(state.closes, 1) << len;
    }
}

TEST_F(ovy, errors_of_loaded_code_name_the_source_and_line) {
    bytes_t file = compile("x = 1\n\ndef f():\n    return 1 // 0\nf()\n", "lib/mod.py");
    ov_obj_t exc = raised([&] { load_and_run(file); });
    ASSERT_NE(exc, OV_OBJ_NULL);
    EXPECT_EQ(describe(exc), "ZeroDivisionError: division by zero");
    size_t n;
    size_t *values;
    ov_obj_exception_get_traceback(exc, &n, &values);
    ASSERT_EQ(n, 6u);
    // Innermost first: f at line 4, then the module at line 5.
    EXPECT_STREQ(qstr_str(values[0]), "lib/mod.py");
    EXPECT_EQ(values[1], 4u);
    EXPECT_STREQ(qstr_str(values[2]), "f");
    EXPECT_EQ(values[4], 5u);
    EXPECT_STREQ(qstr_str(values[5]), "<module>");
}

TEST_F(ovy, the_writer_reports_syntax_errors_with_file_and_line) {
    const std::string src = "x = 1\ndef f(:\n    pass\n";
    vstr_t out;
    vstr_init(&out, 16);
    ov_obj_t exc = raised([&] {
        ov_lexer_t *lex = ov_lexer_new_from_str_len(qstr_from_str("bad.py"), src.data(), src.size(), 0);
        ov_persistent_code_compile(lex, qstr_from_str("bad.py"), &out);
    });
    ASSERT_NE(exc, OV_OBJ_NULL);
    EXPECT_EQ(describe(exc), "SyntaxError: invalid syntax");
    size_t n;
    size_t *values;
    ov_obj_exception_get_traceback(exc, &n, &values);
    ASSERT_GE(n, 3u);
    EXPECT_STREQ(qstr_str(values[0]), "bad.py");
    EXPECT_EQ(values[1], 2u);
    EXPECT_EQ(out.len, 0u);  // nothing written
    vstr_clear(&out);
}

// ---- importing ----------------------------------------------------------------------

class ovy_import : public ovy {
  protected:
    fs::path root;

    void SetUp() override {
        ovy::SetUp();
        char tmpl[] = "/tmp/ov_ovy_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        ov_obj_t path = ov_obj_new_list(0, nullptr);
        std::string r = root.string();
        ov_obj_list_append(path, ov_obj_new_str(r.data(), r.size()));
        OV_STATE_VM(sys_mutable)[OV_SYS_MUTABLE_PATH] = path;
    }
    void TearDown() override {
        ovy::TearDown();
        fs::remove_all(root);
    }

    void write(const std::string &rel, const bytes_t &data) {
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel, std::ios::binary).write(reinterpret_cast<const char *>(data.data()),
                                                          std::streamsize(data.size()));
    }
    void write_source(const std::string &rel, const std::string &src) { write(rel, text(src)); }

    ov_obj_t import(const char *name) {
        ov_obj_t args[5] = {ov_obj_new_qstr(qstr_from_str(name)), ov_const_none, ov_const_none, ov_const_none,
                            ov_obj_new_small_int(0)};
        return ov_builtin___import___default(5, args);
    }
    std::string attr(ov_obj_t module, const char *name) {
        return text_of(ov_load_attr(module, qstr_from_str(name)));
    }
    bool is_loaded(const char *name) {
        return ov_obj_dict_get_maybe(ov_obj_from_ptr(&OV_STATE_VM(ov_loaded_modules_dict)),
                                     ov_obj_new_qstr(qstr_from_str(name))) != OV_OBJ_NULL;
    }
};

TEST_F(ovy_import, precompiled_modules_and_packages) {
    write("only.ovy", compile("where = 'ovy'\n", "only.py"));
    // Source and precompiled side by side: the source wins.
    write_source("both.py", "where = 'py'\n");
    write("both.ovy", compile("where = 'ovy'\n", "both.py"));
    // A package whose __init__ and module are both precompiled, importing a
    // sibling relatively.
    write("pkg/__init__.ovy", compile("from . import leaf\ninit = leaf.value * 2\n", "pkg/__init__.py"));
    write("pkg/leaf.ovy", compile("value = 21\n", "pkg/leaf.py"));
    // A directory without __init__ loses to a precompiled file of its name.
    fs::create_directories(root / "shadowed");
    write("shadowed.ovy", compile("where = 'file'\n", "shadowed.py"));

    ov_obj_t only = import("only");
    EXPECT_EQ(attr(only, "where"), "ovy");
    EXPECT_EQ(attr(only, "__file__"), (root / "only.ovy").string());
    EXPECT_EQ(attr(import("both"), "where"), "py");
    ov_obj_t pkg = import("pkg");
    EXPECT_EQ(attr(pkg, "init"), "42");
    EXPECT_EQ(attr(pkg, "__file__"), (root / "pkg/__init__.ovy").string());
    EXPECT_EQ(attr(pkg, "__path__"), (root / "pkg").string());
    EXPECT_EQ(attr(import("shadowed"), "where"), "file");
}

TEST_F(ovy_import, failed_loads_leave_nothing_behind) {
    bytes_t file = compile("x = 1\n", "old.py");
    file[1] = 5;  // an older format version
    write("old.ovy", file);
    write("raises.ovy", compile("x = 1\nraise ValueError('inside')\n", "raises.py"));
    ov_obj_dict_t *globals = OV_STATE_THREAD(dict_globals);
    ov_obj_dict_t *locals = OV_STATE_THREAD(dict_locals);

    ov_obj_t exc = raised([&] { import("old"); });
    ASSERT_NE(exc, OV_OBJ_NULL);
    EXPECT_EQ(describe(exc), INCOMPATIBLE);
    EXPECT_FALSE(is_loaded("old"));

    exc = raised([&] { import("raises"); });
    ASSERT_NE(exc, OV_OBJ_NULL);
    EXPECT_EQ(describe(exc), "ValueError: inside");
    EXPECT_FALSE(is_loaded("raises"));
    // The module's namespace was the current one only while it ran.
    EXPECT_EQ(OV_STATE_THREAD(dict_globals), globals);
    EXPECT_EQ(OV_STATE_THREAD(dict_locals), locals);
}

}  // namespace
