// Unit tests of the interpreter, the function objects and the generators.
//
// Most tests compile a small module from source and run it as __main__, then
// read its results back from the globals (the repr of a name) or look at the
// exception that escaped ("Type: message"). A few hand-built code units and
// native objects reach what source code cannot: an invalid opcode byte, the
// built-in function wrappers, and a context manager whose calls are recorded.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "ov_test_env.h"
#include "py/bc.h"
#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objcell.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objgenerator.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "py/ovprint.h"
#include "py/ovstate.h"
#include "py/parse.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/vm.h"
#include "supervisor/background_callback.h"
#include "ov_test_util.h"

namespace {

// "Type: message", or "" for no exception.
std::string exc_text(ov_obj_t exc) {
    // No exception gives "" rather than a type name, so callers can compare with "". An exception
    // without a message can't be mistaken for this, as its text still has the type and the colon:
    // "ValueError: ".
    if (exc == OV_OBJ_NULL) {
        return "";
    }
    // PRINT_STR prints the message alone, where the plain repr would give the constructor form.
    // KeyError(3) becomes "KeyError: 3", while its repr is "KeyError(3)".
    return std::string(ov_obj_get_type_str(exc)) + ": " + repr(exc, PRINT_STR);
}

// Compiles src as a module and runs it as __main__; returns the exception
// that escaped, or null.
ov_obj_t run(const char *src) {
    // Parsing and compiling happen inside the callable along with the run, so an exception from
    // any of the three steps comes back to the caller in the same way.
    return raised([&] {
        // This name comes back in the traceback entries, where the tests expect texts such as
        // "<test>:3:f".
        qstr file = qstr_from_str("<test>");
        // The length comes from strlen, so a test program can't contain a NUL character.
        ov_lexer_t *lex = ov_lexer_new_from_str_len(file, src, std::strlen(src), 0);
        ov_parse_tree_t tree = ov_parse(lex, OV_PARSE_FILE_INPUT);
        ov_obj_t fun = ov_compile(&tree, file, false);
        // Calling the compiled module runs its body. Its top-level names stay in dict_globals
        // afterwards, and the helpers below read the results from there.
        ov_call_function_0(fun);
    });
}

// Gives the object itself, for checks the repr can't express, such as its type or identity. The
// result is null if the name is not bound, so a test should first assert that its program ran
// through.
ov_obj_t global_obj(const char *name) {
    // A plain lookup adds nothing to the dict and reports a missing name as a null element instead
    // of raising, so it can run outside raised().
    ov_map_elem_t *elem =
        ov_map_lookup(&OV_STATE_THREAD(dict_globals)->map, ov_obj_new_qstr(qstr_from_str(name)), OV_MAP_LOOKUP);
    return elem != nullptr ? elem->value : OV_OBJ_NULL;
}

// Hands a native object to a program under a global name. It has to come before the run() that
// uses the name, and it replaces an earlier value of the same name.
void set_global(const char *name, ov_obj_t value) {
    ov_obj_dict_store(ov_obj_from_ptr(OV_STATE_THREAD(dict_globals)), ov_obj_new_qstr(qstr_from_str(name)), value);
}

// The repr of a global, or "<unset>".
std::string global(const char *name) {
    // A name bound to the string <unset> would show with quotes, so the bare marker can only mean
    // that the name is absent.
    ov_obj_t o = global_obj(name);
    return o != OV_OBJ_NULL ? repr(o) : "<unset>";
}

// The repr of r if the program ran through, else the exception's text.
std::string outcome_of(const char *src) {
    // An escaping exception takes priority over r, even if the program had already assigned r
    // before raising.
    ov_obj_t exc = run(src);
    return exc != OV_OBJ_NULL ? exc_text(exc) : global("r");
}

// Runs src, which must not raise, and gives the repr of its global r.
std::string result(const char *src) {
    ov_obj_t exc = run(src);
    // EXPECT rather than ASSERT, as the function has to return a string: after a failure here it
    // still reads r, and the caller's own comparison runs as well. Streaming src shows which
    // program failed.
    EXPECT_EQ(exc_text(exc), "") << src;
    return global("r");
}

// One row of a test table. Values and error texts share the field want, so a single table can mix
// programs that finish with programs that raise.
struct case_t {
    const char *src;
    const char *want;  // repr of r, or "Type: message" of the escaping exception
};

// Runs the whole table in one interpreter, without clearing the globals between rows. A name bound
// by one row is still bound in the next, so a row that is meant to finish must assign r itself;
// otherwise it would be compared with the r of an earlier row.
template <size_t N>
void check_cases(const case_t (&cases)[N]) {
    for (const case_t &c : cases) {
        // A mismatch does not stop the loop, so one run reports all failing rows, each with its
        // source.
        EXPECT_EQ(outcome_of(c.src), c.want) << c.src;
    }
}

// Googletest calls SetUp and TearDown around each TEST_F, so the programs within one test share an
// interpreter while each test starts its own. Objects made in one test must therefore not be kept
// in statics for another.
class vm : public ::testing::Test {
  protected:
    void SetUp() override {
        ov_test_vm_start(256 * 1024, 16 * 1024);
        ov_init();
    }
    void TearDown() override { ov_test_vm_stop(); }
};

}  // namespace

// ---- names, constants and operators ------------------------------------------------

TEST_F(vm, constants_names_and_small_int_arithmetic) {
    // The second row steps over 2**30 - 1 and -2**30, the ends of the signed 31-bit range, and
    // must still give exact results. Negative operands follow Python's rules: -7 % 3 is 2, since
    // the remainder takes the sign of the divisor, and -6 ^ 3 is -7, as if on endless two's
    // complement. In the slice row x goes from [0, 1, 2, 3] to [0, 'a', 3], and the deletion then
    // leaves ['a', 3].
    static constexpr case_t cases[] = {
        {"r = 47 + -16 - 64 * 2", "-97"},
        {"r = (1073741823 + 1, -1073741824 - 1)", "(1073741824, -1073741825)"},
        {"r = (5 < 7, 7 < 5, 5 <= 5, 6 >= 7, 3 == 3, 3 != 3, 4 > -4)", "(True, False, True, False, True, False, True)"},
        {"r = (12 & 10, 12 | 3, 12 ^ 10, -1 & 255, -6 ^ 3)", "(8, 15, 6, 255, -7)"},
        {"x = 100000\nx += 23\nx -= 3\nr = x", "100020"},
        {"r = (7 // 2, -7 % 3, 2 ** 10)", "(3, 2, 1024)"},
        {"r = None if 0 else 'no'", "'no'"},
        {"a = b = 3\ndel a\nr = (b, 'a' in globals())", "(3, False)"},
        {"x = 1\ndef f():\n    global x\n    x = 2\n    return x\nr = (f(), x)", "(2, 2)"},
        {"r = [1, 2][1], (3, 4, 5)[-1], {'k': 'v'}['k']", "(2, 5, 'v')"},
        {"r = {1, 2, 2, 3}", "{1, 2, 3}"},
        {"r = not 0, not 5, -(-5), ~5", "(True, False, 5, -6)"},
        {"r = 1 and 2, 0 and 2, 0 or 3, 4 or 5", "(2, 0, 3, 4)"},
        {"a, b, *c = 1, 2, 3, 4\nr = a, b, c", "(1, 2, [3, 4])"},
        {"x = [0, 1, 2]\nx[1] = 9\ndel x[0]\nr = x", "[9, 2]"},
        {"x = [0, 1, 2, 3, 4]\nr = (x[1:3], x[::2], x[-2:], (0, 1, 2, 3)[1:])",
         "([1, 2], [0, 2, 4], [3, 4], (1, 2, 3))"},
        {"x = [0, 1, 2, 3]\nx[1:3] = ['a']\ndel x[:1]\nr = x", "['a', 3]"},
        {"r = undefined_name", "NameError: name 'undefined_name' isn't defined"},
        {"r = 1 + 'a'", "TypeError: unsupported types for __add__: 'int', 'str'"},
    };
    check_cases(cases);
}

TEST_F(vm, local_variables_and_their_errors) {
    // A name assigned anywhere in a function is local in all of it. In the second row `y = x`
    // therefore reads an empty local and does not fall back to a global. A del empties the
    // variable again, so a later read and a second del end in the same error. The last row gives
    // 16 + 15 = 31, with the value in a17 outliving the del of a16.
    static constexpr case_t cases[] = {
        {"def f():\n    x = 1\n    del x\n    return x\nr = f()",
         "NameError: local variable referenced before assignment"},
        {"def f():\n    y = x\n    x = 1\nr = f()", "NameError: local variable referenced before assignment"},
        {"def f():\n    x = 1\n    del x\n    del x\nr = f()",
         "NameError: local variable referenced before assignment"},
        // More than the 16 one-byte slots.
        {"def f():\n"
         "    a0=0;a1=1;a2=2;a3=3;a4=4;a5=5;a6=6;a7=7;a8=8;a9=9;a10=10;a11=11;a12=12;a13=13;a14=14;a15=15\n"
         "    a16 = 16\n    a17 = a16 + a15\n    del a16\n    return a17\nr = f()",
         "31"},
    };
    check_cases(cases);
}

// ---- calls and argument binding -------------------------------------------------------

TEST_F(vm, argument_binding) {
    // In the second row the positional arguments 1 and 5 fill a and b, 6 and 7 overflow into args,
    // c comes by keyword, d keeps its default 4, and the unknown name e lands in kw. In the third,
    // f(c=9, a=8) binds by name whatever the order and fills the gap b from its default, giving
    // (8, 2, 9).
    static constexpr case_t cases[] = {
        {"def f(a, b=2, *args, c, d=4, **kw):\n    return a, b, args, c, d, kw\nr = f(1, c=3)", "(1, 2, (), 3, 4, {})"},
        {"def f(a, b=2, *args, c, d=4, **kw):\n    return a, b, args, c, d, kw\nr = f(1, 5, 6, 7, c=8, e=9)",
         "(1, 5, (6, 7), 8, 4, {'e': 9})"},
        {"def f(a, b=2, c=3):\n    return a, b, c\nr = f(1), f(1, 5), f(1, c=7), f(c=9, a=8)",
         "((1, 2, 3), (1, 5, 3), (1, 2, 7), (8, 2, 9))"},
        {"def f(*args, **kw):\n    return args, kw\nr = f(), f(1, x=2)", "(((), {}), ((1,), {'x': 2}))"},
        {"def f(a, *, k=5):\n    return a, k\nr = f(1), f(2, k=3)", "((1, 5), (2, 3))"},
        {"def f(a, b, c):\n    return a, b, c\nr = f(*[1, 2], **{'c': 3})", "(1, 2, 3)"},
        {"def f(x):\n    return x\nr = f(x=1)", "1"},
    };
    check_cases(cases);
}

TEST_F(vm, argument_binding_errors) {
    // The wording depends on how the call was made. f(1) passes no keywords and gets the message
    // with the counts, while f(b=1) gets the index of the missing argument, counted from 0.
    // Likewise g() only says that a keyword-only argument is missing, but g(m=2) names 'k'. With a
    // default present, f() reports the required count, 1, and not the 2 it could take.
    static constexpr case_t cases[] = {
        {"def f(a, b): pass\nf(1, 2, 3)", "TypeError: function takes 2 positional arguments but 3 were given"},
        {"def f(a, b): pass\nf(1)", "TypeError: function takes 2 positional arguments but 1 were given"},
        {"def f(a, b): pass\nf(b=1)", "TypeError: function missing required positional argument #0"},
        {"def f(a, b): pass\nf(1, a=2)", "TypeError: function got multiple values for argument 'a'"},
        {"def f(a, b): pass\nf(1, 2, z=3)", "TypeError: unexpected keyword argument 'z'"},
        {"def f(a, b=1): pass\nf()", "TypeError: function takes 1 positional arguments but 0 were given"},
        {"def g(*, k): pass\ng()", "TypeError: function missing keyword-only argument"},
        {"def g(*, k): pass\ng(x=1)", "TypeError: unexpected keyword argument 'x'"},
        {"def g(*, k): pass\ng(1)", "TypeError: function takes 0 positional arguments but 1 were given"},
        {"def g(*, k, m=1): pass\ng(m=2)", "TypeError: function missing required keyword argument 'k'"},
        {"def g(**kw): pass\ng(**{'a': 1}, a=2)", "TypeError: function got multiple values for argument 'a'"},
    };
    check_cases(cases);
}

TEST_F(vm, closures_and_cells) {
    // Each call of make() gets its own n: c has been called twice when r is built, so it gives 2,
    // while the fresh make()() gives 1. The lambdas take i as a default, which fixes its value
    // when each one is created; without it they would all see the last i. In the fifth row g reads
    // a captured variable before f has assigned it, which must fail just like an empty local.
    static constexpr case_t cases[] = {
        {"def f(x):\n    return lambda: x\nr = f(5)()", "5"},
        {"def make():\n    n = 0\n    def inc():\n        nonlocal n\n        n += 1\n        return n\n    return "
         "inc\n"
         "c = make()\nc()\nr = c(), make()()",
         "(2, 1)"},
        {"def outer(a):\n    def mid(b):\n        def inner(c):\n            return a + b + c\n        return inner\n"
         "    return mid\nr = outer(100)(20)(3)",
         "123"},
        {"def f():\n    fs = [lambda i=i: i for i in [0, 1, 2]]\n    return [g() for g in fs]\nr = f()", "[0, 1, 2]"},
        {"def f():\n    def g():\n        return x\n    y = g()\n    x = 1\nf()",
         "NameError: local variable referenced before assignment"},
        // A closure with more cells and arguments than the stack buffer holds.
        {"def f(a, b, c):\n    def g(d, e, f):\n        return a, b, c, d, e, f\n    return g\nr = f(1, 2, 3)(4, 5, "
         "f=6)",
         "(1, 2, 3, 4, 5, 6)"},
    };
    check_cases(cases);
}

TEST_F(vm, function_objects) {
    // The run is asserted, as the checks below look at objects that would be null if the program
    // had failed.
    ASSERT_EQ(exc_text(run("def fn(a):\n    return a\nname = fn.__name__\nsame = fn.__globals__ is globals()\n"
                           "lam = (lambda: 0).__name__")),
              "");
    EXPECT_EQ(global("name"), "'fn'");
    EXPECT_EQ(global("same"), "True");
    EXPECT_EQ(global("lam"), "'<lambda>'");
    ov_obj_t fn = global_obj("fn");
    // A plain function has this type. A generator function, a coroutine function and a closure
    // each have a type of their own, which later tests check.
    EXPECT_TRUE(ov_obj_is_type(fn, &ov_type_fun_bc));
    // rfind with position 0 can only match at the start of the string, which makes it a prefix
    // test. The rest of the repr is the object's address and differs from run to run.
    EXPECT_EQ(repr(fn).rfind("<function fn at ", 0), 0u) << repr(fn);
}

TEST_F(vm, deep_recursion_raises_instead_of_crashing) {
    // The frame stack runs out first.
    EXPECT_EQ(exc_text(run("def f(n):\n    return f(n + 1)\nf(0)")), "RuntimeError: pystack exhausted");
    // With a small C-stack limit the depth check fires first.
    size_t saved_limit = OV_STATE_THREAD(stack_limit);
    // The limit is set relative to what is in use now, so the program gets about 16 KB of C stack
    // however deep the test runner's own frames already are.
    ov_stack_set_limit(ov_stack_usage() + 16 * 1024);
    ov_obj_t exc = run("def f(n):\n    return f(n + 1)\nf(0)");
    // The limit goes back before anything is checked or formatted. The 100 nested calls further
    // down also need the full stack again.
    ov_stack_set_limit(saved_limit);
    EXPECT_EQ(exc_text(exc), "RuntimeError: maximum recursion depth exceeded");
    // Everything was unwound: the interpreter still works.
    EXPECT_EQ(result("def f(n):\n    return n if n == 0 else f(n - 1) + 1\nr = f(100)"), "100");
    // Both overflows abandoned many frames without a normal return. A usage of zero shows that the
    // space of each one was given back.
    EXPECT_EQ(ov_pystack_usage(), 0u);
}

// ---- loops ------------------------------------------------------------------------------

TEST_F(vm, loops_with_break_continue_and_else) {
    // In the first row odd i are skipped and 2, 4 and 6 are recorded; i = 8 then breaks, and a
    // break also skips the else branch. In the nested loops a = 1 records b = 0, skips b = 1 and
    // breaks at b = 2, which leaves (1, 0). The last row makes enough passes for the sum 100000 *
    // 99999 / 2 = 4999950000 to outgrow 32 bits.
    static constexpr case_t cases[] = {
        {"r = []\ni = 0\nwhile i < 10:\n    i += 1\n    if i % 2:\n        continue\n    if i > 6:\n        break\n"
         "    r.append(i)\nelse:\n    r.append('else')",
         "[2, 4, 6]"},
        {"r = []\ni = 0\nwhile i < 3:\n    r.append(i)\n    i += 1\nelse:\n    r.append('else')", "[0, 1, 2, 'else']"},
        {"r = []\nfor x in [1, 2, 3]:\n    r.append(x)\nelse:\n    r.append('else')", "[1, 2, 3, 'else']"},
        {"r = []\nfor x in (1, 2, 3):\n    if x == 2:\n        break\n    r.append(x)\nelse:\n    r.append('else')",
         "[1]"},
        {"r = []\nfor a in range(3):\n    for b in range(3):\n        if b > a:\n            break\n"
         "        if b == 1:\n            continue\n        r.append((a, b))",
         "[(0, 0), (1, 0), (2, 0), (2, 2)]"},
        {"def f():\n    for x in ['a', 'b', 'c']:\n        if x == 'b':\n            return x\nr = f()", "'b'"},
        {"r = [(k, v) for k, v in {'a': 1, 'b': 2}.items()]", "[('a', 1), ('b', 2)]"},
        {"t = 0\nfor i in range(100000):\n    t += i\nr = t", "4999950000"},
    };
    check_cases(cases);
}

TEST_F(vm, comprehensions) {
    // In the set row the remainders are 2, 0, 1, 2, 0, and the duplicates collapse. The last row
    // nests one comprehension in another inside a function, so n and i have to be reached from
    // enclosing scopes rather than from the globals.
    static constexpr case_t cases[] = {
        {"r = [x * x for x in [0, 1, 2, 3, 4] if x != 2]", "[0, 1, 9, 16]"},
        {"r = {x: x + 1 for x in (0, 1, 2)}", "{0: 1, 1: 2, 2: 3}"},
        {"r = {x % 3 for x in [5, 6, 7, 8, 9]}", "{0, 1, 2}"},
        {"r = [(a, b) for a in [0, 1, 2] for b in [0, 1, 2] if b < a]", "[(1, 0), (2, 0), (2, 1)]"},
        {"g = (x + 1 for x in [1, 2])\nr = [y for y in g]", "[2, 3]"},
        {"def f(n):\n    return [[i * j for j in n] for i in n]\nr = f([0, 1, 2])",
         "[[0, 0, 0], [0, 1, 2], [0, 2, 4]]"},
    };
    check_cases(cases);
}

// ---- exceptions and blocks -------------------------------------------------------------

TEST_F(vm, try_except_else_finally) {
    // A return, break or continue that leaves a try must run each enclosing finally first,
    // innermost first. With i = 1 the doubled finally row records 1 and then -1. The pending
    // return value waits meanwhile, which is why 'fin' comes before 1. If the finally block itself
    // returns or breaks, that replaces whatever was pending: a return value of 1 gives way to 2,
    // and a pending ValueError vanishes in favour of 3.
    static constexpr case_t cases[] = {
        {"r = []\ntry:\n    r.append(1)\n    1 // 0\n    r.append(2)\nexcept ZeroDivisionError as e:\n"
         "    r.append(e.args[0])\nelse:\n    r.append('else')\nfinally:\n    r.append('fin')",
         "[1, 'division by zero', 'fin']"},
        {"r = []\ntry:\n    r.append(1)\nexcept ValueError:\n    r.append(2)\nelse:\n    r.append('else')",
         "[1, 'else']"},
        {"r = []\ntry:\n    try:\n        raise KeyError(1)\n    except ValueError:\n        r.append('no')\n"
         "    finally:\n        r.append('inner')\nexcept LookupError as e:\n    r.append(e.args)",
         "['inner', (1,)]"},
        {"try:\n    raise ValueError('x')\nexcept (TypeError, ValueError) as e:\n    r = repr(e)",
         "\"ValueError('x',)\""},
        {"def f():\n    try:\n        return 1\n    finally:\n        r.append('fin')\nr = []\nr.append(f())",
         "['fin', 1]"},
        {"def f():\n    try:\n        return 1\n    finally:\n        return 2\nr = f()", "2"},
        {"def f():\n    try:\n        raise ValueError\n    finally:\n        return 3\nr = f()", "3"},
        {"def f():\n    for i in range(3):\n        try:\n            if i == 1:\n                break\n        "
         "finally:\n"
         "            r.append(i)\n    return 'done'\nr = []\nr.append(f())",
         "[0, 1, 'done']"},
        {"r = []\nfor i in range(3):\n    try:\n        try:\n            continue\n        finally:\n            "
         "r.append(i)\n"
         "    finally:\n        r.append(-i)",
         "[0, 0, 1, -1, 2, -2]"},
        {"def f():\n    for i in range(3):\n        try:\n            pass\n        finally:\n            break\n    "
         "return i\n"
         "r = f()",
         "0"},
        {"def f():\n    try:\n        try:\n            return 'a'\n        finally:\n            r.append(1)\n    "
         "finally:\n"
         "        r.append(2)\nr = []\nr.append(f())",
         "[1, 2, 'a']"},
        {"def f():\n    while True:\n        try:\n            return 'x'\n        finally:\n            break\n    "
         "return 'y'\n"
         "r = f()",
         "'y'"},
        {"r = []\ntry:\n    try:\n        raise ValueError('a')\n    except ValueError:\n        r.append('h')\n"
         "        raise TypeError('b')\nexcept TypeError as e:\n    r.append(e.args[0])",
         "['h', 'b']"},
        {"try:\n    raise ValueError('v')\nexcept ValueError:\n    try:\n        raise\n    except ValueError as e:\n"
         "        r = e.args[0]",
         "'v'"},
        // The loop left by an unwinding break drops its iterator: the outer
        // loop goes on with its own.
        {"r = []\nfor j in [1, 2]:\n    for i in [3, 4]:\n        try:\n            break\n        finally:\n"
         "            r.append((j, i))",
         "[(1, 3), (2, 3)]"},
        // An exception raised by the first instruction of a finally block goes
        // to the enclosing handler, not back to the same block.
        {"try:\n    try:\n        raise KeyError\n    finally:\n        undefined_name\nexcept NameError:\n"
         "    r = 'outer'",
         "'outer'"},
        {"def f():\n    try:\n        pass\n    finally:\n        undefined_name\nf()",
         "NameError: name 'undefined_name' isn't defined"},
        {"raise", "RuntimeError: no active exception to reraise"},
        {"raise 5", "TypeError: exceptions must derive from BaseException"},
        {"try:\n    1 // 0\nexcept ValueError:\n    pass", "ZeroDivisionError: division by zero"},
    };
    check_cases(cases);
}

TEST_F(vm, exception_chaining) {
    // Python unbinds the name after `as` when its except clause ends, so each exception is saved
    // under another global for the checks below.
    ASSERT_EQ(exc_text(run("try:\n    try:\n        raise ValueError('a')\n    except ValueError as e:\n"
                           "        first = e\n        raise TypeError('b')\nexcept TypeError as e:\n    second = e\n"
                           "try:\n    raise KeyError('c') from first\nexcept KeyError as e:\n    third = e\n"
                           "try:\n    try:\n        raise ValueError('d')\n    except ValueError:\n        1 // 0\n"
                           "except ZeroDivisionError as e:\n    fourth = e\n")),
              "");
    ov_obj_exception_t *second = ov_obj_exception_get_native(global_obj("second"));
    // Compares the object pointers: the context has to be the very exception that was being
    // handled, not an equal one.
    EXPECT_EQ(ov_obj_from_ptr(second->context), global_obj("first"));
    ov_obj_exception_t *third = ov_obj_exception_get_native(global_obj("third"));
    EXPECT_EQ(ov_obj_from_ptr(third->cause), global_obj("first"));
    // An explicit cause also hides the implicit context when the exception is shown.
    EXPECT_TRUE(third->suppress_context);
    ov_obj_exception_t *fourth = ov_obj_exception_get_native(global_obj("fourth"));
    // The ValueError('d') was not saved under a global name, so it is recognised by its text,
    // which needs a non-null pointer. The division by zero is raised by an operator and not by a
    // raise statement, and must still get its context.
    ASSERT_NE(fourth->context, nullptr);
    EXPECT_EQ(exc_text(ov_obj_from_ptr(fourth->context)), "ValueError: d");

    // In the second row b was raised while a was handled, so b's context is a. Raising a again
    // inside b's handler makes b the context of a, and leaving the older link would give a -> b ->
    // a. So b's context becomes None.
    static constexpr case_t cases[] = {
        // The context is set where the exception is raised: a caller's handler
        // does not replace it.
        {"def f():\n    try:\n        raise KeyError('a')\n    except KeyError:\n        raise TypeError('b')\n"
         "try:\n    raise ValueError('x')\nexcept ValueError:\n    try:\n        f()\n    except TypeError as e:\n"
         "        r = e.__context__.args",
         "('a',)"},
        // Raising a handled exception again inside a newer handler: the chain
        // is cut instead of forming a cycle.
        {"try:\n    raise ValueError('a')\nexcept ValueError as a:\n    try:\n        raise KeyError('b')\n"
         "    except KeyError as b:\n        try:\n            raise a\n        except ValueError as c:\n"
         "            r = (c is a, c.__context__ is b, b.__context__)",
         "(True, True, None)"},
        {"try:\n    raise KeyError('c') from None\nexcept KeyError as e:\n    r = (e.__cause__, "
         "e.__suppress_context__)",
         "(None, True)"},
    };
    check_cases(cases);
}

// The traceback as "line:block" entries, innermost first.
static std::string traceback_of(ov_obj_t exc) {
    size_t n;
    size_t *values;
    ov_obj_exception_get_traceback(exc, &n, &values);
    std::string out;
    // An entry takes three consecutive values: file name, line number and block name, with both
    // names stored as qstr numbers. With n = 6 the loop handles i = 0 and i = 3. The bound i + 2 <
    // n keeps the reads inside the array even if n were not a multiple of three, and n = 0 gives
    // an empty string.
    for (size_t i = 0; i + 2 < n; i += 3) {
        out += (out.empty() ? "" : " ") + std::string(qstr_str(values[i])) + ":" + std::to_string(values[i + 1]) + ":" +
               qstr_str(values[i + 2]);
    }
    return out;
}

TEST_F(vm, traceback_entries) {
    ov_obj_t exc = run("def f(x):\n    y = 1\n    return x // 0\n\ndef g():\n    return f(2)\ng()\n");
    ASSERT_EQ(exc_text(exc), "ZeroDivisionError: division by zero");
    EXPECT_EQ(traceback_of(exc), "<test>:3:f <test>:6:g <test>:7:<module>");

    // A bare raise passes the exception on without a second entry for the frame.
    exc = run("def h():\n    try:\n        raise ValueError\n    except ValueError:\n        raise\nh()\n");
    // ValueError was raised without arguments, so the message is empty and the space after the
    // colon stays.
    ASSERT_EQ(exc_text(exc), "ValueError: ");
    EXPECT_EQ(traceback_of(exc), "<test>:3:h <test>:6:<module>");

    // An exception not handled by an except clause keeps one entry per frame.
    exc = run("def k():\n    try:\n        raise KeyError(1)\n    except ValueError:\n        pass\nk()\n");
    ASSERT_EQ(exc_text(exc), "KeyError: 1");
    EXPECT_EQ(traceback_of(exc), "<test>:3:k <test>:6:<module>");
}

// A native context manager that records its calls in a list, so that `with`
// is tested without classes. The list is also a global of the program, which
// keeps it reachable for the collector.
static ov_obj_t cm_log;
// Returns the manager itself, so `with cm as c` binds c to the same object as cm, which the first
// row of the test checks by identity.
static ov_obj_t cm_enter(ov_obj_t self) {
    ov_obj_list_append(cm_log, ov_obj_new_qstr(qstr_from_str("enter")));
    return self;
}
// args holds self, the exception type, the value and the traceback. The logged tuple starts at
// args + 1 to leave out self, which leaves three values; on an exit without an exception all of
// them are None.
static ov_obj_t cm_exit(size_t n_args, const ov_obj_t *args) {
    ov_obj_list_append(cm_log, ov_obj_new_tuple(n_args - 1, args + 1));
    // Swallows only KeyError.
    return ov_obj_new_bool(args[1] == ov_obj_from_ptr(&ov_type_KeyError));
}
static OV_DEFINE_CONST_FUN_OBJ_1(cm_enter_obj, cm_enter);
// Both bounds are 4, self included, so a call with any other number of arguments is refused before
// cm_exit indexes args[1].
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(cm_exit_obj, 4, 4, cm_exit);
// The interpreter finds the two methods through this table by name, as it would find those of a
// class, and each calls its native function through the wrapper above.
static constinit const ov_rom_map_elem_t cm_locals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___enter__), OV_ROM_PTR(&cm_enter_obj)},
    {OV_ROM_QSTR(OV_QSTR___exit__), OV_ROM_PTR(&cm_exit_obj)},
};
static constinit const ov_obj_dict_t cm_locals = ov_rom_dict(cm_locals_table);
OV_DEFINE_CONST_OBJ_TYPE(test_type_cm, OV_QSTR_object, OV_TYPE_FLAG_NONE,
                         ov_slot_locals_dict(const_cast<ov_obj_dict_t *>(&cm_locals)));
extern const ov_obj_type_t test_type_cm;
// The object is only a type pointer and has no state; what happens is recorded in cm_log. The same
// object can therefore be entered twice at once, as the nested row does.
static const ov_obj_base_t cm_obj = {&test_type_cm};

TEST_F(vm, with_blocks_call_exit_on_every_way_out) {
    static constexpr case_t cases[] = {
        {"with cm as c:\n    r = c is cm", "True"},
        {"def f():\n    with cm:\n        return 'ret'\nr = f()", "'ret'"},
        {"for i in range(2):\n    with cm:\n        continue", "<unset>"},
        {"for i in range(2):\n    with cm:\n        break", "<unset>"},
        {"with cm:\n    raise KeyError\nr = 'swallowed'", "'swallowed'"},
        {"with cm:\n    raise ValueError('out')", "ValueError: out"},
        {"def f():\n    with cm:\n        with cm:\n            return 1\nr = f()", "1"},
    };
    // logs[i] belongs to cases[i], so a row added to one table needs its partner at the same place
    // in the other. The loop counts over cases alone. Whatever way a block is left, each 'enter'
    // must be matched by one tuple from __exit__; in the nested row both entries come first and
    // then both exits.
    static const char *const logs[] = {
        "['enter', (None, None, None)]",
        "['enter', (None, None, None)]",
        "['enter', (None, None, None), 'enter', (None, None, None)]",
        "['enter', (None, None, None)]",
        "['enter', (<class 'KeyError'>, KeyError(), None)]",
        "['enter', (<class 'ValueError'>, ValueError('out',), None)]",
        "['enter', 'enter', (None, None, None), (None, None, None)]",
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // A fresh list for each program keeps the calls of one row out of the next one's log.
        // cm_log must be set before the run, since both methods append to it.
        cm_log = ov_obj_new_list(0, nullptr);
        set_global("cm_log", cm_log);
        set_global("cm", ov_obj_from_ptr(&cm_obj));
        ov_obj_t exc = run(cases[i].src);
        EXPECT_EQ(exc != OV_OBJ_NULL ? exc_text(exc) : global("r"), cases[i].want) << cases[i].src;
        EXPECT_EQ(repr(cm_log), logs[i]) << cases[i].src;
        ov_obj_dict_t *g = OV_STATE_THREAD(dict_globals);
        // Removes r so that the next row starts without it. The continue and break rows bind no r
        // and expect "<unset>"; without this step the 'ret' of the second row would show up there.
        ov_map_lookup(&g->map, ov_obj_new_qstr(qstr_from_str("r")), OV_MAP_LOOKUP_REMOVE_IF_FOUND);
    }
    // The list belongs to this test's interpreter, which is stopped right after, so the static
    // pointer must not outlast the test.
    cm_log = OV_OBJ_NULL;
}

// A native iterator whose __next__ is an ordinary method raising
// StopIteration(99) after 0, 1, 2, as a Python class's would.
struct counter_t {
    // The base comes first, so a pointer to a counter_t can serve as an object pointer and be
    // converted back in counter_next.
    ov_obj_base_t base;
    // The number the next call returns. It stops moving at 3, so an exhausted counter raises again
    // on each further call.
    ov_int_t next;
};
// The counter is its own iterator, so it needs neither the buffer nor a second object. This also
// means a second loop over it would go on where the first stopped.
static ov_obj_t counter_getiter(ov_obj_t self, ov_obj_iter_buf_t *iter_buf) {
    (void)iter_buf;
    return self;
}
static ov_obj_t counter_next(ov_obj_t self) {
    counter_t *c = ov_obj_to_ptr<counter_t>(self);
    if (c->next == 3) {
        // Ends the iteration by a real exception rather than the stop marker that native iterators
        // can return, so the loop has to catch it and tell it from an error. The value 99 can't be
        // confused with the yielded 0, 1 and 2.
        ov_raise_StopIteration(ov_obj_new_small_int(99));
    }
    return ov_obj_new_small_int(c->next++);
}
static OV_DEFINE_CONST_FUN_OBJ_1(counter_next_obj, counter_next);
static constinit const ov_rom_map_elem_t counter_locals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___next__), OV_ROM_PTR(&counter_next_obj)},
};
static constinit const ov_obj_dict_t counter_locals = ov_rom_dict(counter_locals_table);
OV_DEFINE_CONST_OBJ_TYPE(test_type_counter, OV_QSTR_object, OV_TYPE_FLAG_ITER_IS_GETITER,
                         ov_slot_getiter(counter_getiter),
                         ov_slot_locals_dict(const_cast<ov_obj_dict_t *>(&counter_locals)));
extern const ov_obj_type_t test_type_counter;

TEST_F(vm, stop_iteration_from_a_next_method_ends_the_loop) {
    // The loop and the comprehension drop the 99. In the third row g passes on 0, 1 and 2, then
    // the yield from ends with v = 99, which g yields as its own fourth value.
    static constexpr case_t cases[] = {
        {"r = []\nfor x in it:\n    r.append(x)\nelse:\n    r.append('else')", "[0, 1, 2, 'else']"},
        {"r = [x * 2 for x in it]", "[0, 2, 4]"},
        // In a yield from, the StopIteration's value is the expression's value.
        {"def g():\n    v = yield from it\n    yield v\nr = [x for x in g()]", "[0, 1, 2, 99]"},
    };
    for (const case_t &c : cases) {
        // Each row needs a new counter, since the program before it has already run its counter to
        // the end.
        set_global("it", ov_obj_from_ptr(ov_obj_malloc(counter_t, &test_type_counter)));
        EXPECT_EQ(outcome_of(c.src), c.want) << c.src;
    }
}

// ---- generators -------------------------------------------------------------------------

TEST_F(vm, generators) {
    // A first send must be None, as no yield is waiting for a value yet. In the third row
    // send(None) gives 1, then send(10) sets x to 10, which is recorded before 20 is yielded. A
    // yield after a return or raise is not reached, but makes the function a generator. A
    // StopIteration escaping from the body becomes a RuntimeError, or it would look like a normal
    // end. pend_throw only stores the exception for the next resume and returns the one stored
    // before, so passing None takes it back.
    static constexpr case_t cases[] = {
        {"def g():\n    yield 1\n    yield 2\nr = [x for x in g()]", "[1, 2]"},
        // Calling runs nothing of the body.
        {"r = []\ndef g():\n    r.append('ran')\n    yield 1\nx = g()", "[]"},
        {"def g():\n    x = yield 1\n    r.append(x)\n    yield x * 2\nr = []\nx = g()\nr.append(x.send(None))\n"
         "r.append(x.send(10))",
         "[1, 10, 20]"},
        {"def g():\n    yield 1\ng().send(5)", "TypeError: can't send non-None value to a just-started generator"},
        {"def g():\n    return 7\n    yield\ntry:\n    g().send(None)\nexcept StopIteration as e:\n    r = e.args",
         "(7,)"},
        {"def g():\n    yield 1\nx = g()\nx.send(None)\ntry:\n    x.send(None)\nexcept StopIteration as e:\n"
         "    r = e.args",
         "()"},
        {"def g():\n    raise StopIteration\n    yield\nr = [x for x in g()]",
         "RuntimeError: generator raised StopIteration"},
        {"def g():\n    try:\n        yield 1\n    except ValueError as e:\n        yield ('caught', e.args[0])\n"
         "x = g()\nx.send(None)\nr = x.throw(ValueError('v'))",
         "('caught', 'v')"},
        {"def g():\n    yield 1\nx = g()\nx.send(None)\nx.throw(KeyError, KeyError(3))", "KeyError: 3"},
        {"r = []\ndef g():\n    try:\n        yield 1\n    finally:\n        r.append('fin')\nx = g()\nx.send(None)\n"
         "r.append(x.close())",
         "['fin', None]"},
        {"def g():\n    try:\n        yield 1\n    except GeneratorExit:\n        yield 2\nx = "
         "g()\nx.send(None)\nx.close()",
         "RuntimeError: generator ignored GeneratorExit"},
        {"def g():\n    yield 1\nr = g().close()", "None"},
        {"def g():\n    yield 1\n    yield 2\nx = g()\nx.send(None)\nr = x.pend_throw(ValueError('p'))\n"
         "try:\n    x.send(None)\nexcept ValueError as e:\n    r = (r, e.args[0])",
         "(None, 'p')"},
        {"def g():\n    yield 1\nx = g()\nx.pend_throw(ValueError())\nr = x.pend_throw(None)\nr = (r, x.send(None))",
         "(ValueError(), 1)"},
        {"def g():\n    x.send(None)\n    yield\nx = g()\nx.send(None)", "ValueError: generator already executing"},
        {"def g():\n    yield 1\nx = g()\nr = [y for y in x] + [y for y in x]", "[1]"},
    };
    check_cases(cases);
}

TEST_F(vm, yield_from_delegates) {
    // While outer is suspended in the yield from, a sent value goes to the delegate: 41 arrives as
    // x in inner, which yields 42. The value of the whole expression is what the delegate
    // returned, so 'done' appears as a third item only because outer yields it. On close the inner
    // finally runs before the outer one.
    static constexpr case_t cases[] = {
        {"def inner():\n    yield 1\n    yield 2\n    return 'done'\ndef outer():\n    v = yield from inner()\n"
         "    yield v\nr = [x for x in outer()]",
         "[1, 2, 'done']"},
        {"def outer():\n    yield from [5, 6]\nr = [x for x in outer()]", "[5, 6]"},
        {"def inner():\n    x = yield 1\n    yield x + 1\ndef outer():\n    yield from inner()\ng = outer()\n"
         "r = [g.send(None), g.send(41)]",
         "[1, 42]"},
        // A throw into a suspended yield from reaches the inner generator.
        {"def inner():\n    try:\n        yield 1\n    except ValueError:\n        yield 'inner caught'\n"
         "def outer():\n    yield from inner()\ng = outer()\ng.send(None)\nr = g.throw(ValueError)",
         "'inner caught'"},
        // close() is passed down, and the outer frame still closes.
        {"r = []\ndef inner():\n    try:\n        yield 1\n    finally:\n        r.append('inner')\n"
         "def outer():\n    try:\n        yield from inner()\n    finally:\n        r.append('outer')\n"
         "g = outer()\ng.send(None)\ng.close()",
         "['inner', 'outer']"},
        // A delegate that returns on GeneratorExit still closes the outer frame.
        {"def inner():\n    try:\n        yield 1\n    except GeneratorExit:\n        return 'x'\n"
         "def outer():\n    yield from inner()\n    yield 'after'\ng = outer()\ng.send(None)\nr = g.close()",
         "None"},
        {"def inner():\n    raise ValueError('k')\n    yield\ndef outer():\n    yield from inner()\nr = [x for x in "
         "outer()]",
         "ValueError: k"},
    };
    check_cases(cases);
}

TEST_F(vm, coroutines_await_their_delegates) {
    // Neither coroutine suspends, so a single send runs both to the end: the await gives 5, and
    // b's return value 6 arrives as the argument of the StopIteration.
    EXPECT_EQ(outcome_of("async def a():\n    return 5\nasync def b():\n    x = await a()\n    return x + 1\n"
                         "try:\n    b().send(None)\nexcept StopIteration as e:\n    r = e.args"),
              "(6,)");
    ASSERT_EQ(exc_text(run("async def co():\n    pass\nc = co()\nsame = c.__await__() is c\n")), "");
    // The name co holds the wrapper made by the async def, and calling it gave the coroutine
    // instance in c. Only the instance can be resumed.
    EXPECT_TRUE(ov_obj_is_type(global_obj("co"), &ov_type_coro_wrap));
    EXPECT_TRUE(ov_obj_is_type(global_obj("c"), &ov_type_coro_instance));
    EXPECT_EQ(global("same"), "True");
    EXPECT_EQ(repr(global_obj("c")).rfind("<coroutine object 'co' at ", 0), 0u) << repr(global_obj("c"));
}

TEST_F(vm, generator_objects) {
    ASSERT_EQ(exc_text(run("def gen():\n    yield 1\ng = gen()\n")), "");
    ov_obj_t g = global_obj("g");
    EXPECT_TRUE(ov_obj_is_type(global_obj("gen"), &ov_type_gen_wrap));
    EXPECT_TRUE(ov_obj_is_type(g, &ov_type_gen_instance));
    EXPECT_EQ(repr(g).rfind("<generator object 'gen' at ", 0), 0u) << repr(g);
    // Iteration ends with the stop marker, without an exception object.
    ov_obj_t ret;
    // Resumes without going through a Python call. None is the value sent, the null argument means
    // there is nothing to throw, the return value says how the body stopped, and ret receives the
    // yielded or returned object.
    EXPECT_EQ(ov_obj_gen_resume(g, ov_const_none, OV_OBJ_NULL, &ret), OV_VM_RETURN_YIELD);
    EXPECT_EQ(ret, ov_obj_new_small_int(1));
    EXPECT_EQ(ov_iternext(g), OV_OBJ_STOP_ITERATION);
    // Resuming a finished generator does not raise: it reports a normal return with None once
    // more.
    EXPECT_EQ(ov_obj_gen_resume(g, ov_const_none, OV_OBJ_NULL, &ret), OV_VM_RETURN_NORMAL);
    EXPECT_EQ(ret, ov_const_none);
}

// ---- check points --------------------------------------------------------------------------

static background_callback_t interrupt_cb;
static int interrupt_countdown;
static void interrupt_later(void *data) {
    (void)data;
    // Each pass queues the function again until the count reaches zero. Starting from 3, the first
    // two passes requeue it and the third asks for the interrupt, so the program gets to run for a
    // while before it is stopped.
    if (--interrupt_countdown > 0) {
        background_callback_add(&interrupt_cb, interrupt_later, nullptr);
    } else {
        ov_sched_keyboard_interrupt();
    }
}

TEST_F(vm, pending_interrupt_stops_an_endless_loop) {
    // Background work runs at the loop's jumps; after 1000 passes it asks for
    // a keyboard interrupt, which the loop's next check point raises.
    interrupt_countdown = 1000;
    background_callback_add(&interrupt_cb, interrupt_later, nullptr);
    ov_obj_t exc = run("n = 0\nwhile True:\n    n += 1\n");
    // The interrupt is raised as the exception object kept in the VM state, so its identity can be
    // checked and not just its type.
    EXPECT_EQ(exc, ov_obj_from_ptr(&OV_STATE_VM(ov_kbd_exception)));
    ov_obj_t pending = OV_STATE_THREAD(ov_pending_exception);
    // Raising the interrupt has to clear the pending slot as well, or it would strike again in the
    // next program.
    EXPECT_EQ(pending, OV_OBJ_NULL);
    EXPECT_EQ(interrupt_countdown, 0);
    // The loop body ran at least once before the interrupt, so the program was stopped in the
    // middle of its work and not before it began.
    EXPECT_GT(ov_obj_small_int_value(global_obj("n")), 0);

    // Caught by the program, the interrupt runs the handler code.
    interrupt_countdown = 3;
    background_callback_add(&interrupt_cb, interrupt_later, nullptr);
    // Here no exception may escape, which result() checks: the handler takes the interrupt and
    // assigns r.
    EXPECT_EQ(result("try:\n    while True:\n        pass\nexcept KeyboardInterrupt:\n    r = 'stopped'"), "'stopped'");
    // Empties the queue so that no callback of this test is left to run later.
    background_callback_reset();
}

// ---- hand-built code and native functions ----------------------------------------------------

TEST_F(vm, invalid_opcode_is_the_frames_exception) {
    // n_state 1, no arguments; info: the name (qstr index 0); then byte 0x00.
    static const uint8_t code[] = {0x00, 0x02, 0x00, 0x00};
    static qstr_short_t qstrs[1];
    // Filled in at run time, since the number of a qstr is only known once the interpreter has
    // interned the text.
    qstrs[0] = qstr_short_t(qstr_from_str("<hand>"));
    // The function is given the address of this local, so it must only be called while the context
    // is in scope. Just the globals and the qstr table are set, and the other fields stay zero.
    ov_module_context_t context = {};
    context.module.globals = OV_STATE_THREAD(dict_globals);
    context.constants.qstr_table = qstrs;
    ov_obj_t fun = ov_obj_new_fun_bc(nullptr, code, &context, nullptr);
    // The call goes through the normal function object, so the bad byte is met by the
    // interpreter's own dispatch and must come out as an ordinary exception that raised() can
    // catch.
    ov_obj_t exc = raised([&] { ov_call_function_0(fun); });
    EXPECT_EQ(exc_text(exc), "NotImplementedError: opcode");
    size_t n;
    size_t *values;
    ov_obj_exception_get_traceback(exc, &n, &values);
    // This frame leaves no traceback entry, unlike the frames of compiled programs in the
    // traceback test.
    EXPECT_EQ(n, 0u);
}

// The native functions hand back what they received, so the result of a call shows whether the
// wrapper passed each argument and kept the order.
static ov_obj_t nat0() { return ov_obj_new_small_int(0); }
static ov_obj_t nat1(ov_obj_t a) { return a; }
// The temporary array lives until the end of the full expression, so it is still valid while the
// tuple is being built.
static ov_obj_t nat2(ov_obj_t a, ov_obj_t b) { return ov_obj_new_tuple(2, std::array<ov_obj_t, 2>{a, b}.data()); }
static ov_obj_t nat3(ov_obj_t a, ov_obj_t b, ov_obj_t c) {
    return ov_obj_new_tuple(3, std::array<ov_obj_t, 3>{a, b, c}.data());
}
static ov_obj_t natv(size_t n_args, const ov_obj_t *args) { return ov_obj_new_tuple(n_args, args); }
// Reports the two counts instead of the values: natkw(1, 2, a=1, b=2, c=3) gives (2, 3), which
// shows that keywords are kept apart from the positional arguments.
static ov_obj_t natkw(size_t n_args, const ov_obj_t *args, ov_map_t *kw) {
    (void)args;
    return ov_obj_new_tuple(
        2, std::array<ov_obj_t, 2>{ov_obj_new_small_int(ov_int_t(n_args)), ov_obj_new_small_int(ov_int_t(kw->used))}
               .data());
}
static OV_DEFINE_CONST_FUN_OBJ_0(nat0_obj, nat0);
static OV_DEFINE_CONST_FUN_OBJ_1(nat1_obj, nat1);
static OV_DEFINE_CONST_FUN_OBJ_2(nat2_obj, nat2);
static OV_DEFINE_CONST_FUN_OBJ_3(nat3_obj, nat3);
// natv_obj and natb_obj call the same function and differ only in their limits: at least one
// argument, or one to two. Any refusal therefore comes from the wrapper, as natv itself accepts
// any count.
static OV_DEFINE_CONST_FUN_OBJ_VAR(natv_obj, 1, natv);
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(natb_obj, 1, 2, natv);
static OV_DEFINE_CONST_FUN_OBJ_KW(natkw_obj, 0, natkw);

TEST_F(vm, builtin_function_wrappers) {
    set_global("nat0", ov_obj_from_ptr(&nat0_obj));
    set_global("nat1", ov_obj_from_ptr(&nat1_obj));
    set_global("nat2", ov_obj_from_ptr(&nat2_obj));
    set_global("nat3", ov_obj_from_ptr(&nat3_obj));
    set_global("natv", ov_obj_from_ptr(&natv_obj));
    set_global("natb", ov_obj_from_ptr(&natb_obj));
    set_global("natkw", ov_obj_from_ptr(&natkw_obj));
    // The wrappers check the call before the native function runs. nat1(x=1) is refused for using
    // a keyword at all, not for its name, and the variable-argument wrappers word their errors by
    // minimum and maximum where the fixed ones give an exact count.
    static constexpr case_t cases[] = {
        {"r = nat0(), nat1(1), nat2(1, 2), nat3(1, 2, 3)", "(0, 1, (1, 2), (1, 2, 3))"},
        {"r = natv(1), natv(1, 2, 3), natb(4), natb(4, 5)", "((1,), (1, 2, 3), (4,), (4, 5))"},
        {"r = natkw(), natkw(1, 2, a=1, b=2, c=3)", "((0, 0), (2, 3))"},
        {"nat1()", "TypeError: function takes 1 positional arguments but 0 were given"},
        {"nat2(1, 2, 3)", "TypeError: function takes 2 positional arguments but 3 were given"},
        {"nat1(x=1)", "TypeError: function doesn't take keyword arguments"},
        {"natv()", "TypeError: function missing 1 required positional arguments"},
        {"natb(1, 2, 3)", "TypeError: function expected at most 2 arguments, got 3"},
    };
    check_cases(cases);
    // Compares the whole flags value, so an additional flag would fail the test too.
    // OV_TYPE_FLAG_BINDS_SELF belongs to native functions that can serve as methods, as cm_enter
    // and cm_exit do above.
    EXPECT_EQ(ov_obj_get_type(ov_obj_from_ptr(&nat2_obj))->flags, OV_TYPE_FLAG_BINDS_SELF | OV_TYPE_FLAG_BUILTIN_FUN);
}

TEST_F(vm, bound_methods) {
    // a and b come from two separate lookups of l.append and must still compare equal, as they
    // join the same function to the same list. Equal objects must also hash alike, or they would
    // fail as dict keys. The append of another list is not equal, though its function is the same.
    ASSERT_EQ(exc_text(run("l = [3]\na = l.append\nb = l.append\na(4)\neq = a == b\n"
                           "other = a == [].append\nh = hash(a) == hash(b)\n")),
              "");
    // Calling the stored method changes the list it was taken from, so a remembers its list after
    // the lookup.
    EXPECT_EQ(global("l"), "[3, 4]");
    EXPECT_EQ(global("eq"), "True");
    EXPECT_EQ(global("other"), "False");
    EXPECT_EQ(global("h"), "True");
    EXPECT_TRUE(ov_obj_is_type(global_obj("a"), &ov_type_bound_meth));
}

TEST_F(vm, cells_hold_captured_parameters) {
    // f has returned by the time c is examined, so its x can only survive in a cell that the
    // closure holds.
    ASSERT_EQ(exc_text(run("def f(x):\n    def g():\n        return x\n    return g\nc = f(7)\n")), "");
    ov_obj_t c = global_obj("c");
    ASSERT_TRUE(ov_obj_is_type(c, &ov_type_closure));
    const ov_obj_closure_t *closure = ov_obj_to_ptr<ov_obj_closure_t>(c);
    // The count is asserted before closed[0] is read, and the type of that entry before it is
    // opened as a cell. Each step is valid only if the one before it held.
    ASSERT_EQ(closure->n_closed, 1u);
    ASSERT_TRUE(ov_obj_is_type(closure->closed[0], &ov_type_cell));
    // A small integer is held in the object word itself, so comparing the two words compares the
    // numbers.
    EXPECT_EQ(ov_obj_cell_get(closure->closed[0]), ov_obj_new_small_int(7));
}
