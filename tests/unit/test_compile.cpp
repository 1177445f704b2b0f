// Unit tests of the compiler: scope analysis (identifier kinds, slots, cells
// and free variables, argument counts and flags), the bytecode of small
// programs for every statement and expression form, and the compile errors
// with their messages, lines and scope names.
//
// Identifier notation, one entry per record in creation order:
//   name=KIND[slot][p|p*|p**]   KIND: U undecided, G implicit global, GA
//   implicit global that is assigned, GE explicit global, L local, C cell,
//   F free; the slot is shown for L, C and F; p marks a parameter (p* *args,
//   p** **kw). The empty name is the iterator argument of a comprehension.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ov_test_env.h"
#include "py/bc.h"
#include "py/compile.h"
#include "py/emitglue.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/ovprint.h"
#include "py/ovstate.h"
#include "py/parse.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/scope.h"

namespace {

// Matches the callback slot of ov_print_t: the printer passes back the data pointer stored beside
// it, here a std::string. The length is passed along instead of relying on a terminator, so a
// piece of text may hold any bytes. The string has to outlive the print call, which is why the
// callers keep both as locals of one function.
void append_to_string(void *data, const char *str, size_t len) { static_cast<std::string *>(data)->append(str, len); }

// What is kept of one scope. record_scope fills the numbers, ids, rc and fun_data_len while the
// compiler still has the scope; cells, code and prelude stay empty until compile_source has seen
// the whole compilation succeed and disassembles the unit. After a compile error those three are
// therefore not usable. The texts are std::string copies, so they can still be compared after the
// VM has stopped, whereas rc and the pointers in prelude lead into VM memory.
struct scope_info_t {
    scope_kind_t kind;
    std::string name;
    uint16_t flags;
    uint16_t emit_options;
    uint16_t num_pos_args, num_kwonly_args, num_def_pos_args, num_locals, stack_size, exc_stack_size;
    std::string ids;  // in the notation above
    // Borrowed pointer to the compiled unit. compile_source follows it after compilation to decode
    // the prelude and code, and compares the first scope's rc with the unit the compiler returned.
    const ov_raw_code_t *rc;
    // Length in bytes of the whole fun_data block, prelude included, so fun_data + fun_data_len is
    // the end of the last instruction. The disassembly loop uses it as its limit.
    size_t fun_data_len;
    std::string code;   // one line per instruction: "offset NAME operand"
    std::string cells;  // the prelude's cell slots
    ov_bc_prelude_t prelude;

    // The code without offsets.
    std::string ops() const {
        // Cuts each line after its first space and keeps its newline. For "0003 POP_TOP\n" the
        // space is at 4 and the newline at 12, so substr(5, 8) gives "POP_TOP\n". This relies on
        // each line having an offset, a space and a closing newline, which is how compile_source
        // builds the text; a line without them would make find return npos.
        std::string out;
        size_t pos = 0;
        while (pos < code.size()) {
            size_t nl = code.find('\n', pos);
            size_t sp = code.find(' ', pos);
            out += code.substr(sp + 1, nl - sp);
            pos = nl + 1;
        }
        return out;
    }
    std::string summary() const {
        // Five 16-bit numbers of at most five digits plus the fixed words fit well inside 128
        // bytes. The casts are there because a uint16_t passed through "..." becomes an int, while
        // %u and %x expect unsigned. Flags have at least two hex digits, so 6 is written 0x06 in
        // the tables. The two stack sizes are not part of the text and are checked by a test of
        // their own.
        char buf[128];
        std::snprintf(buf, sizeof(buf), "pos=%u kwonly=%u def=%u locals=%u flags=0x%02x", unsigned(num_pos_args),
                      unsigned(num_kwonly_args), unsigned(num_def_pos_args), unsigned(num_locals), unsigned(flags));
        return buf;
    }
};

// Result of one compile_source call, and at the same time the data pointer handed to the
// compiler's inspector, so record_scope appends to it while the compiler is running. Either ok is
// true and the scopes are disassembled, or ok is false and error_type, error and traceback
// describe the exception.
struct compiled_t {
    // Kept here because the inspector callback receives one data pointer; it has to be set before
    // compilation starts.
    bool collect_after_each_scope = false;  // stress: a full collection in mid-compilation
    // In the order the compiler reports the scopes. Entry 0 is the module, which compile_source
    // checks against the returned unit, and the tests reach the module through scopes.at(0).
    std::vector<scope_info_t> scopes;
    bool ok = false;
    const ov_obj_type_t *error_type = nullptr;
    std::string error;              // the message
    // The file and block entries are interned-string numbers, not text: the tests turn them back
    // with qstr_str while the VM is still running. The line entry is a plain number.
    std::vector<size_t> traceback;  // (file, line, block) triples

    // Returns the first scope of that name, whereas the table tests below search for the last one.
    // Use it where the name occurs once in the program. The reference points into scopes, so it is
    // good for as long as this object is.
    const scope_info_t &scope(const char *name) const {
        for (const scope_info_t &s : scopes) {
            if (s.name == name) {
                return s;
            }
        }
        // ADD_FAILURE records the failure and carries on, so something must still be returned. The
        // empty static record gives the caller a valid reference whose texts are empty and whose
        // numbers are zero, and being static it outlives the call.
        ADD_FAILURE() << "no scope " << name;
        static const scope_info_t none{};
        return none;
    }
};

// The table is indexed by the numeric kind, so its order must match the ID_INFO_KIND constants:
// inserting a kind there means inserting its text here at the same position and raising the bound
// of 7. A number past the end gives "?" instead of reading outside the array.
const char *kind_text(uint8_t kind) {
    static const char *const names[] = {"U", "G", "GA", "GE", "L", "C", "F"};
    return kind < 7 ? names[kind] : "?";
}

// Writes the identifier table in its stored order, which is not slot order. For def f(a, *args, b,
// **kw) the result is "a=L0p b=L1p args=L2p* kw=L3p**", and for an inner function reading b, a and
// its own parameter c it is "c=L2p b=F1 a=F0". A scope without identifiers gives the empty string.
std::string describe_ids(const scope_t *s) {
    std::string out;
    for (size_t i = 0; i < s->id_info_len; ++i) {
        const id_info_t &id = s->id_info[i];
        if (!out.empty()) {
            out += ' ';
        }
        // The iterator argument of a comprehension has an empty name, so its entry starts directly
        // with the equals sign, as in "=L0 x=L1".
        out += qstr_str(id.qst);
        out += '=';
        out += kind_text(id.kind);
        // The comparison depends on local, cell and free being the last kinds in the numbering.
        // For the undecided and global kinds no slot is printed, because those names are not held
        // in a slot of the frame.
        if (id.kind >= ID_INFO_KIND_LOCAL) {
            out += std::to_string(id.local_num);
        }
        // The star flags are looked at only for parameters. A plain parameter ends in "p", *args
        // in "p*" and **kw in "p**", so the marks alone tell the parameter forms apart.
        if (id.flags & ID_FLAG_IS_PARAM) {
            out += 'p';
            if (id.flags & ID_FLAG_IS_STAR_PARAM) {
                out += '*';
            }
            if (id.flags & ID_FLAG_IS_DBL_STAR_PARAM) {
                out += "**";
            }
        }
    }
    return out;
}

// Inspector callback for ov_compile_to_raw_code: the compiler calls it with a scope and the size
// of that scope's code block. It copies the numbers and renders the identifiers at once, since the
// scope record belongs to the compiler and is not kept here. The code itself is not read yet;
// compile_source does that at the end.
void record_scope(void *data, const scope_t *s, size_t fun_data_len) {
    scope_info_t info{};
    info.kind = s->kind;
    info.name = qstr_str(s->simple_name);
    info.flags = s->scope_flags;
    info.emit_options = s->emit_options;
    info.num_pos_args = s->num_pos_args;
    info.num_kwonly_args = s->num_kwonly_args;
    info.num_def_pos_args = s->num_def_pos_args;
    info.num_locals = s->num_locals;
    info.stack_size = s->stack_size;
    info.exc_stack_size = s->exc_stack_size;
    info.ids = describe_ids(s);
    info.rc = s->raw_code;
    info.fun_data_len = fun_data_len;
    compiled_t *out = static_cast<compiled_t *>(data);
    out->scopes.push_back(info);
    // The collection comes after the record has been stored and runs while the compiler is still
    // in the middle of its work. Whatever the compiler needs for the remaining scopes must be
    // reachable at this point, or the later output would differ from that of an undisturbed
    // compilation.
    if (out->collect_after_each_scope) {
        gc_collect();
    }
}

// Lexes, parses and compiles `src`; a raise is captured in the result. The
// code units are disassembled here, while this frame keeps them alive.
compiled_t compile_source(const char *src, ov_parse_input_kind_t input = OV_PARSE_FILE_INPUT, bool is_repl = false,
                          bool collect_after_each_scope = false) {
    compiled_t out;
    // Set before the inspector gets the address of out, because record_scope reads the flag
    // through that pointer on its first call.
    out.collect_after_each_scope = collect_after_each_scope;
    ov_compile_inspector_t inspector = {record_scope, &out};
    // Zeroed module context on the VM heap. Compilation fills its constant table, and the same
    // table is passed to the disassembler below so that operands such as c#0 and child#0 can be
    // printed.
    ov_module_context_t *context = m_new0(ov_module_context_t, 1);
    ov_raw_code_t *rc = nullptr;
    nlr_buf_t nlr;
    // nlr_push gives 0 on the first pass and the body runs; a raise inside it comes back to the
    // same place with a non-zero result and takes the else branch. The normal way out must call
    // nlr_pop, so that no handler is left registered for a frame that has returned. The else
    // branch has no such call.
    if (nlr_push(&nlr) == 0) {
        ov_lexer_t *lex = ov_lexer_new_from_str_len(qstr_from_str("<test>"), src, std::strlen(src), 0);
        ov_parse_tree_t tree = ov_parse(lex, input);
        rc = ov_compile_to_raw_code(&tree, qstr_from_str("<test>"), is_repl, context, &inspector);
        EXPECT_EQ(tree.chunk, nullptr) << "the tree is consumed";
        nlr_pop();
        // Set only after lexing, parsing and compiling have all finished, so a raise from one of
        // the three leaves it false.
        out.ok = true;
    } else {
        ov_obj_t exc = ov_obj_from_ptr(nlr.ret_val);
        out.error_type = ov_obj_get_type(exc);
        ov_print_t print = {&out.error, append_to_string};
        // PRINT_STR writes the message without the type name. That is why the type is kept
        // separately in error_type and the error table can list bare messages.
        ov_obj_print_helper(&print, exc, PRINT_STR);
        size_t n;
        size_t *values;
        ov_obj_exception_get_traceback(exc, &n, &values);
        // Copies the numbers into the result, because values points at storage held by the
        // exception. The early return below matters as well: there is no finished unit to decode,
        // so the disassembly has to be skipped.
        out.traceback.assign(values, values + n);
        return out;
    }
    // With no recorded scope the returned unit is expected to be null; otherwise it must be the
    // very pointer recorded first. The tests that take scopes.at(0) for the module depend on this.
    EXPECT_EQ(rc, out.scopes.empty() ? nullptr : out.scopes[0].rc) << "the module's unit comes first";
    for (scope_info_t &s : out.scopes) {
        EXPECT_EQ(s.rc->kind, OV_CODE_BYTECODE);
        // Fills prelude with the decoded header numbers and with pointers into the same fun_data
        // block. opcodes is the first instruction and serves as offset zero for the listing, the
        // jump targets and the line lookups.
        ov_bc_decode_prelude(s.rc->fun_data, &s.prelude);
        // The bytes between the end of the line table and the first opcode are cell slots, one
        // byte per cell. A function with cells in slots 0 and 2 has two bytes there and gives "0
        // 2"; without cells both pointers are equal and the text stays empty.
        for (const uint8_t *c = s.prelude.line_info_top; c < s.prelude.opcodes; ++c) {
            s.cells += (s.cells.empty() ? "" : " ") + std::to_string(*c);
        }
        std::string listing;
        ov_print_t print = {&listing, append_to_string};
        const uint8_t *end = s.rc->fun_data + s.fun_data_len;
        // The step has no fixed size: ov_bc_print_opcode returns how many bytes the instruction it
        // printed takes, and adding that leads to the next one. The loop has no increment of its
        // own for this reason. Passing opcodes as the base makes the printed offsets and jump
        // targets count from the first instruction.
        for (const uint8_t *ip = s.prelude.opcodes; ip < end;) {
            ip += ov_bc_print_opcode(&print, s.prelude.opcodes, ip, &context->constants);
        }
        // "  0003 NAME x" -> "0003 NAME x"
        for (size_t pos = 0; pos < listing.size();) {
            size_t nl = listing.find('\n', pos);
            // Drops the two leading blanks and keeps the newline. For "  0003 POP_TOP\n" at
            // position 0 the newline is at 14, so 14 + 1 - 0 - 2 = 13 characters are copied. ops()
            // needs that newline to find the end of the line.
            s.code += listing.substr(pos + 2, nl + 1 - pos - 2);
            pos = nl + 1;
        }
    }
    return out;
}

class Compile : public testing::Test {
   protected:
    // Gives each test a VM of its own with a 256 KiB heap. ov_init is not called here, unlike in
    // CompileRun below, because these tests inspect compiled code and do not run it.
    void SetUp() override { ov_test_vm_start(256 * 1024, 4096); }
    void TearDown() override { ov_test_vm_stop(); }
};

}  // namespace

// ---- scope analysis ------------------------------------------------------------

TEST_F(Compile, identifier_kinds_and_slots) {
    // Two rows traced. In "a = b = 1" with an inner g(c) that returns b, a, c, the parent lists a
    // before b, so the frees get slots 0 and 1 in that order, c moves to slot 2, and the
    // positional count is 1 + 2 = 3. In a class body whose method calls super(), __class__ is a
    // cell in slot 0, and the method sees it as free slot 0, which pushes self to slot 1 and makes
    // its positional count 2.
    static const struct {
        const char *src;
        const char *scope;
        // Has to list the complete identifier table of the scope, since the whole text is
        // compared. A name the compiler adds by itself, such as __module__ in a class body,
        // therefore has to appear too.
        const char *ids;
        const char *summary;  // null: not checked
    } cases[] = {
        // *args takes the slot after the keyword-only parameters.
        {"def f(a, *args, b, **kw): pass\n", "f", "a=L0p b=L1p args=L2p* kw=L3p**",
         "pos=1 kwonly=1 def=0 locals=4 flags=0x06"},
        {"def f(a, *, b, c=1): pass\n", "f", "a=L0p b=L1p c=L2p", "pos=1 kwonly=2 def=0 locals=3 flags=0x08"},
        {"def f(a, b=1, *c): return c\n", "f", "a=L0p b=L1p c=L2p*", "pos=2 kwonly=0 def=1 locals=3 flags=0x04"},
        // A closure: the cell comes after the plain locals; the free variable
        // is slot 0 of the inner function and counts as an argument.
        {"def f():\n x = 1\n def g():\n  return x\n", "f", "x=C1 g=L0", "pos=0 kwonly=0 def=0 locals=2 flags=0x00"},
        {"def f():\n x = 1\n def g():\n  return x\n", "g", "x=F0", "pos=1 kwonly=0 def=0 locals=1 flags=0x00"},
        // A parameter that is closed over keeps its parameter slot.
        {"def f(a, b):\n return lambda: b\n", "f", "a=L0p b=C1p", "pos=2 kwonly=0 def=0 locals=2 flags=0x00"},
        {"def f(a, b):\n return lambda: b\n", "<lambda>", "b=F0", "pos=1 kwonly=0 def=0 locals=1 flags=0x00"},
        // Free variables pass through a scope that does not use them.
        {"def f():\n x = 1\n def g():\n  def h():\n   return x\n", "g", "h=L1 x=F0", nullptr},
        {"def f():\n x = 1\n def g():\n  def h():\n   return x\n", "h", "x=F0", nullptr},
        // Frees are numbered in the parent's order, before the other slots.
        {"def f():\n a = b = 1\n def g(c):\n  return b, a, c\n", "g", "c=L2p b=F1 a=F0",
         "pos=3 kwonly=0 def=0 locals=3 flags=0x00"},
        // nonlocal binds in the enclosing function.
        {"def f():\n x = 1\n def g():\n  nonlocal x\n  x = 2\n", "g", "x=F0", nullptr},
        {"def f():\n x = 1\n def g():\n  nonlocal x\n  x = 2\n", "f", "x=C1 g=L0", nullptr},
        // global reaches the module's record too.
        {"x = 0\ndef f():\n global x\n x = 1\n", "f", "x=GE", nullptr},
        {"x = 0\ndef f():\n global x\n x = 1\n", "<module>", "x=GE f=GA", nullptr},
        // Reads of unbound names: explicit globals in functions, name lookups
        // in modules and classes.
        {"def f():\n return len\n", "f", "len=GE", nullptr},
        {"class C:\n y = len\n", "C", "__class__=L0 __name__=G __module__=GA __qualname__=GA len=G y=GA", nullptr},
        // A name bound anywhere in a function is local throughout.
        {"def f():\n print(x)\n x = 1\n", "f", "print=GE x=L0", nullptr},
        {"def f():\n del x\n", "f", "x=L0", nullptr},
        {"def f():\n x: int\n return x\n", "f", "x=L0", nullptr},
        {"def f():\n try:\n  pass\n except E as e:\n  pass\n", "f", "E=GE e=L0", nullptr},
        {"def f():\n import a.b\n from c import d as e\n", "f", "a=L0 e=L1", nullptr},
        {"def f():\n for i, (j, *k) in x: pass\n", "f", "x=GE i=L0 j=L1 k=L2", nullptr},
        // super() makes __class__ a cell of the class body.
        {"class C:\n def m(self):\n  return super().m()\n", "C",
         "__class__=C0 __name__=G __module__=GA __qualname__=GA m=GA", "pos=0 kwonly=0 def=0 locals=1 flags=0x00"},
        {"class C:\n def m(self):\n  return super().m()\n", "m", "self=L1p super=GE __class__=F0",
         "pos=2 kwonly=0 def=0 locals=2 flags=0x00"},
        // A class binding is not a closure for its methods.
        {"def f():\n x = 1\n class C:\n  x = 2\n  def m(self): return x\n", "m", "self=L0p x=GE", nullptr},
        // Comprehensions: the iterator argument, their own targets, and
        // names of the enclosing function as free variables.
        {"def f(y):\n return [x + y for x in y]\n", "<listcomp>", "=L1 x=L2 y=F0",
         "pos=2 kwonly=0 def=0 locals=3 flags=0x00"},
        {"def f(y):\n return [x + y for x in y]\n", "f", "y=C0p", nullptr},
        {"[x for x in range(3)]\n", "<listcomp>", "=L0 x=L1", "pos=1 kwonly=0 def=0 locals=2 flags=0x00"},
        {"{k: v for k, v in d}\n", "<dictcomp>", "=L0 k=L1 v=L2", nullptr},
        {"{x for x in s if x}\n", "<setcomp>", "=L0 x=L1", nullptr},
        {"g = (x for x in s)\n", "<genexpr>", "=L0 x=L1", "pos=1 kwonly=0 def=0 locals=2 flags=0x01"},
        // the inner comprehension (the last scope of that name) closes over
        // the outer one's target
        {"[[x + y for y in x] for x in z]\n", "<listcomp>", "=L1 y=L2 x=F0", nullptr},
        // := in a comprehension binds in the enclosing scope.
        {"def f(a):\n [y := v for v in a]\n return y\n", "<listcomp>", "=L1 v=L2 y=F0", nullptr},
        {"def f(a):\n [y := v for v in a]\n return y\n", "f", "a=L0p y=C1", nullptr},
        {"[y := v for v in a]\n", "<listcomp>", "=L0 v=L1 y=GE", nullptr},
        {"[y := v for v in a]\n", "<module>", "a=G y=GE", nullptr},
        // Generators and coroutines.
        {"def g():\n yield 1\n", "g", "", "pos=0 kwonly=0 def=0 locals=0 flags=0x01"},
        {"async def g():\n await x\n", "g", "x=GE", "pos=0 kwonly=0 def=0 locals=0 flags=0x11"},
        {"@d\nasync def g():\n pass\n", "g", "", "pos=0 kwonly=0 def=0 locals=0 flags=0x11"},
        {"f = lambda: (yield)\n", "<lambda>", "", "pos=0 kwonly=0 def=0 locals=0 flags=0x01"},
        // Defaults are counted on the scope they belong to, also when a
        // default holds another lambda with defaults.
        {"def f(a=lambda b=1, c=2: b, d=3): pass\n", "f", "a=L0p d=L1p", "pos=2 kwonly=0 def=2 locals=2 flags=0x00"},
        {"def f(a=lambda b=1, c=2: b, d=3): pass\n", "<lambda>", "b=L0p c=L1p",
         "pos=2 kwonly=0 def=2 locals=2 flags=0x00"},
    };
    for (const auto &c : cases) {
        compiled_t r = compile_source(c.src);
        // A failed ASSERT ends the whole test, so later rows are not tried, while the EXPECT lines
        // below let the loop continue. The source text ends in a newline, which puts the error on
        // a line of its own in the output.
        ASSERT_TRUE(r.ok) << c.src << r.error;
        // The scope may occur several times (nested comprehensions): take the last.
        const scope_info_t *s = nullptr;
        // There is no break, so a later scope of the same name replaces an earlier one. Reaching
        // the inner of two nested comprehensions, both called <listcomp>, depends on it.
        for (const scope_info_t &si : r.scopes) {
            if (si.name == c.scope) {
                s = &si;
            }
        }
        ASSERT_NE(s, nullptr) << c.src << " has no scope " << c.scope;
        EXPECT_EQ(s->ids, c.ids) << c.src << " scope " << c.scope;
        if (c.summary != nullptr) {
            EXPECT_EQ(s->summary(), c.summary) << c.src << " scope " << c.scope;
        }
    }
}

// Compares two views of one function: the numbers of the compiler's scope record and those decoded
// again from the emitted bytes. The second half does the same for the list of cells.
TEST_F(Compile, prelude_of_a_compiled_function) {
    compiled_t r = compile_source("def f(a, *args, b, **kw):\n return a\n");
    ASSERT_TRUE(r.ok) << r.error;
    const scope_info_t &f = r.scope("f");
    EXPECT_EQ(f.prelude.sig.n_pos_args, 1u);
    EXPECT_EQ(f.prelude.sig.n_kwonly_args, 1u);
    // Both flags together are the 0x06 seen in the identifier table for the same kind of
    // signature: 0x04 stands there alone for a function with just *c, which leaves 0x02 for the
    // double-star parameter.
    EXPECT_EQ(f.prelude.sig.scope_flags, unsigned(OV_SCOPE_FLAG_VARARGS | OV_SCOPE_FLAG_VARKEYWORDS));
    // One state array serves for the locals and the value stack, so its size is the sum of both. A
    // change that adds a local or deepens the stack must be reflected here, or the frame would be
    // too small for the code.
    EXPECT_EQ(f.prelude.sig.n_state, size_t(f.num_locals) + f.stack_size);
    EXPECT_EQ(f.ops(), "LOAD_FAST_MULTI 0\nRETURN_VALUE\n");

    // Cells are listed by slot; a closed-over parameter keeps its slot.
    compiled_t c = compile_source("def f(a, b):\n x = 1\n return lambda: (a, x)\n");
    ASSERT_TRUE(c.ok) << c.error;
    // Parameters a and b take slots 0 and 1 whether or not they are closed over, and x, a cell of
    // its own, follows in slot 2. That gives the cell list "0 2" on the next line.
    EXPECT_EQ(c.scope("f").ids, "a=C0p b=L1p x=C2");
    EXPECT_EQ(c.scope("f").cells, "0 2");
    EXPECT_EQ(c.scope("<lambda>").ids, "a=F0 x=F1");
    // The lambda uses two cells but lists none. The list names the cells a function makes for its
    // own variables; a and x already exist as cells in f and come in as leading arguments.
    EXPECT_EQ(c.scope("<lambda>").cells, "");
}

// The exception depth is the deepest nesting, not the number of blocks. In f the with block
// encloses a try/finally, giving 2; in g two try statements follow one another, giving 1; h has
// none.
TEST_F(Compile, exception_block_depth_and_stack_size) {
    compiled_t r = compile_source(
        "def f():\n"
        " with a:\n"
        "  try:\n"
        "   pass\n"
        "  finally:\n"
        "   pass\n"
        "def g():\n"
        " try:\n"
        "  pass\n"
        " except E:\n"
        "  pass\n"
        " try:\n"
        "  pass\n"
        " except E:\n"
        "  pass\n"
        "def h():\n"
        " return (1, (2, (3, x)))\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.scope("f").exc_stack_size, 2u);
    EXPECT_EQ(r.scope("g").exc_stack_size, 1u);
    EXPECT_EQ(r.scope("h").exc_stack_size, 0u);
    // The nested tuples are built from the inside out, so 1, 2, 3 and x are all on the stack
    // before the innermost tuple is built. That is the peak of 4; each build then replaces two
    // values with one.
    EXPECT_EQ(r.scope("h").stack_size, 4u);
    EXPECT_EQ(r.scope("h").prelude.sig.n_exc_stack, 0u);
    EXPECT_EQ(r.scope("f").prelude.sig.n_exc_stack, 2u);
}

// ---- code ----------------------------------------------------------------------

// The module's code without its closing LOAD_CONST_NONE / RETURN_VALUE
// (which is not emitted after a raise).
static std::string module_ops(const compiled_t &r) {
    // at(0) throws if no scope was recorded instead of reading past the vector, so callers check
    // ok first. The result still has its newlines, which lets it be compared directly with the
    // tables.
    std::string ops = r.scopes.at(0).ops();
    const std::string tail = "LOAD_CONST_NONE\nRETURN_VALUE\n";
    // The length test has to come first: the sizes are unsigned, so with code shorter than the
    // tail the subtraction would wrap around. Only one closing pair is cut, and only at the very
    // end. "x: int" thus gives an empty string, while "raise" keeps its single RAISE_LAST.
    if (ops.size() >= tail.size() && ops.compare(ops.size() - tail.size(), tail.size(), tail) == 0) {
        ops.resize(ops.size() - tail.size());
    }
    return ops;
}

// Pins down the exact instruction sequence for module-level source, so the rows also fix the order
// of evaluation. "x.y += 1" loads x once and duplicates it, and "a.b().c = 1" loads the value
// before it evaluates the target. A deliberate change in the emitter means updating the affected
// rows, jump offsets included.
TEST_F(Compile, statement_and_expression_forms) {
    // Call operands pack two counts, positional + 256 * keyword. f(a, k=1) gives 1 + 256 = 257.
    // The class statement with base B and metaclass=M passes the body function, the name and B
    // plus one keyword, so 3 + 256 = 259. UNPACK_EX packs the targets before and after the star in
    // the same way, so "a, *b, c" gives 1 + 256 = 257.
    static const struct {
        // With star arguments a bitmap is pushed before the call, one bit per positional argument.
        // f(*a, *b) has bits 0 and 1 set, hence 3; in f(a, k=1, *b, **m) only the second
        // positional is starred, hence 2. The operand there is 514 = 2 + 2 * 256, as the **
        // argument adds a pair made of a null and the mapping.
        const char *src;
        // Offsets can be checked by adding instruction sizes. In "x if c else y" the name loads
        // and the jumps take two bytes each: the load of y starts at 8, where the false branch
        // lands, and POP_TOP is at 10, where the other branch jumps. A while loop puts its test at
        // the bottom, so "while x" first jumps to 7 and then goes back to 2 as long as x is true.
        const char *ops;  // the module's code before its final return
    } cases[] = {
        // assignment
        {"x = y = z\n", "LOAD_NAME z\nDUP_TOP\nSTORE_NAME x\nSTORE_NAME y\n"},
        {"x = y = z = 1\n",
         "LOAD_CONST_SMALL_INT_MULTI 1\nDUP_TOP\nSTORE_NAME x\nDUP_TOP\nSTORE_NAME y\nSTORE_NAME z\n"},
        {"a, b = c, d\n", "LOAD_NAME c\nLOAD_NAME d\nROT_TWO\nSTORE_NAME a\nSTORE_NAME b\n"},
        {"a, b = 1, 2\n", "LOAD_CONST_OBJ c#0\nUNPACK_SEQUENCE 2\nSTORE_NAME a\nSTORE_NAME b\n"},
        {"a, b, c = d, e, f\n",
         "LOAD_NAME d\nLOAD_NAME e\nLOAD_NAME f\nBUILD_TUPLE 3\nUNPACK_SEQUENCE 3\nSTORE_NAME a\nSTORE_NAME b\n"
         "STORE_NAME c\n"},
        {"a, *b, c = t\n", "LOAD_NAME t\nUNPACK_EX 257\nSTORE_NAME a\nSTORE_NAME b\nSTORE_NAME c\n"},
        {"*a, = t\n", "LOAD_NAME t\nUNPACK_EX 0\nSTORE_NAME a\n"},
        {"[a, [b]] = t\n", "LOAD_NAME t\nUNPACK_SEQUENCE 2\nSTORE_NAME a\nUNPACK_SEQUENCE 1\nSTORE_NAME b\n"},
        {"[] = t\n", "LOAD_NAME t\nUNPACK_SEQUENCE 0\n"},
        {"(a,) = t\n", "LOAD_NAME t\nUNPACK_SEQUENCE 1\nSTORE_NAME a\n"},
        {"x.y, x[0] = t\n",
         "LOAD_NAME t\nUNPACK_SEQUENCE 2\nLOAD_NAME x\nSTORE_ATTR y\nLOAD_NAME x\nLOAD_CONST_SMALL_INT_MULTI 0\n"
         "STORE_SUBSCR\n"},
        {"a.b().c = 1\n", "LOAD_CONST_SMALL_INT_MULTI 1\nLOAD_NAME a\nLOAD_ATTR b\nCALL_FUNCTION 0\nSTORE_ATTR c\n"},
        {"x: int = 5\n", "LOAD_CONST_SMALL_INT_MULTI 5\nSTORE_NAME x\n"},
        {"x: int\n", ""},
        // annotations are never evaluated
        {"x: g() = 1\n", "LOAD_CONST_SMALL_INT_MULTI 1\nSTORE_NAME x\n"},
        {"def f(a: g(), *b: h(), c: i() = 2, **d: j()) -> k(): pass\n",
         "LOAD_NULL\nBUILD_MAP 0\nLOAD_CONST_SMALL_INT_MULTI 2\nLOAD_CONST_STRING c\nSTORE_MAP\n"
         "MAKE_FUNCTION_DEFARGS child#0\nSTORE_NAME f\n"},
        // augmented assignment
        {"x.y += 1\n",
         "LOAD_NAME x\nDUP_TOP\nLOAD_ATTR y\nLOAD_CONST_SMALL_INT_MULTI 1\nBINARY_OP_MULTI 14\nROT_TWO\n"
         "STORE_ATTR y\n"},
        {"x[i] -= 2\n",
         "LOAD_NAME x\nLOAD_NAME i\nDUP_TOP_TWO\nLOAD_SUBSCR\nLOAD_CONST_SMALL_INT_MULTI 2\nBINARY_OP_MULTI 15\n"
         "ROT_THREE\nSTORE_SUBSCR\n"},
        {"z |= 3\nz **= 3\n",
         "LOAD_NAME z\nLOAD_CONST_SMALL_INT_MULTI 3\nBINARY_OP_MULTI 9\nSTORE_NAME z\n"
         "LOAD_NAME z\nLOAD_CONST_SMALL_INT_MULTI 3\nBINARY_OP_MULTI 21\nSTORE_NAME z\n"},
        // del
        {"del (a, b)\n", "DELETE_NAME a\nDELETE_NAME b\n"},
        {"del a, x.y, x[1]\n",
         "DELETE_NAME a\nLOAD_NAME x\nLOAD_NULL\nROT_TWO\nSTORE_ATTR y\nLOAD_NAME x\nLOAD_CONST_SMALL_INT_MULTI 1\n"
         "LOAD_NULL\nROT_THREE\nSTORE_SUBSCR\n"},
        // expression statements: a bare constant does nothing
        {"f()\n", "LOAD_NAME f\nCALL_FUNCTION 0\nPOP_TOP\n"},
        {"x\n'doc'\n", "LOAD_NAME x\nPOP_TOP\n"},
        {"pass\n", ""},
        // raise and assert
        {"raise\n", "RAISE_LAST\n"},
        {"raise x\n", "LOAD_NAME x\nRAISE_OBJ\n"},
        {"raise x from y\n", "LOAD_NAME x\nLOAD_NAME y\nRAISE_FROM\n"},
        {"assert x, 'm'\n",
         "LOAD_NAME x\nPOP_JUMP_IF_TRUE 11\nLOAD_GLOBAL AssertionError\nLOAD_CONST_STRING m\nCALL_FUNCTION 1\n"
         "RAISE_OBJ\n"},
        {"assert x\n", "LOAD_NAME x\nPOP_JUMP_IF_TRUE 7\nLOAD_GLOBAL AssertionError\nRAISE_OBJ\n"},
        // imports
        {"import a.b.c\n", "LOAD_CONST_SMALL_INT_MULTI 0\nLOAD_CONST_NONE\nIMPORT_NAME a.b.c\nSTORE_NAME a\n"},
        {"import a.b.c as d, e\n",
         "LOAD_CONST_SMALL_INT_MULTI 0\nLOAD_CONST_NONE\nIMPORT_NAME a.b.c\nLOAD_ATTR b\nLOAD_ATTR c\nSTORE_NAME d\n"
         "LOAD_CONST_SMALL_INT_MULTI 0\nLOAD_CONST_NONE\nIMPORT_NAME e\nSTORE_NAME e\n"},
        {"from .m import x as y, z\n",
         "LOAD_CONST_SMALL_INT_MULTI 1\nLOAD_CONST_STRING x\nLOAD_CONST_STRING z\nBUILD_TUPLE 2\nIMPORT_NAME m\n"
         "IMPORT_FROM x\nSTORE_NAME y\nIMPORT_FROM z\nSTORE_NAME z\nPOP_TOP\n"},
        {"from ....a.b import (c,)\n",
         "LOAD_CONST_SMALL_INT_MULTI 4\nLOAD_CONST_STRING c\nBUILD_TUPLE 1\nIMPORT_NAME a.b\nIMPORT_FROM c\n"
         "STORE_NAME c\nPOP_TOP\n"},
        {"from .. import x\n",
         "LOAD_CONST_SMALL_INT_MULTI 2\nLOAD_CONST_STRING x\nBUILD_TUPLE 1\nIMPORT_NAME \nIMPORT_FROM x\n"
         "STORE_NAME x\nPOP_TOP\n"},
        {"from m import *\n",
         "LOAD_CONST_SMALL_INT_MULTI 0\nLOAD_CONST_STRING *\nBUILD_TUPLE 1\nIMPORT_NAME m\nIMPORT_STAR\n"},
        // operators
        {"-a\n+a\n~a\nnot a\n",
         "LOAD_NAME a\nUNARY_OP_MULTI 1\nPOP_TOP\nLOAD_NAME a\nUNARY_OP_MULTI 0\nPOP_TOP\n"
         "LOAD_NAME a\nUNARY_OP_MULTI 2\nPOP_TOP\nLOAD_NAME a\nUNARY_OP_MULTI 3\nPOP_TOP\n"},
        {"a | b ^ c & d\n",
         "LOAD_NAME a\nLOAD_NAME b\nLOAD_NAME c\nLOAD_NAME d\nBINARY_OP_MULTI 24\nBINARY_OP_MULTI 23\n"
         "BINARY_OP_MULTI 22\nPOP_TOP\n"},
        {"a << b >> c\n", "LOAD_NAME a\nLOAD_NAME b\nBINARY_OP_MULTI 25\nLOAD_NAME c\nBINARY_OP_MULTI 26\nPOP_TOP\n"},
        {"a + b - c * d @ e / f // g % h ** i\n",
         "LOAD_NAME a\nLOAD_NAME b\nBINARY_OP_MULTI 27\nLOAD_NAME c\nLOAD_NAME d\nBINARY_OP_MULTI 29\nLOAD_NAME e\n"
         "BINARY_OP_MULTI 30\nLOAD_NAME f\nBINARY_OP_MULTI 32\nLOAD_NAME g\nBINARY_OP_MULTI 31\nLOAD_NAME h\n"
         "LOAD_NAME i\nBINARY_OP_MULTI 34\nBINARY_OP_MULTI 33\nBINARY_OP_MULTI 28\nPOP_TOP\n"},
        {"a < b\na in b\na not in b\na is b\na is not b\na >= b != c\n",
         "LOAD_NAME a\nLOAD_NAME b\nBINARY_OP_MULTI 0\nPOP_TOP\nLOAD_NAME a\nLOAD_NAME b\nBINARY_OP_MULTI 6\nPOP_TOP\n"
         "LOAD_NAME a\nLOAD_NAME b\nBINARY_OP_MULTI 6\nUNARY_OP_MULTI 3\nPOP_TOP\n"
         "LOAD_NAME a\nLOAD_NAME b\nBINARY_OP_MULTI 7\nPOP_TOP\n"
         "LOAD_NAME a\nLOAD_NAME b\nBINARY_OP_MULTI 7\nUNARY_OP_MULTI 3\nPOP_TOP\n"
         "LOAD_NAME a\nLOAD_NAME b\nDUP_TOP\nROT_THREE\nBINARY_OP_MULTI 4\nJUMP_IF_FALSE_OR_POP 46\nLOAD_NAME c\n"
         "BINARY_OP_MULTI 5\nJUMP 48\nROT_TWO\nPOP_TOP\nPOP_TOP\n"},
        {"a or b and not c\n",
         "LOAD_NAME a\nJUMP_IF_TRUE_OR_POP 11\nLOAD_NAME b\nJUMP_IF_FALSE_OR_POP 11\nLOAD_NAME c\nUNARY_OP_MULTI 3\n"
         "POP_TOP\n"},
        {"x if c else y\n", "LOAD_NAME c\nPOP_JUMP_IF_FALSE 8\nLOAD_NAME x\nJUMP 10\nLOAD_NAME y\nPOP_TOP\n"},
        {"(y := f(x))\n", "LOAD_NAME f\nLOAD_NAME x\nCALL_FUNCTION 1\nDUP_TOP\nSTORE_NAME y\nPOP_TOP\n"},
        // displays, subscripts and slices
        {"()\n[]\n{}\n", "BUILD_TUPLE 0\nPOP_TOP\nBUILD_LIST 0\nPOP_TOP\nBUILD_MAP 0\nPOP_TOP\n"},
        {"(a, b)\n[a, b]\n[a]\n",
         "LOAD_NAME a\nLOAD_NAME b\nBUILD_TUPLE 2\nPOP_TOP\nLOAD_NAME a\nLOAD_NAME b\n"
         "BUILD_LIST 2\nPOP_TOP\nLOAD_NAME a\nBUILD_LIST 1\nPOP_TOP\n"},
        {"{a: 1, b: 2}\n",
         "BUILD_MAP 2\nLOAD_CONST_SMALL_INT_MULTI 1\nLOAD_NAME a\nSTORE_MAP\nLOAD_CONST_SMALL_INT_MULTI 2\nLOAD_NAME "
         "b\n"
         "STORE_MAP\nPOP_TOP\n"},
        {"{a: 1}\n{a}\n{a, b}\n",
         "BUILD_MAP 1\nLOAD_CONST_SMALL_INT_MULTI 1\nLOAD_NAME a\nSTORE_MAP\nPOP_TOP\nLOAD_NAME a\nBUILD_SET 1\n"
         "POP_TOP\nLOAD_NAME a\nLOAD_NAME b\nBUILD_SET 2\nPOP_TOP\n"},
        {"x[a:b]\nx[:]\nx[::2]\nx[a:b:c]\n",
         "LOAD_NAME x\nLOAD_NAME a\nLOAD_NAME b\nBUILD_SLICE 2\nLOAD_SUBSCR\nPOP_TOP\n"
         "LOAD_NAME x\nLOAD_CONST_NONE\nLOAD_CONST_NONE\nBUILD_SLICE 2\nLOAD_SUBSCR\nPOP_TOP\n"
         "LOAD_NAME x\nLOAD_CONST_NONE\nLOAD_CONST_NONE\nLOAD_CONST_SMALL_INT_MULTI 2\nBUILD_SLICE 3\nLOAD_SUBSCR\n"
         "POP_TOP\nLOAD_NAME x\nLOAD_NAME a\nLOAD_NAME b\nLOAD_NAME c\nBUILD_SLICE 3\nLOAD_SUBSCR\nPOP_TOP\n"},
        {"x[a:]\nx[:b]\nx[a::]\n",
         "LOAD_NAME x\nLOAD_NAME a\nLOAD_CONST_NONE\nBUILD_SLICE 2\nLOAD_SUBSCR\nPOP_TOP\n"
         "LOAD_NAME x\nLOAD_CONST_NONE\nLOAD_NAME b\nBUILD_SLICE 2\nLOAD_SUBSCR\nPOP_TOP\n"
         "LOAD_NAME x\nLOAD_NAME a\nLOAD_CONST_NONE\nBUILD_SLICE 2\nLOAD_SUBSCR\nPOP_TOP\n"},
        {"x[a, b]\nx[1, 2]\n",
         "LOAD_NAME x\nLOAD_NAME a\nLOAD_NAME b\nBUILD_TUPLE 2\nLOAD_SUBSCR\nPOP_TOP\nLOAD_NAME x\nLOAD_CONST_OBJ c#0\n"
         "LOAD_SUBSCR\nPOP_TOP\n"},
        {"x = 'a long string that is not interned'\nx = 2.5\nx = ...\nx = None\n",
         "LOAD_CONST_OBJ c#0\nSTORE_NAME x\nLOAD_CONST_OBJ c#1\nSTORE_NAME x\nLOAD_CONST_OBJ c#2\nSTORE_NAME x\n"
         "LOAD_CONST_NONE\nSTORE_NAME x\n"},
        // calls and attributes
        {"a.b.c(1).d\n",
         "LOAD_NAME a\nLOAD_ATTR b\nLOAD_METHOD c\nLOAD_CONST_SMALL_INT_MULTI 1\nCALL_METHOD 1\nLOAD_ATTR "
         "d\nPOP_TOP\n"},
        {"f(a, k=1)\n",
         "LOAD_NAME f\nLOAD_NAME a\nLOAD_CONST_STRING k\nLOAD_CONST_SMALL_INT_MULTI 1\nCALL_FUNCTION 257\nPOP_TOP\n"},
        {"f(*a, *b)\n",
         "LOAD_NAME f\nLOAD_NAME a\nLOAD_NAME b\nLOAD_CONST_SMALL_INT_MULTI 3\nCALL_FUNCTION_VAR_KW 2\nPOP_TOP\n"},
        {"f(a, k=1, *b, **m)\n",
         "LOAD_NAME f\nLOAD_NAME a\nLOAD_CONST_STRING k\nLOAD_CONST_SMALL_INT_MULTI 1\nLOAD_NAME b\nLOAD_NULL\n"
         "LOAD_NAME m\nLOAD_CONST_SMALL_INT_MULTI 2\nCALL_FUNCTION_VAR_KW 514\nPOP_TOP\n"},
        {"o.m(**k)\n",
         "LOAD_NAME o\nLOAD_METHOD m\nLOAD_NULL\nLOAD_NAME k\nLOAD_CONST_SMALL_INT_MULTI 0\nCALL_METHOD_VAR_KW 256\n"
         "POP_TOP\n"},
        {"f(y := 1)\n", "LOAD_NAME f\nLOAD_CONST_SMALL_INT_MULTI 1\nDUP_TOP\nSTORE_NAME y\nCALL_FUNCTION 1\nPOP_TOP\n"},
        {"OrderedDict({b: 1, a: 2})\n",
         "LOAD_NAME OrderedDict\nCALL_FUNCTION 0\nLOAD_CONST_SMALL_INT_MULTI 1\nLOAD_NAME b\nSTORE_MAP\n"
         "LOAD_CONST_SMALL_INT_MULTI 2\nLOAD_NAME a\nSTORE_MAP\nPOP_TOP\n"},
        // functions, classes, decorators
        {"def f(a, b=1, *, c=2): pass\n",
         "LOAD_CONST_SMALL_INT_MULTI 1\nBUILD_TUPLE 1\nBUILD_MAP 0\nLOAD_CONST_SMALL_INT_MULTI 2\nLOAD_CONST_STRING c\n"
         "STORE_MAP\nMAKE_FUNCTION_DEFARGS child#0\nSTORE_NAME f\n"},
        {"def f(a=1): pass\n",
         "LOAD_CONST_SMALL_INT_MULTI 1\nBUILD_TUPLE 1\nLOAD_NULL\nMAKE_FUNCTION_DEFARGS child#0\nSTORE_NAME f\n"},
        {"def f(*, k=1): pass\n",
         "LOAD_NULL\nBUILD_MAP 0\nLOAD_CONST_SMALL_INT_MULTI 1\nLOAD_CONST_STRING k\nSTORE_MAP\n"
         "MAKE_FUNCTION_DEFARGS child#0\nSTORE_NAME f\n"},
        {"f = lambda x: x\n", "MAKE_FUNCTION child#0\nSTORE_NAME f\n"},
        {"class C(B, metaclass=M):\n pass\n",
         "LOAD_BUILD_CLASS\nMAKE_FUNCTION child#0\nLOAD_CONST_STRING C\nLOAD_NAME B\nLOAD_CONST_STRING metaclass\n"
         "LOAD_NAME M\nCALL_FUNCTION 259\nSTORE_NAME C\n"},
        {"class C():\n pass\n",
         "LOAD_BUILD_CLASS\nMAKE_FUNCTION child#0\nLOAD_CONST_STRING C\nCALL_FUNCTION 2\n"
         "STORE_NAME C\n"},
        {"@d\n@e.f(1)\n@orvane.bytecode\ndef g(): pass\n",
         "LOAD_NAME d\nLOAD_NAME e\nLOAD_ATTR f\nLOAD_CONST_SMALL_INT_MULTI 1\nCALL_FUNCTION 1\nMAKE_FUNCTION child#0\n"
         "CALL_FUNCTION 1\nCALL_FUNCTION 1\nSTORE_NAME g\n"},
        {"@d\nclass C: pass\n",
         "LOAD_NAME d\nLOAD_BUILD_CLASS\nMAKE_FUNCTION child#0\nLOAD_CONST_STRING C\nCALL_FUNCTION 2\n"
         "CALL_FUNCTION 1\nSTORE_NAME C\n"},
        // comprehensions from the outside
        {"[x for x in y]\n", "MAKE_FUNCTION child#0\nLOAD_NAME y\nCALL_FUNCTION 1\nPOP_TOP\n"},
        {"(x for x in y)\n", "MAKE_FUNCTION child#0\nLOAD_NAME y\nGET_ITER\nCALL_FUNCTION 1\nPOP_TOP\n"},
        {"f(x for x in y)\n",
         "LOAD_NAME f\nMAKE_FUNCTION child#0\nLOAD_NAME y\nGET_ITER\nCALL_FUNCTION 1\nCALL_FUNCTION 1\nPOP_TOP\n"},
        // if, while
        {"if 0:\n a()\nelif x:\n b()\nelse:\n c()\n",
         "LOAD_NAME x\nPOP_JUMP_IF_FALSE 11\nLOAD_NAME b\nCALL_FUNCTION 0\nPOP_TOP\nJUMP 16\nLOAD_NAME c\n"
         "CALL_FUNCTION 0\nPOP_TOP\n"},
        {"if 1:\n a()\nelse:\n b()\n", "LOAD_NAME a\nCALL_FUNCTION 0\nPOP_TOP\n"},
        {"if x:\n a()\nelif True:\n b()\nelse:\n c()\n",
         "LOAD_NAME x\nPOP_JUMP_IF_FALSE 11\nLOAD_NAME a\nCALL_FUNCTION 0\nPOP_TOP\nJUMP 16\nLOAD_NAME b\n"
         "CALL_FUNCTION 0\nPOP_TOP\n"},
        {"if a or b:\n c()\n",
         "LOAD_NAME a\nPOP_JUMP_IF_TRUE 8\nLOAD_NAME b\nPOP_JUMP_IF_FALSE 13\nLOAD_NAME c\nCALL_FUNCTION 0\nPOP_TOP\n"},
        {"if a and not b:\n c()\n",
         "LOAD_NAME a\nPOP_JUMP_IF_FALSE 13\nLOAD_NAME b\nPOP_JUMP_IF_TRUE 13\nLOAD_NAME c\nCALL_FUNCTION "
         "0\nPOP_TOP\n"},
        {"while 0:\n a()\nelse:\n b()\n", "LOAD_NAME b\nCALL_FUNCTION 0\nPOP_TOP\n"},
        {"while 1:\n a()\n", "LOAD_NAME a\nCALL_FUNCTION 0\nPOP_TOP\nJUMP 0\n"},
        {"while x:\n a()\nelse:\n b()\n",
         "JUMP 7\nLOAD_NAME a\nCALL_FUNCTION 0\nPOP_TOP\nLOAD_NAME x\nPOP_JUMP_IF_TRUE 2\nLOAD_NAME b\n"
         "CALL_FUNCTION 0\nPOP_TOP\n"},
        {"while x:\n if y:\n  break\n continue\n",
         "JUMP 10\nLOAD_NAME y\nPOP_JUMP_IF_FALSE 8\nJUMP 14\nJUMP 10\nLOAD_NAME x\nPOP_JUMP_IF_TRUE 2\n"},
        // for
        {"for x in y:\n f(x)\n",
         "LOAD_NAME y\nGET_ITER_STACK\nFOR_ITER 16\nSTORE_NAME x\nLOAD_NAME f\nLOAD_NAME x\nCALL_FUNCTION 1\n"
         "POP_TOP\nJUMP 3\n"},
        {"for x in y:\n break\nelse:\n f()\n",
         "LOAD_NAME y\nGET_ITER_STACK\nFOR_ITER 13\nSTORE_NAME x\nPOP_TOP\nPOP_TOP\nPOP_TOP\nPOP_TOP\nJUMP 18\n"
         "LOAD_NAME f\nCALL_FUNCTION 0\nPOP_TOP\n"},
        {"for x in y:\n try:\n  break\n finally:\n  f()\n",
         // (the None before the finally body is dead code after the break)
         "LOAD_NAME y\nGET_ITER_STACK\nFOR_ITER 20\nSTORE_NAME x\nSETUP_FINALLY 12\nUNWIND_JUMP 20 129\n"
         "LOAD_NAME f\nCALL_FUNCTION 0\nPOP_TOP\nEND_FINALLY\nJUMP 3\n"},
        {"for i in range(10): pass\n",
         "LOAD_CONST_SMALL_INT_MULTI 0\nJUMP 8\nDUP_TOP\nSTORE_NAME i\nLOAD_CONST_SMALL_INT_MULTI 1\n"
         "BINARY_OP_MULTI 14\nDUP_TOP\nLOAD_CONST_SMALL_INT_MULTI 10\nBINARY_OP_MULTI 0\nPOP_JUMP_IF_TRUE 3\n"
         "POP_TOP\n"},
        {"for i in range(n, 0, -1): pass\n",
         "LOAD_NAME n\nJUMP 9\nDUP_TOP\nSTORE_NAME i\nLOAD_CONST_SMALL_INT_MULTI -1\nBINARY_OP_MULTI 14\nDUP_TOP\n"
         "LOAD_CONST_SMALL_INT_MULTI 0\nBINARY_OP_MULTI 1\nPOP_JUMP_IF_TRUE 4\nPOP_TOP\n"},
        {"for i in range(a, b):\n break\nelse:\n f()\n",
         "LOAD_NAME b\nLOAD_NAME a\nJUMP 13\nDUP_TOP\nSTORE_NAME i\nJUMP 27\nLOAD_CONST_SMALL_INT_MULTI 1\n"
         "BINARY_OP_MULTI 14\nDUP_TOP_TWO\nROT_TWO\nBINARY_OP_MULTI 0\nPOP_JUMP_IF_TRUE 6\nPOP_TOP\nPOP_TOP\n"
         "LOAD_NAME f\nCALL_FUNCTION 0\nPOP_TOP\nJUMP 29\nPOP_TOP\nPOP_TOP\n"},
        {"for i in range(0, 10, 0): pass\n",
         "LOAD_NAME range\nLOAD_CONST_SMALL_INT_MULTI 0\nLOAD_CONST_SMALL_INT_MULTI 10\nLOAD_CONST_SMALL_INT_MULTI 0\n"
         "CALL_FUNCTION 3\nGET_ITER_STACK\nFOR_ITER 14\nSTORE_NAME i\nJUMP 8\n"},
        {"for i in range(*a): pass\n",
         "LOAD_NAME range\nLOAD_NAME a\nLOAD_CONST_SMALL_INT_MULTI 1\nCALL_FUNCTION_VAR_KW 1\nGET_ITER_STACK\n"
         "FOR_ITER 14\nSTORE_NAME i\nJUMP 8\n"},
        // try, with
        {"try:\n f()\nexcept E as e:\n g()\nelse:\n h()\n",
         "SETUP_EXCEPT 9\nLOAD_NAME f\nCALL_FUNCTION 0\nPOP_TOP\nPOP_EXCEPT_JUMP 34\nDUP_TOP\nLOAD_NAME E\n"
         "BINARY_OP_MULTI 8\nPOP_JUMP_IF_FALSE 33\nSTORE_NAME e\nSETUP_FINALLY 25\nLOAD_NAME g\nCALL_FUNCTION 0\n"
         "POP_TOP\nLOAD_CONST_NONE\nLOAD_CONST_NONE\nSTORE_NAME e\nDELETE_NAME e\nEND_FINALLY\nPOP_EXCEPT_JUMP 39\n"
         "END_FINALLY\nLOAD_NAME h\nCALL_FUNCTION 0\nPOP_TOP\n"},
        {"try:\n f()\nexcept (A, B):\n pass\nexcept:\n g()\nfinally:\n h()\n",
         "SETUP_FINALLY 34\nSETUP_EXCEPT 11\nLOAD_NAME f\nCALL_FUNCTION 0\nPOP_TOP\nPOP_EXCEPT_JUMP 33\nDUP_TOP\n"
         "LOAD_NAME A\nLOAD_NAME B\nBUILD_TUPLE 2\nBINARY_OP_MULTI 8\nPOP_JUMP_IF_FALSE 24\nPOP_TOP\n"
         "POP_EXCEPT_JUMP 33\nPOP_TOP\nLOAD_NAME g\nCALL_FUNCTION 0\nPOP_TOP\nPOP_EXCEPT_JUMP 33\nEND_FINALLY\n"
         "LOAD_CONST_NONE\nLOAD_NAME h\nCALL_FUNCTION 0\nPOP_TOP\nEND_FINALLY\n"},
        {"with a as b, c:\n pass\n",
         "LOAD_NAME a\nSETUP_WITH 15\nSTORE_NAME b\nLOAD_NAME c\nSETUP_WITH 12\nPOP_TOP\nLOAD_CONST_NONE\n"
         "WITH_CLEANUP\nEND_FINALLY\nLOAD_CONST_NONE\nWITH_CLEANUP\nEND_FINALLY\n"},
        {"with a as (b, c.d):\n pass\n",
         "LOAD_NAME a\nSETUP_WITH 13\nUNPACK_SEQUENCE 2\nSTORE_NAME b\nLOAD_NAME c\nSTORE_ATTR d\nLOAD_CONST_NONE\n"
         "WITH_CLEANUP\nEND_FINALLY\n"},
        // global and nonlocal emit nothing
        {"global x\nx = 1\n", "LOAD_CONST_SMALL_INT_MULTI 1\nSTORE_GLOBAL x\n"},
    };
    // The rows are compiled one after another in the same VM, each with a fresh module context.
    // Constant and child numbers such as c#0 and child#0 therefore start again from zero in each
    // row.
    for (const auto &c : cases) {
        compiled_t r = compile_source(c.src);
        ASSERT_TRUE(r.ok) << c.src << r.error;
        // Jump operands are the targets' offsets from the first opcode.
        EXPECT_EQ(module_ops(r), c.ops) << c.src;
    }
}

// Covers what happens inside a unit, where names live in slots. Unlike the module table this
// compares the complete code, closing return included, because how a scope ends differs: a
// function returns None by default, a comprehension its container, and a class body that needs
// __class__ returns that cell.
TEST_F(Compile, code_of_functions_classes_and_comprehensions) {
    // The closure rows traced: in f the cell x has slot 1 and g has slot 0. STORE_DEREF 1 writes
    // through the cell, LOAD_FAST_MULTI 1 pushes the cell itself, and MAKE_CLOSURE child#0 1 binds
    // one cell to the new function. Inside g the same cell is slot 0, so LOAD_DEREF 0 reads the
    // value.
    static const struct {
        const char *src;
        const char *scope;  // the last scope of this name
        // A generator expression does not contain GET_ITER: its caller has already made the
        // iterator, so the body lays out the four stack entries of a loop iterator by hand. The
        // four POP_TOP of a break in the module table remove an iterator of that same size. The
        // other comprehensions receive the iterable and start with GET_ITER_STACK.
        const char *ops;    // its whole code
    } cases[] = {
        {"def f(a, b):\n return a + b\n", "f",
         "LOAD_FAST_MULTI 0\nLOAD_FAST_MULTI 1\nBINARY_OP_MULTI 27\nRETURN_VALUE\n"},
        {"def f():\n pass\n", "f", "LOAD_CONST_NONE\nRETURN_VALUE\n"},
        // a doc string emits nothing; code after return is not emitted
        {"def f():\n 'doc'\n return 1\n x = 2\n", "f", "LOAD_CONST_SMALL_INT_MULTI 1\nRETURN_VALUE\n"},
        {"def f():\n return\n", "f", "LOAD_CONST_NONE\nRETURN_VALUE\n"},
        {"def f():\n x = 1\n def g():\n  return x\n return g\n", "f",
         "LOAD_CONST_SMALL_INT_MULTI 1\nSTORE_DEREF 1\nLOAD_FAST_MULTI 1\nMAKE_CLOSURE child#0 1\nSTORE_FAST_MULTI 0\n"
         "LOAD_FAST_MULTI 0\nRETURN_VALUE\n"},
        {"def f():\n x = 1\n def g():\n  return x\n return g\n", "g", "LOAD_DEREF 0\nRETURN_VALUE\n"},
        {"def f():\n x = 1\n def g():\n  nonlocal x\n  x += 1\n  del x\n", "g",
         "LOAD_DEREF 0\nLOAD_CONST_SMALL_INT_MULTI 1\nBINARY_OP_MULTI 14\nSTORE_DEREF 0\nDELETE_DEREF 0\n"
         "LOAD_CONST_NONE\nRETURN_VALUE\n"},
        {"def f():\n global x\n x = 1\n del x\n y = x\n del y\n", "f",
         "LOAD_CONST_SMALL_INT_MULTI 1\nSTORE_GLOBAL x\nDELETE_GLOBAL x\nLOAD_GLOBAL x\nSTORE_FAST_MULTI 0\n"
         "DELETE_FAST 0\nLOAD_CONST_NONE\nRETURN_VALUE\n"},
        // REPL printing is for the module only
        {"def f():\n x\n", "f", "LOAD_GLOBAL x\nPOP_TOP\nLOAD_CONST_NONE\nRETURN_VALUE\n"},
        {"f = lambda x, y=2: x\n", "<lambda>", "LOAD_FAST_MULTI 0\nRETURN_VALUE\n"},
        {"f = lambda: (yield)\n", "<lambda>", "LOAD_CONST_NONE\nYIELD_VALUE\nPOP_TOP\nLOAD_CONST_NONE\nRETURN_VALUE\n"},
        {"class C:\n x = 1\n", "C",
         "LOAD_NAME __name__\nSTORE_NAME __module__\nLOAD_CONST_STRING C\nSTORE_NAME __qualname__\n"
         "LOAD_CONST_SMALL_INT_MULTI 1\nSTORE_NAME x\nLOAD_CONST_NONE\nRETURN_VALUE\n"},
        // super(): the class body returns its __class__ cell
        {"class C:\n def m(self):\n  return super().m()\n", "C",
         "LOAD_NAME __name__\nSTORE_NAME __module__\nLOAD_CONST_STRING C\nSTORE_NAME __qualname__\n"
         "LOAD_FAST_MULTI 0\nMAKE_CLOSURE child#0 1\nSTORE_NAME m\nLOAD_FAST_MULTI 0\nRETURN_VALUE\n"},
        {"class C:\n def m(self):\n  return super().m()\n", "m",
         "LOAD_GLOBAL super\nLOAD_DEREF 0\nLOAD_FAST_MULTI 1\nLOAD_SUPER_METHOD m\nCALL_METHOD 0\nRETURN_VALUE\n"},
        {"class C:\n def m(self, a):\n  return super().x\n", "m",
         "LOAD_GLOBAL super\nLOAD_DEREF 0\nLOAD_FAST_MULTI 1\nCALL_FUNCTION 2\nLOAD_ATTR x\nRETURN_VALUE\n"},
        // comprehensions from the inside
        {"[x * 2 for x in y if x]\n", "<listcomp>",
         "BUILD_LIST 0\nLOAD_FAST_MULTI 0\nGET_ITER_STACK\nFOR_ITER 17\nSTORE_FAST_MULTI 1\nLOAD_FAST_MULTI 1\n"
         "POP_JUMP_IF_FALSE 4\nLOAD_FAST_MULTI 1\nLOAD_CONST_SMALL_INT_MULTI 2\nBINARY_OP_MULTI 29\nSTORE_COMP 20\n"
         "JUMP 4\nRETURN_VALUE\n"},
        {"{k: v for k, v in d}\n", "<dictcomp>",
         "BUILD_MAP 0\nLOAD_FAST_MULTI 0\nGET_ITER_STACK\nFOR_ITER 16\nUNPACK_SEQUENCE 2\nSTORE_FAST_MULTI 1\n"
         "STORE_FAST_MULTI 2\nLOAD_FAST_MULTI 2\nLOAD_FAST_MULTI 1\nSTORE_COMP 25\nJUMP 4\nRETURN_VALUE\n"},
        {"{x for y in z for x in y}\n", "<setcomp>",
         "BUILD_SET 0\nLOAD_FAST_MULTI 0\nGET_ITER_STACK\nFOR_ITER 19\nSTORE_FAST_MULTI 1\nLOAD_FAST_MULTI 1\n"
         "GET_ITER_STACK\nFOR_ITER 17\nSTORE_FAST_MULTI 2\nLOAD_FAST_MULTI 2\nSTORE_COMP 38\nJUMP 9\nJUMP 4\n"
         "RETURN_VALUE\n"},
        {"(x for x in y)\n", "<genexpr>",
         "LOAD_NULL\nLOAD_FAST_MULTI 0\nLOAD_NULL\nLOAD_NULL\nFOR_ITER 12\nSTORE_FAST_MULTI 1\nLOAD_FAST_MULTI 1\n"
         "YIELD_VALUE\nPOP_TOP\nJUMP 4\nLOAD_CONST_NONE\nRETURN_VALUE\n"},
        // generators and coroutines
        {"def g():\n x = yield\n yield from y\n", "g",
         "LOAD_CONST_NONE\nYIELD_VALUE\nSTORE_FAST_MULTI 0\nLOAD_GLOBAL y\nGET_ITER\nLOAD_CONST_NONE\nYIELD_FROM\n"
         "POP_TOP\nLOAD_CONST_NONE\nRETURN_VALUE\n"},
        {"async def g():\n await x\n", "g",
         "LOAD_GLOBAL x\nLOAD_METHOD __await__\nCALL_METHOD 0\nLOAD_CONST_NONE\nYIELD_FROM\nPOP_TOP\n"
         "LOAD_CONST_NONE\nRETURN_VALUE\n"},
        {"async def g():\n async for x in y:\n  f(x)\n", "g",
         "LOAD_GLOBAL y\nLOAD_METHOD __aiter__\nCALL_METHOD 0\nSETUP_EXCEPT 19\nDUP_TOP\nLOAD_METHOD __anext__\n"
         "CALL_METHOD 0\nGET_ITER\nLOAD_CONST_NONE\nYIELD_FROM\nSTORE_FAST_MULTI 0\nPOP_EXCEPT_JUMP 29\nDUP_TOP\n"
         "LOAD_GLOBAL StopAsyncIteration\nBINARY_OP_MULTI 8\nPOP_JUMP_IF_FALSE 28\nPOP_TOP\nPOP_EXCEPT_JUMP 37\n"
         "END_FINALLY\nLOAD_GLOBAL f\nLOAD_FAST_MULTI 0\nCALL_FUNCTION 1\nPOP_TOP\nJUMP 6\nPOP_TOP\n"
         "LOAD_CONST_NONE\nRETURN_VALUE\n"},
        {"async def g():\n async with m as t:\n  pass\n", "g",
         "LOAD_GLOBAL m\nDUP_TOP\nLOAD_METHOD __aenter__\nCALL_METHOD 0\nGET_ITER\nLOAD_CONST_NONE\nYIELD_FROM\n"
         "STORE_FAST_MULTI 0\nSETUP_FINALLY 17\nLOAD_CONST_NONE\nROT_TWO\nJUMP 48\nDUP_TOP\nLOAD_GLOBAL BaseException\n"
         "BINARY_OP_MULTI 8\nPOP_JUMP_IF_FALSE 46\nDUP_TOP\nROT_THREE\nROT_TWO\nLOAD_METHOD __aexit__\nROT_THREE\n"
         "ROT_THREE\nDUP_TOP\nLOAD_ATTR __class__\nROT_TWO\nLOAD_CONST_NONE\nCALL_METHOD 3\nGET_ITER\n"
         "LOAD_CONST_NONE\nYIELD_FROM\nPOP_JUMP_IF_FALSE 59\nPOP_TOP\nLOAD_CONST_NONE\nJUMP 59\nROT_THREE\n"
         "ROT_THREE\nLOAD_METHOD __aexit__\nLOAD_CONST_NONE\nDUP_TOP\nDUP_TOP\nCALL_METHOD 3\nGET_ITER\n"
         "LOAD_CONST_NONE\nYIELD_FROM\nPOP_TOP\nEND_FINALLY\nLOAD_CONST_NONE\nRETURN_VALUE\n"},
    };
    for (const auto &c : cases) {
        compiled_t r = compile_source(c.src);
        ASSERT_TRUE(r.ok) << c.src << r.error;
        const scope_info_t *s = nullptr;
        // Same search as in the identifier test: without a break the last scope of the name wins.
        for (const scope_info_t &si : r.scopes) {
            if (si.name == c.scope) {
                s = &si;
            }
        }
        ASSERT_NE(s, nullptr) << c.src << " has no scope " << c.scope;
        EXPECT_EQ(s->ops(), c.ops) << c.src << " scope " << c.scope;
    }
}

// The decorator is handled during compilation: the module's code neither loads orvane nor makes a
// call, it just creates and stores the function. The choice passes down to functions nested in the
// decorated one, but not to the next definition, so g is back at no option.
TEST_F(Compile, builtin_decorator_selects_bytecode) {
    compiled_t r = compile_source("@orvane.bytecode\ndef f():\n return lambda: 0\ndef g(): pass\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.scope("f").emit_options, OV_EMIT_OPT_BYTECODE);
    EXPECT_EQ(r.scope("<lambda>").emit_options, OV_EMIT_OPT_BYTECODE) << "inherited";
    EXPECT_EQ(r.scope("g").emit_options, OV_EMIT_OPT_NONE);
    EXPECT_EQ(module_ops(r), "MAKE_FUNCTION child#0\nSTORE_NAME f\nMAKE_FUNCTION child#1\nSTORE_NAME g\n");
}

// Printing depends on the is_repl argument and not on the kind of input. Single input alone still
// parses one statement but adds no call, so the cases below vary the two separately.
TEST_F(Compile, repl_prints_module_level_expressions) {
    compiled_t repl = compile_source("x\n", OV_PARSE_SINGLE_INPUT, true);
    ASSERT_TRUE(repl.ok) << repl.error;
    // The printing function is loaded by name before the expression is evaluated, and the
    // expression's value becomes its one argument. What the call returns is dropped, so the stack
    // is as empty afterwards as after an ordinary statement.
    EXPECT_EQ(module_ops(repl), "LOAD_NAME __repl_print__\nLOAD_NAME x\nCALL_FUNCTION 1\nPOP_TOP\n");
    // A bare constant is kept by single input and printed too.
    compiled_t constant = compile_source("5\n", OV_PARSE_SINGLE_INPUT, true);
    ASSERT_TRUE(constant.ok) << constant.error;
    EXPECT_EQ(module_ops(constant),
              "LOAD_NAME __repl_print__\nLOAD_CONST_SMALL_INT_MULTI 5\nCALL_FUNCTION 1\nPOP_TOP\n");
    // The same lines outside the REPL print nothing.
    compiled_t file = compile_source("x\n");
    ASSERT_TRUE(file.ok) << file.error;
    EXPECT_EQ(module_ops(file), "LOAD_NAME x\nPOP_TOP\n");
    compiled_t single = compile_source("5\n", OV_PARSE_SINGLE_INPUT, false);
    ASSERT_TRUE(single.ok) << single.error;
    // Single input keeps a bare constant in the tree, but without REPL mode it has no effect, so
    // the compiler emits nothing for it.
    EXPECT_EQ(module_ops(single), "");
    // Statements that are not expressions are not printed.
    compiled_t assign = compile_source("x = 1\n", OV_PARSE_SINGLE_INPUT, true);
    ASSERT_TRUE(assign.ok) << assign.error;
    EXPECT_EQ(module_ops(assign), "LOAD_CONST_SMALL_INT_MULTI 1\nSTORE_NAME x\n");
}

// With eval input the value of the expression is itself returned. The comparison uses ops() and
// not module_ops, so an added LOAD_CONST_NONE before the return would be noticed.
TEST_F(Compile, eval_input_returns_the_value) {
    compiled_t r = compile_source("1 + x\n", OV_PARSE_EVAL_INPUT);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.scopes.at(0).ops(), "LOAD_CONST_SMALL_INT_MULTI 1\nLOAD_NAME x\nBINARY_OP_MULTI 27\nRETURN_VALUE\n");
}

TEST_F(Compile, line_numbers_follow_the_statements) {
    compiled_t r = compile_source("x = 1\n\n\ny = 2\ndef f():\n a = 1\n\n b = 2\n");
    ASSERT_TRUE(r.ok) << r.error;
    auto line_at = [](const scope_info_t &s, size_t offset) {
        return ov_bc_get_source_line(s.prelude.line_info, s.prelude.line_info_top, offset);
    };
    const scope_info_t &m = r.scopes.at(0);
    // LOAD 1 (0), STORE_NAME x (1), LOAD 2 (3), STORE_NAME y (4), MAKE_FUNCTION (6)
    EXPECT_EQ(line_at(m, 0), 1u);
    EXPECT_EQ(line_at(m, 3), 4u);
    EXPECT_EQ(line_at(m, 6), 5u);
    const scope_info_t &f = r.scope("f");
    EXPECT_EQ(line_at(f, 0), 6u);
    // Loading 1 and storing it in a local take one byte each, so the second assignment of f starts
    // at offset 2.
    EXPECT_EQ(line_at(f, 2), 8u);
}

// ---- compile errors ------------------------------------------------------------

TEST_F(Compile, errors_carry_message_line_and_scope) {
    // f(a, a, ..., *b) with n positional arguments before the star
    auto star_after = [](int n) {
        // star_after(2) gives "f(a, a, *b)\n". The starred argument is then at position n counted
        // from zero, which is also its bit in the star bitmap.
        std::string s = "f(";
        for (int i = 0; i < n; ++i) {
            s += "a, ";
        }
        return s + "*b)\n";
    };
    // The pair brackets the limit: with 29 arguments before it the star needs bit 29 and compiles,
    // with 30 it needs bit 30 and is refused. Both strings are named locals because the table
    // below keeps their c_str() pointers, so they must live until the loop has ended. For the same
    // reason the table is not static, unlike the others.
    const std::string thirty_args = star_after(30);
    const std::string twenty_nine_args = star_after(29);
    const struct {
        const char *src;
        const char *message;  // null: compiles
        // Counted from 1, and the line of the offending statement or name rather than of the
        // enclosing definition: a nonlocal on the fifth line of a nested function is reported as
        // 5. Unused, and 0, when the row is expected to compile.
        size_t line;
        // The scope being compiled when the error is found. A repeated argument name is reported
        // in f, but a missing default in "def f(a=1, b)" in <module>, because default values are
        // evaluated by the code around the definition.
        const char *block;
    } cases[] = {
        {"def f(a, a):\n pass\n", "argument name reused", 1, "f"},
        {"x = 1\nf = lambda a, b, a: 0\n", "argument name reused", 2, "<lambda>"},
        {"def f(a, *b, b): pass\n", "argument name reused", 1, "f"},
        {"def f(**k, a): pass\n", "invalid syntax", 1, "f"},
        {"def f(*a, *b): pass\n", "invalid syntax", 1, "f"},
        {"f = lambda *, *b: 0\n", "invalid syntax", 1, "<lambda>"},
        {"x = [*a]\n", "*x must be assignment target", 1, "<module>"},
        {"print(\n  *a + 1)\n", nullptr, 0, nullptr},  // a star argument is fine
        {"def f():\n x = 1\n global x\n", "identifier redefined as global", 3, "f"},
        {"def f(x):\n global x\n", "identifier redefined as global", 2, "f"},
        {"def f():\n x = 1\n def g():\n  x = 2\n  nonlocal x\n", "identifier redefined as nonlocal", 5, "g"},
        {"def f():\n nonlocal x\n", "no binding for nonlocal found", 2, "f"},
        {"x = 1\ndef f():\n nonlocal x\n", "no binding for nonlocal found", 3, "f"},
        {"\nnonlocal x\n", "can't declare nonlocal in outer code", 2, "<module>"},
        {"break\n", "'break'/'continue' outside loop", 1, "<module>"},
        {"while x:\n def f():\n  continue\n", "'break'/'continue' outside loop", 3, "f"},
        {"for x in y:\n pass\nelse:\n break\n", "'break'/'continue' outside loop", 4, "<module>"},
        {"yield 1\n", "'yield' outside function", 1, "<module>"},
        {"class C:\n x = yield\n", "'yield' outside function", 2, "C"},
        {"[(yield) for x in y]\n", "'yield' outside function", 1, "<listcomp>"},
        {"async def f():\n yield from x\n", "'yield from' inside async function", 2, "f"},
        {"return\n", "'return' outside function", 1, "<module>"},
        {"class C:\n return 1\n", "'return' outside function", 2, "C"},
        {"await x\n", "'await' outside function", 1, "<module>"},
        {"del f()\n", "can't delete expression", 1, "<module>"},
        {"\ndel 1\n", "can't delete expression", 2, "<module>"},
        {"del (a, f())\n", "can't delete expression", 1, "<module>"},
        {"x = {1, 2: 3}\n", "expecting just a value for set", 1, "<module>"},
        {"x = {1: 2, 3}\n", "expecting key:value for dict", 1, "<module>"},
        {"def f(a=1, b): pass\n", "non-default argument follows default argument", 1, "<module>"},
        {"f() = 1\n", "can't assign to expression", 1, "<module>"},
        {"\n1 = x\n", "can't assign to expression", 2, "<module>"},
        {"x + 1 = 2\n", "can't assign to expression", 1, "<module>"},
        {"[x for x in y] = 1\n", "can't assign to expression", 1, "<module>"},
        {"() = x\n", "can't assign to expression", 1, "<module>"},
        {"f(x) += 1\n", "can't assign to expression", 1, "<module>"},
        {"a, b += 1\n", "can't assign to expression", 1, "<module>"},
        {"for f() in x: pass\n", "can't assign to expression", 1, "<module>"},
        {"(a.b := 1)\n", "can't assign to expression", 1, "<module>"},
        {"a, *b, *c = d\n", "multiple *x in assignment", 1, "<module>"},
        {"async with x: pass\n", "async for/with outside async function", 1, "<module>"},
        {"def f():\n async for x in y: pass\n", "async for/with outside async function", 2, "f"},
        {"f(**a, *b)\n", "* arg after **", 1, "<module>"},
        {"f(1=2)\n", "LHS of keyword arg must be an id", 1, "<module>"},
        {"f(**a, b)\n", "positional arg after **", 1, "<module>"},
        {"f(a=1, b)\n", "positional arg after keyword arg", 1, "<module>"},
        {"f(a=1, x for x in y)\n", "positional arg after keyword arg", 1, "<module>"},
        {"f(a=1, *b, c=2, **d)\n", nullptr, 0, nullptr},
        {thirty_args.c_str(), "too many args", 1, "<module>"},
        {twenty_nine_args.c_str(), nullptr, 0, nullptr},
        {"def f():\n return super().x\n", "super() can't find self", 2, "f"},
        {"@orvane.native\ndef f(): pass\n", "invalid orvane decorator", 1, "<module>"},
        {"@orvane\ndef f(): pass\n", "invalid orvane decorator", 1, "<module>"},
        {"@orvane.bytecode.x\ndef f(): pass\n", "invalid orvane decorator", 1, "<module>"},
        {"try:\n pass\nexcept:\n pass\nexcept E:\n pass\n", "default 'except' must be last", 3, "<module>"},
        {"def f():\n from m import *\n", "import * not at module level", 2, "f"},
        // The first error wins.
        {"x = 1\nreturn\nbreak\n", "'return' outside function", 2, "<module>"},
        {"def f(a, a):\n return\nreturn\n", "'return' outside function", 3, "<module>"},
    };
    for (const auto &c : cases) {
        compiled_t r = compile_source(c.src);
        // Rows that must compile sit next to the similar ones that must not, to show where the
        // limit lies. They skip the checks below, which need an exception.
        if (c.message == nullptr) {
            EXPECT_TRUE(r.ok) << c.src << r.error;
            continue;
        }
        ASSERT_FALSE(r.ok) << c.src;
        EXPECT_EQ(r.error_type, &ov_type_SyntaxError) << c.src;
        EXPECT_EQ(r.error, c.message) << c.src;
        // Must hold before the elements are indexed. Exactly one triple is expected: the exception
        // comes from the compiler and names the place in the source, with no entries for running
        // Python code.
        ASSERT_EQ(r.traceback.size(), 3u) << c.src;
        EXPECT_STREQ(qstr_str(r.traceback[0]), "<test>") << c.src;
        EXPECT_EQ(r.traceback[1], c.line) << c.src;
        EXPECT_STREQ(qstr_str(r.traceback[2]), c.block) << c.src;
    }
}

// Goes through ov_compile, the entry point used for running programs, instead of the inspected
// one, so it handles the raise itself. The tree is declared outside the protected block because
// its state is examined after the raise.
TEST_F(Compile, ov_compile_clears_the_tree_and_raises_the_error) {
    const char *src = "def f():\n pass\nreturn 1\n";
    ov_parse_tree_t tree{};
    ov_obj_t exc = OV_OBJ_NULL;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        tree = ov_parse(ov_lexer_new_from_str_len(qstr_from_str("<f>"), src, std::strlen(src), 0), OV_PARSE_FILE_INPUT);
        // Shows that the parser really delivered a chunk. Without this the check for null after
        // the raise would also pass for a tree that had been empty from the start.
        ASSERT_NE(tree.chunk, nullptr);
        ov_compile(&tree, qstr_from_str("<f>"), false);
        // Reached only if nothing was raised; exc then stays null and the assertion after the
        // block reports it.
        nlr_pop();
    } else {
        exc = ov_obj_from_ptr(nlr.ret_val);
    }
    ASSERT_NE(exc, OV_OBJ_NULL);
    EXPECT_EQ(ov_obj_get_type(exc), &ov_type_SyntaxError);
    EXPECT_EQ(tree.chunk, nullptr);
    size_t n;
    size_t *tb;
    ov_obj_exception_get_traceback(exc, &n, &tb);
    ASSERT_EQ(n, 3u);
    EXPECT_STREQ(qstr_str(tb[0]), "<f>");
    // The return outside a function is on the third line of src, after the complete definition of
    // f.
    EXPECT_EQ(tb[1], 3u);
}

// A jump over more than 15 bits of code cannot be encoded; the emitter's
// RuntimeError passes through and the tree is still released.
TEST(CompileLarge, bytecode_overflow_releases_the_tree) {
    // No fixture is used here, so the VM is started and stopped by hand. The heap is far larger
    // than in the other tests because the tree of thousands of statements must fit; running out of
    // memory would raise something other than the expected error.
    ov_test_vm_start(4 * 1024 * 1024, 4096);
    std::string src = "if x:\n";
    // Each assignment compiles to a two-byte load and a two-byte store, so 9000 of them make 36000
    // bytes. The jump of the if statement has to pass over the whole body, which exceeds the 32767
    // that 15 bits can express.
    for (int i = 0; i < 9000; ++i) {
        src += " a = b\n";
    }
    ov_parse_tree_t tree{};
    ov_obj_t exc = OV_OBJ_NULL;
    ov_module_context_t *context = m_new0(ov_module_context_t, 1);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        tree = ov_parse(ov_lexer_new_from_str_len(qstr_from_str("<big>"), src.c_str(), src.size(), 0),
                        OV_PARSE_FILE_INPUT);
        // Leaves out the inspector, since nothing is to be recorded. The message is compared
        // together with the type, so that another RuntimeError from the compiler would not pass
        // for this one.
        ov_compile_to_raw_code(&tree, qstr_from_str("<big>"), false, context);
        nlr_pop();
    } else {
        exc = ov_obj_from_ptr(nlr.ret_val);
    }
    ASSERT_NE(exc, OV_OBJ_NULL);
    EXPECT_EQ(ov_obj_get_type(exc), &ov_type_RuntimeError);
    std::string msg;
    ov_print_t print = {&msg, append_to_string};
    ov_obj_print_helper(&print, exc, PRINT_STR);
    EXPECT_EQ(msg, "bytecode overflow");
    // The raise comes from the emitter and not from a check of the source, so this covers a second
    // way out of the compiler on which the tree must be released.
    EXPECT_EQ(tree.chunk, nullptr);
    ov_test_vm_stop();
}

// Collections during compilation must not lose anything the compiler still
// uses: the same program compiled in a small heap, with a full collection
// after every scope on top, gives the same code.
TEST(CompileLarge, compiling_under_memory_pressure_gives_the_same_code) {
    std::string src;
    // The number is worked into names, defaults and strings so that the 40 copies do not share
    // them. Each copy brings the things a collection could lose: cells shared through nonlocal and
    // a comprehension, a long string and a float that are separate constant objects, keyword
    // defaults, handlers, and a class cell for super().
    for (int i = 0; i < 40; ++i) {
        std::string n = std::to_string(i);
        src += "def f" + n + "(a, b=" + n + ", *c, d, **e):\n";
        src += " x = [y * a for y in c if y]\n";
        src += " def g():\n  nonlocal x\n  x = 'value " + n + " that is long'\n  return (b, d, 1.5)\n";
        src += " try:\n  return g()\n except E as err:\n  raise\n";
        src += "class C" + n + "(object):\n def m(self):\n  return super().m(" + n + ")\n";
    }
    // Runs one compilation in a VM of its own and returns plain text. The text is put together
    // before the VM stops and does not refer to its heap, so the results of two VMs can be
    // compared. Pointers are left out, as they would differ between the heaps even for equal code.
    auto compile_all = [&](size_t heap, bool collect) {
        ov_test_vm_start(heap, 4096);
        compiled_t r = compile_source(src.c_str(), OV_PARSE_FILE_INPUT, false, collect);
        std::string all;
        for (const scope_info_t &s : r.scopes) {
            // Takes the code with its offsets, so a difference in instruction size shows up as
            // well as one in the instructions.
            all += s.name + ": " + s.ids + " | " + s.summary() + "\n" + s.code;
        }
        ov_test_vm_stop();
        EXPECT_TRUE(r.ok) << r.error;
        return all;
    };
    std::string roomy = compile_all(4 * 1024 * 1024, false);
    // This heap is 256 times smaller than the first, and a full collection runs after every
    // recorded scope. Collections thus happen both when memory runs short and at fixed points
    // between scopes.
    std::string tight = compile_all(16 * 1024, true);
    // Guards the comparison below: two compilations that both produced nothing would also be
    // equal.
    EXPECT_GT(roomy.size(), 10000u);
    EXPECT_EQ(tight, roomy);
}

// ---- running the code ------------------------------------------------------------

namespace {

// By default gives the repr, so strings appear in quotes and the expected values are written as
// "'BA'". run_for_r asks for PRINT_STR when it wants the message of an exception.
std::string repr_of(ov_obj_t o, ov_print_kind_t kind = PRINT_REPR) {
    std::string s;
    ov_print_t print = {&s, append_to_string};
    ov_obj_print_helper(&print, o, kind);
    return s;
}

// Compiles and runs src as the main module; gives the repr of its global r,
// or "Type: message" of the exception that escaped.
std::string run_for_r(const char *src) {
    // Doubles as the sign that something was raised: it stays null when the program ends normally
    // and the second function given to nlr_try sets it otherwise.
    ov_obj_t exc = OV_OBJ_NULL;
    nlr_try(
        [&] {
            qstr file = qstr_from_str("<test>");
            ov_parse_tree_t tree =
                ov_parse(ov_lexer_new_from_str_len(file, src, std::strlen(src), 0), OV_PARSE_FILE_INPUT);
            // Compiling gives a callable for the module body, and calling it without arguments
            // runs the program. Compile errors and run-time errors are caught by the same handler,
            // so both appear in the result text.
            ov_call_function_0(ov_compile(&tree, file, false));
        },
        [&](void *e) { exc = ov_obj_from_ptr(e); });
    if (exc != OV_OBJ_NULL) {
        return std::string(ov_obj_get_type_str(exc)) + ": " + repr_of(exc, PRINT_STR);
    }
    // Looks without inserting, so a missing r gives null and the text "<no r>". The globals belong
    // to the VM and are not cleared here: programs run one after another in one test see the names
    // of the earlier ones, so each of them has to assign r itself.
    ov_map_elem_t *r =
        ov_map_lookup(&OV_STATE_THREAD(dict_globals)->map, ov_obj_new_qstr(qstr_from_str("r")), OV_MAP_LOOKUP);
    return r != nullptr ? repr_of(r->value) : "<no r>";
}

class CompileRun : public testing::Test {
   protected:
    // Running code needs the runtime set up by ov_init, after the VM has been started. The second
    // size is four times that of the Compile fixture, which only compiles.
    void SetUp() override {
        ov_test_vm_start(256 * 1024, 16 * 1024);
        ov_init();
    }
    void TearDown() override { ov_test_vm_stop(); }
};

}  // namespace

// What the compiler decides, seen from the running program (expected values
// from CPython).
TEST_F(CompileRun, programs_give_the_python_results) {
    // Counting loops traced: range(10, 0, -3) gives 10, 7, 4, 1 and stops because -2 is not above
    // 0. The counter is kept on the stack and copied into the variable each round, so "i = 10" in
    // the body still leaves three rounds. Over range(0) the variable is not assigned and keeps its
    // 7. The break at 3 leaves 0 + 1 + 2 = 3 and skips the else part.
    static const struct {
        // The middle operand of a chained comparison is evaluated once: two comparisons call g
        // twice, so c ends as [1, 1]. A return inside try runs the finally part before the caller
        // gets the value, hence [2, 1]. The generator row resumes with 7, which becomes the value
        // of the second yield and is yielded back.
        const char *src;
        const char *want;
    } cases[] = {
        {"x = y = [1]\nr = x is y\n", "True"},
        {"a, b = 1, 2\na, b = b, a\nr = (a, b)\n", "(2, 1)"},
        {"a, *b, c = (1, 2, 3, 4)\nr = (a, b, c)\n", "(1, [2, 3], 4)"},
        // the counting loop needs no range object, and rebinding the
        // variable or the bound in the body does not change it
        {"r = []\nfor i in range(3):\n    r.append(i)\n", "[0, 1, 2]"},
        {"r = []\nfor i in range(10, 0, -3):\n    r.append(i)\n", "[10, 7, 4, 1]"},
        {"r = []\nfor i in range(3):\n    i = 10\n    r.append(i)\n", "[10, 10, 10]"},
        {"n = 3\nr = []\nfor i in range(n):\n    n = 0\n    r.append(i)\n", "[0, 1, 2]"},
        {"i = 7\nfor i in range(0):\n    pass\nelse:\n    r = i\n", "7"},
        {"r = 0\nfor i in range(5):\n    if i == 3:\n        break\n    r += i\nelse:\n    r = -1\n", "3"},
        {"i = 0\nr = []\nwhile i < 5:\n    i += 1\n    if i % 2:\n        continue\n    r.append(i)\nelse:\n    "
         "r.append(0)\n",
         "[2, 4, 0]"},
        // scopes
        {"def f():\n    x = 1\n    def g():\n        nonlocal x\n        x += 1\n        return x\n    g()\n    return "
         "g()\nr = f()\n",
         "3"},
        {"def f(a):\n    [y := v * 2 for v in a]\n    return y\nr = f([1, 2, 3])\n", "6"},
        {"x = 1\ndef f():\n    global x\n    x = 2\nf()\nr = x\n", "2"},
        {"fs = [lambda i=i: i for i in [0, 1, 2]]\nr = [f() for f in fs]\n", "[0, 1, 2]"},
        {"def f(x):\n    return {k: [v for v in ks if v != x] for k in ks}\nks = [0, 1]\nr = f(0)\n",
         "{0: [1], 1: [1]}"},
        {"try:\n    raise ValueError\nexcept ValueError as e:\n    pass\ntry:\n    e\n    r = 'kept'\nexcept "
         "NameError:\n"
         "    r = 'deleted'\n",
         "'deleted'"},
        // expressions
        {"c = []\ndef g():\n    c.append(1)\n    return 2\nr = (1 < g() < 3, 3 < g() < 5, c)\n",
         "(True, False, [1, 1])"},
        {"d = {'k': 1}\no = [0]\nd['k'] += 5\no[0] -= 1\nr = (d, o)\n", "({'k': 6}, [-1])"},
        {"r = (0 or 2, 1 and 0, not 1, 3 if 0 else 4)\n", "(2, 0, False, 4)"},
        {"a = [1, 2, 3]\ndel a[0], a[-1]\nr = a\n", "[2]"},
        {"x: int = 3\nr = x\n", "3"},
        // calls and definitions
        {"def f(a, b=2, *args, c, d=4, **kw):\n    return (a, b, args, c, d, kw)\nr = (f(1, c=3), f(1, 5, 6, 7, c=3, "
         "z=9))\n",
         "((1, 2, (), 3, 4, {}), (1, 5, (6, 7), 3, 4, {'z': 9}))"},
        {"def f(*a, **k):\n    return (a, k)\nr = (f(1, *[2, 3], 4, *(5,), x=1), f(*(), **{'y': 2}))\n",
         "(((1, 2, 3, 4, 5), {'x': 1}), ((), {'y': 2}))"},
        {"def d(f):\n    return lambda: f() + 1\n@d\ndef g():\n    return 1\nr = g()\n", "2"},
        {"g = (x * 2 for x in [1, 2, 3])\nr = [v for v in g]\n", "[2, 4, 6]"},
        {"def f():\n    yield 1\n    x = yield 2\n    yield x\ng = f()\nr = [g.send(None), g.send(None), g.send(7)]\n",
         "[1, 2, 7]"},
        // blocks
        {"def f():\n    try:\n        return 1\n    finally:\n        r.append(2)\nr = []\nr.append(f())\n", "[2, 1]"},
        {"try:\n    assert 1 == 2, 'no'\nexcept AssertionError as e:\n    r = e.args\n", "('no',)"},
    };
    // A program that raises gives "Type: message", which differs from the wanted text, so the
    // cause is visible in the failure output and the remaining rows still run.
    for (const auto &c : cases) {
        EXPECT_EQ(run_for_r(c.src), c.want) << c.src;
    }
}

// The same for classes.
TEST_F(CompileRun, classes_give_the_python_results) {
    // A class body reads x of the enclosing function through a cell, giving 5. B().m() adds the
    // base's 'A' to its own 'B' through super() without arguments, which needs the class cell to
    // be filled by the time the method runs. In the with row __enter__ supplies 5, and __exit__
    // receives None as the exception type after a normal end, so True is logged.
    static const struct {
        const char *src;
        const char *want;
    } cases[] = {
        {"class C:\n    a = 1\n    b = a + 1\nr = C.b\n", "2"},
        {"def f():\n    x = 5\n    class C:\n        y = x\n    return C.y\nr = f()\n", "5"},
        {"class A:\n    def m(self):\n        return 'A'\nclass B(A):\n    def m(self):\n        return 'B' + "
         "super().m()\n"
         "r = B().m()\n",
         "'BA'"},
        {"class M:\n    def __enter__(self):\n        return 5\n    def __exit__(self, *a):\n        log.append(a[0] "
         "is None)\n"
         "log = []\nwith M() as v:\n    log.append(v)\nr = log\n",
         "[5, True]"},
    };
    // Uses the same helper and shared globals as the test before, in a VM freshly started for this
    // test.
    for (const auto &c : cases) {
        EXPECT_EQ(run_for_r(c.src), c.want) << c.src;
    }
}
