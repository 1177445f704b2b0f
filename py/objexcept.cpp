// py/objexcept.cpp: the built-in exception types, exception construction,
// tracebacks and the printing of an exception with its traceback and chain.
//
// Construction never raises for lack of memory, because it runs while an
// error is being reported, often MemoryError itself: the record falls back to
// the shared emergency record, the arguments to none, the message text to an
// empty or truncated string, and traceback entries are dropped.
#include "py/objexcept.h"

#include <cassert>
#include <cstring>

#include "py/builtin.h"
#include "py/gc.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/ovprint.h"
#include "py/runtime.h"

// The subclass walk over parent slots; defined with the type of types.
bool ov_obj_is_subclass_fast(ov_obj_t object, ov_obj_t classinfo);

// ---- tracebacks ---------------------------------------------------------------

static void traceback_print(const ov_print_t *print, ov_obj_t self, ov_print_kind_t kind) {
    (void)kind;
    // Prints the type name and the address of the record, not the stored entries; those are read
    // with ov_obj_exception_get_traceback.
    ov_printf(print, "<%q object at %p>", qstr(OV_QSTR_traceback), ov_obj_to_ptr(self));
}

// There is a print slot but no constructor slot: records are made by native code such as
// ov_obj_exception_add_traceback, not by calling the type.
OV_DEFINE_CONST_OBJ_TYPE(ov_type_traceback, OV_QSTR_traceback, OV_TYPE_FLAG_NONE, ov_slot_print(traceback_print));

// The address of this constant is the marker for "no traceback yet" and is compared by pointer.
// Its zero length and null data let readers use it like a real record, without a null check.
constinit const ov_obj_traceback_t ov_const_empty_traceback_obj = {{&ov_type_traceback}, 0, 0, nullptr};

// Records point at the read-only constants through non-const fields; nothing
// writes through those pointers.
static ov_obj_tuple_t *empty_args() {
    // The cast works because a tuple of length 0 has no items to read: users of the arguments look
    // at len first.
    return reinterpret_cast<ov_obj_tuple_t *>(const_cast<ov_rom_obj_tuple_t<0> *>(&ov_const_empty_tuple_obj));
}
// Code that writes entries must first put another record in its place, as
// ov_obj_exception_add_traceback does, because this constant is shared by the exceptions that have
// no traceback.
static ov_obj_traceback_t *empty_traceback() { return const_cast<ov_obj_traceback_t *>(&ov_const_empty_traceback_obj); }

// ---- the types ----------------------------------------------------------------

#define OV_EXC_SLOTS                                                                          \
    ov_slot_make_new(ov_obj_exception_make_new), ov_slot_print(ov_obj_exception_print), \
        ov_slot_attr(ov_obj_exception_attr)
// Names are written out (not pasted) so that the qstr collector sees them.
#define OV_DEFINE_EXC_TYPE(sym, name_qstr, parent) \
    OV_DEFINE_CONST_OBJ_TYPE(sym, name_qstr, OV_TYPE_FLAG_NONE, OV_EXC_SLOTS, ov_slot_parent(&parent))

// The root has no parent slot, so a subclass walk that climbs the hierarchy ends here.
OV_DEFINE_CONST_OBJ_TYPE(ov_type_BaseException, OV_QSTR_BaseException, OV_TYPE_FLAG_NONE, OV_EXC_SLOTS);
// A new type also needs a row in OV_EXCEPTION_LIST. The extern declaration made there gives the
// constant external linkage and lets a parent be named here whatever the order of the definitions.
OV_DEFINE_EXC_TYPE(ov_type_SystemExit, OV_QSTR_SystemExit, ov_type_BaseException);
OV_DEFINE_EXC_TYPE(ov_type_KeyboardInterrupt, OV_QSTR_KeyboardInterrupt, ov_type_BaseException);
OV_DEFINE_EXC_TYPE(ov_type_ReloadException, OV_QSTR_ReloadException, ov_type_BaseException);
OV_DEFINE_EXC_TYPE(ov_type_GeneratorExit, OV_QSTR_GeneratorExit, ov_type_BaseException);
OV_DEFINE_EXC_TYPE(ov_type_Exception, OV_QSTR_Exception, ov_type_BaseException);
OV_DEFINE_EXC_TYPE(ov_type_ArithmeticError, OV_QSTR_ArithmeticError, ov_type_Exception);
OV_DEFINE_EXC_TYPE(ov_type_AssertionError, OV_QSTR_AssertionError, ov_type_Exception);
OV_DEFINE_EXC_TYPE(ov_type_AttributeError, OV_QSTR_AttributeError, ov_type_Exception);
OV_DEFINE_EXC_TYPE(ov_type_EOFError, OV_QSTR_EOFError, ov_type_Exception);
OV_DEFINE_EXC_TYPE(ov_type_ImportError, OV_QSTR_ImportError, ov_type_Exception);
OV_DEFINE_EXC_TYPE(ov_type_LookupError, OV_QSTR_LookupError, ov_type_Exception);
OV_DEFINE_EXC_TYPE(ov_type_MemoryError, OV_QSTR_MemoryError, ov_type_Exception);
OV_DEFINE_EXC_TYPE(ov_type_NameError, OV_QSTR_NameError, ov_type_Exception);
OV_DEFINE_EXC_TYPE(ov_type_OSError, OV_QSTR_OSError, ov_type_Exception);
OV_DEFINE_EXC_TYPE(ov_type_RuntimeError, OV_QSTR_RuntimeError, ov_type_Exception);
OV_DEFINE_EXC_TYPE(ov_type_StopAsyncIteration, OV_QSTR_StopAsyncIteration, ov_type_Exception);
OV_DEFINE_EXC_TYPE(ov_type_StopIteration, OV_QSTR_StopIteration, ov_type_Exception);
OV_DEFINE_EXC_TYPE(ov_type_SyntaxError, OV_QSTR_SyntaxError, ov_type_Exception);
OV_DEFINE_EXC_TYPE(ov_type_TypeError, OV_QSTR_TypeError, ov_type_Exception);
OV_DEFINE_EXC_TYPE(ov_type_ValueError, OV_QSTR_ValueError, ov_type_Exception);
OV_DEFINE_EXC_TYPE(ov_type_Warning, OV_QSTR_Warning, ov_type_Exception);
OV_DEFINE_EXC_TYPE(ov_type_OverflowError, OV_QSTR_OverflowError, ov_type_ArithmeticError);
OV_DEFINE_EXC_TYPE(ov_type_ZeroDivisionError, OV_QSTR_ZeroDivisionError, ov_type_ArithmeticError);
OV_DEFINE_EXC_TYPE(ov_type_IndexError, OV_QSTR_IndexError, ov_type_LookupError);
OV_DEFINE_EXC_TYPE(ov_type_KeyError, OV_QSTR_KeyError, ov_type_LookupError);
OV_DEFINE_EXC_TYPE(ov_type_TimeoutError, OV_QSTR_TimeoutError, ov_type_OSError);
OV_DEFINE_EXC_TYPE(ov_type_ConnectionError, OV_QSTR_ConnectionError, ov_type_OSError);
// Matching climbs these parent links: BrokenPipeError, ConnectionError, OSError, Exception,
// BaseException. A handler for OSError therefore also catches this type.
OV_DEFINE_EXC_TYPE(ov_type_BrokenPipeError, OV_QSTR_BrokenPipeError, ov_type_ConnectionError);
OV_DEFINE_EXC_TYPE(ov_type_NotImplementedError, OV_QSTR_NotImplementedError, ov_type_RuntimeError);
OV_DEFINE_EXC_TYPE(ov_type_IndentationError, OV_QSTR_IndentationError, ov_type_SyntaxError);
OV_DEFINE_EXC_TYPE(ov_type_UnicodeError, OV_QSTR_UnicodeError, ov_type_ValueError);
OV_DEFINE_EXC_TYPE(ov_type_FutureWarning, OV_QSTR_FutureWarning, ov_type_Warning);

// ---- construction -------------------------------------------------------------

void ov_obj_exception_initialize0(ov_obj_exception_t *e, const ov_obj_type_t *type) {
    // The arguments and the traceback point at shared empty objects and not at null, so code such
    // as ov_obj_exception_get_value can read len directly. The two chain links do use null for
    // "none" and must be tested.
    e->base.type = type;
    e->args = empty_args();
    e->traceback = empty_traceback();
    e->cause = nullptr;
    e->context = nullptr;
    e->suppress_context = false;
    e->marked = false;
}

// A fresh record from the heap if it can give one, else the emergency record.
// Without any heap (outside a program run) nothing may even be tried.
static ov_obj_exception_t *exception_alloc(const ov_obj_type_t *type) {
    ov_obj_exception_t *e = gc_alloc_possible() ? m_new_obj_maybe(ov_obj_exception_t) : nullptr;
    if (e == nullptr) {
        // There is one such record per VM state. A second exception that falls back to it
        // overwrites the first, and references to the earlier one then show the new type and
        // arguments.
        e = &OV_STATE_VM(ov_emergency_exception_obj);
    }
    // Done before the arguments are allocated, so a failure in that later step still leaves a
    // complete exception that merely has no arguments.
    ov_obj_exception_initialize0(e, type);
    return e;
}

// Copies the arguments into a new tuple; without memory the record keeps none.
static void exception_set_args(ov_obj_exception_t *e, size_t n, const ov_obj_t *args) {
    // Relies on the record having been initialised already: returning early leaves the shared
    // empty tuple in place.
    if (n == 0 || !gc_alloc_possible()) {
        return;
    }
    // Header and items are one block, so two arguments take the size of the header plus two object
    // words.
    ov_obj_tuple_t *t = static_cast<ov_obj_tuple_t *>(m_malloc_maybe(sizeof(ov_obj_tuple_t) + n * sizeof(ov_obj_t)));
    if (t == nullptr) {
        return;
    }
    t->base.type = &ov_type_tuple;
    t->len = n;
    std::memcpy(t->items, args, n * sizeof(ov_obj_t));
    // The tuple is linked only once it is filled, so the record does not point at a half-built
    // one.
    e->args = t;
}

// The constructor slot of the built-in types, and also the mark by which other functions here
// recognise a built-in exception type. Giving a type another constructor changes what
// ov_obj_is_native_exception_instance and the asserts below say about it.
ov_obj_t ov_obj_exception_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    // Takes from zero to OV_OBJ_FUN_ARGS_MAX positional arguments and no keywords; a bad call is
    // refused before a record is taken.
    ov_arg_check_num(n_args, n_kw, 0, OV_OBJ_FUN_ARGS_MAX, false);
    ov_obj_exception_t *e = exception_alloc(type);
    exception_set_args(e, n_args, args);
    return ov_obj_from_ptr(e);
}

ov_obj_t ov_obj_new_exception(const ov_obj_type_t *exc_type) { return ov_obj_new_exception_args(exc_type, 0, nullptr); }

ov_obj_t ov_obj_new_exception_args(const ov_obj_type_t *exc_type, size_t n_args, const ov_obj_t *args) {
    // Only types that use the built-in constructor may be passed. A class with a constructor of
    // its own would be bypassed by the direct call below.
    assert(ov_type_get_make_new(exc_type) == ov_obj_exception_make_new);
    return ov_obj_exception_make_new(exc_type, n_args, 0, args);
}

ov_obj_t ov_obj_new_exception_arg1(const ov_obj_type_t *exc_type, ov_obj_t arg) {
    // The address of the parameter is good enough, because the value is copied into a tuple before
    // the call returns.
    return ov_obj_new_exception_args(exc_type, 1, &arg);
}

// The message text grows in a heap buffer that is never allowed to raise:
// when it cannot grow, the text is cut to what fits.
struct exc_text_t {
    char *buf;
    size_t alloc;  // bytes, including room for the NUL
    // Stays at or below alloc - 1, which keeps one byte free for the NUL that exception_with_text
    // writes at the end.
    size_t len;
};

static void exc_text_strn(void *data, const char *str, size_t len) {
    exc_text_t *t = static_cast<exc_text_t *>(data);
    // With alloc 10, len 8 and a piece of 5 bytes, 14 exceeds 10 and 31 bytes are requested. If
    // that fails, only 10 - 1 - 8 = 1 byte of the piece is copied. The 16 spare bytes save a
    // reallocation for the next few short pieces.
    if (t->len + len + 1 > t->alloc) {
        size_t new_alloc = t->alloc + len + 16;
        char *grown = static_cast<char *>(m_realloc_maybe(t->buf, new_alloc, true));
        if (grown != nullptr) {
            // The block may have moved, so users of the text must take the pointer from this
            // struct after formatting and not keep an earlier copy.
            t->buf = grown;
            t->alloc = new_alloc;
        } else {
            len = t->alloc - 1 - t->len;
        }
    }
    std::memcpy(t->buf + t->len, str, len);
    t->len += len;
}

// The exception with the decoded message (formatted with `args` unless null)
// as its single argument, each piece degrading instead of raising.
static ov_obj_t exception_with_text(const ov_obj_type_t *exc_type, ov_rom_error_text_t msg, va_list *args) {
    assert(ov_type_get_make_new(exc_type) == ov_obj_exception_make_new);
    ov_obj_exception_t *e = exception_alloc(exc_type);
    // A null message is allowed and gives an exception without arguments.
    if (msg == nullptr || !gc_alloc_possible()) {
        return ov_obj_from_ptr(e);
    }
    ov_obj_str_t *s = m_new_obj_maybe(ov_obj_str_t);
    if (s == nullptr) {
        return ov_obj_from_ptr(e);
    }
    // The string is made a valid empty one first. If the text buffer cannot be had, the exception
    // still gets "" as its argument.
    s->base.type = &ov_type_str;
    s->hash = 0;
    s->len = 0;
    s->data = reinterpret_cast<const uint8_t *>("");
    // The length counts the terminating NUL: a plain message "bad" takes 4 bytes and ends with len
    // 3. For a format this is only the starting size, and exc_text_strn enlarges the buffer when
    // the result is longer.
    size_t size = decompress_length(msg);
    exc_text_t text = {static_cast<char *>(m_malloc_maybe_without_collect(size)), size, 0};
    if (text.buf != nullptr) {
        if (args == nullptr) {
            decompress(msg, text.buf);
            text.len = size - 1;
        } else {
            // The formatter hands its output piece by piece to exc_text_strn, which appends to the
            // same text struct.
            ov_print_t sink = {&text, exc_text_strn};
            ov_vcprintf(&sink, msg, *args);
        }
        text.buf[text.len] = 0;
        s->len = text.len;
        s->data = reinterpret_cast<const uint8_t *>(text.buf);
    }
    // Computed last because the hash must cover the final bytes, including the case where the text
    // was cut short or stayed empty.
    s->hash = qstr_compute_hash(s->data, s->len);
    ov_obj_t arg = ov_obj_from_ptr(s);
    exception_set_args(e, 1, &arg);
    return ov_obj_from_ptr(e);
}

ov_obj_t ov_obj_new_exception_msg(const ov_obj_type_t *exc_type, ov_rom_error_text_t msg) {
    // Without an argument list the message is only decompressed, not formatted, so a percent sign
    // in it stays as it is.
    return exception_with_text(exc_type, msg, nullptr);
}

ov_obj_t ov_obj_new_exception_msg_varg(const ov_obj_type_t *exc_type, ov_rom_error_text_t fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // Goes through the va_list variant, which works on a copy; this function keeps its own
    // va_start and va_end pair.
    ov_obj_t e = ov_obj_new_exception_msg_vlist(exc_type, fmt, args);
    va_end(args);
    return e;
}

ov_obj_t ov_obj_new_exception_msg_vlist(const ov_obj_type_t *exc_type, ov_rom_error_text_t fmt, va_list args) {
    va_list copy;
    // A copy is needed to take its address: on some platforms va_list is an array type, and a
    // parameter of that type is really a pointer, so &args would have the wrong type.
    va_copy(copy, args);
    ov_obj_t e = exception_with_text(exc_type, fmt, &copy);
    va_end(copy);
    return e;
}

void ov_init_emergency_exceptions() {
    // These records are static parts of the VM state, but their fields can come to point at heap
    // tuples and buffers. Resetting them drops what earlier use left behind.
    ov_obj_traceback_t *tb = &OV_STATE_VM(ov_emergency_traceback_obj);
    tb->base.type = &ov_type_traceback;
    tb->alloc = 0;
    tb->len = 0;
    tb->data = nullptr;
    // The type is only a placeholder here, since exception_alloc sets the real one each time it
    // hands the record out. The two records below keep the type they get.
    ov_obj_exception_initialize0(&OV_STATE_VM(ov_emergency_exception_obj), &ov_type_BaseException);
    ov_obj_exception_initialize0(&OV_STATE_VM(ov_kbd_exception), &ov_type_KeyboardInterrupt);
    ov_obj_exception_initialize0(&OV_STATE_VM(ov_reload_exception), &ov_type_ReloadException);
}

// ---- queries ------------------------------------------------------------------

bool ov_obj_is_exception_type(ov_obj_t self) {
    // Objects that are not types must be turned away first, because the pointer is read as a type
    // record below.
    if (!ov_obj_is_type(self, &ov_type_type)) {
        return false;
    }
    const ov_obj_type_t *t = ov_obj_to_ptr<const ov_obj_type_t>(self);
    // The constructor comparison settles the built-in types without a walk. A user class has a
    // different constructor and is found by climbing its parents.
    return ov_type_get_make_new(t) == ov_obj_exception_make_new ||
           ov_obj_is_subclass_fast(self, ov_obj_from_ptr(&ov_type_BaseException));
}

bool ov_obj_is_exception_instance(ov_obj_t self) {
    return ov_obj_is_exception_type(ov_obj_from_ptr(ov_obj_get_type(self)));
}

bool ov_obj_is_native_exception_instance(ov_obj_t self) {
    return ov_type_get_make_new(ov_obj_get_type(self)) == ov_obj_exception_make_new;
}

// An instance is replaced by its class first, so both forms of a raised object take the same
// subclass test. A class given directly goes to the test unchanged.
bool ov_obj_exception_match(ov_obj_t exc, const ov_obj_type_t *exc_type) {
    if (ov_obj_is_exception_instance(exc)) {
        exc = ov_obj_from_ptr(ov_obj_get_type(exc));
    }
    return ov_obj_is_subclass_fast(exc, ov_obj_from_ptr(exc_type));
}

// The way from an exception object to its record. Code that reads args, traceback or the chain
// must come through here, because the object word of a user subclass instance points at an
// instance with a different layout.
ov_obj_exception_t *ov_obj_exception_get_native(ov_obj_t self) {
    assert(ov_obj_is_exception_instance(self));
    // An instance of a user subclass keeps its record as its native part.
    if (ov_obj_is_instance_type(ov_obj_get_type(self))) {
        self = ov_obj_to_ptr<ov_obj_instance_t>(self)->subobj[0];
        // The native part has to be set up before its fields are read; a subclass whose own
        // initialiser has not called the base one is the case to catch.
        ov_obj_assert_native_inited(self);
    }
    return ov_obj_to_ptr<ov_obj_exception_t>(self);
}

ov_obj_t ov_obj_exception_get_value(ov_obj_t self) {
    const ov_obj_tuple_t *args = ov_obj_exception_get_native(self)->args;
    // Further arguments are ignored: for arguments (5, 6) the value is 5, and with none it is
    // None.
    return args->len == 0 ? ov_const_none : args->items[0];
}

// ---- traceback ----------------------------------------------------------------

void ov_obj_exception_clear_traceback(ov_obj_t self) {
    ov_obj_exception_t *e = ov_obj_exception_get_native(self);
    // Resets the chain along with the traceback but keeps type and arguments, unlike
    // ov_obj_exception_initialize0. The old traceback record itself is not changed, so a script
    // that still holds it keeps its entries.
    e->traceback = empty_traceback();
    e->cause = nullptr;
    e->context = nullptr;
    e->suppress_context = false;
    e->marked = false;
}

void ov_obj_exception_add_traceback(ov_obj_t self, qstr file, size_t line, qstr block) {
    ov_obj_exception_t *e = ov_obj_exception_get_native(self);
    if (!gc_alloc_possible()) {
        return;
    }
    // The first entry replaces the shared read-only constant with a writable record.
    if (e->traceback == &ov_const_empty_traceback_obj) {
        ov_obj_traceback_t *tb = m_new_obj_maybe(ov_obj_traceback_t);
        if (tb == nullptr) {
            // The spare traceback is shared too: taking it for a new exception empties it for one
            // that used it before.
            tb = &OV_STATE_VM(ov_emergency_traceback_obj);
        }
        tb->base.type = &ov_type_traceback;
        tb->alloc = 0;
        tb->len = 0;
        tb->data = nullptr;
        e->traceback = tb;
    }
    ov_obj_traceback_t *tb = e->traceback;
    // Also true when an earlier call got a record but no buffer, so the allocation is tried again
    // for the next entry.
    if (tb->data == nullptr) {
        tb->data = static_cast<size_t *>(m_malloc_maybe_without_collect(3 * sizeof(size_t)));
        if (tb->data == nullptr) {
            return;
        }
        tb->alloc = 3;
        tb->len = 0;
    } else if (size_t(tb->len) + 2 >= tb->alloc) {
        // Reached when the next triple would not fit: with alloc 3 and len 3, 5 >= 3 asks for room
        // for 6. With alloc 6 and len 3, 5 >= 6 is false and the triple goes into slots 3 to 5.
        size_t *grown = static_cast<size_t *>(m_realloc_maybe(tb->data, (tb->alloc + 3) * sizeof(size_t), true));
        if (grown == nullptr) {
            // The entries recorded so far stay valid; only this one is lost.
            return;
        }
        tb->data = grown;
        tb->alloc = uint16_t(tb->alloc + 3);
    }
    size_t *entry = tb->data + tb->len;
    entry[0] = file;
    entry[1] = line;
    entry[2] = block;
    tb->len = uint16_t(tb->len + 3);
}

// Hands out the record's own buffer, not a copy. Adding another entry may move it, so the pointer
// must be fetched again afterwards; n counts words, three to an entry.
void ov_obj_exception_get_traceback(ov_obj_t self, size_t *n, size_t **values) {
    const ov_obj_traceback_t *tb = ov_obj_exception_get_native(self)->traceback;
    *n = tb->len;
    *values = tb->data;
}

// ---- printing -----------------------------------------------------------------

void ov_obj_exception_print(const ov_print_t *print, ov_obj_t self, ov_print_kind_t kind) {
    const ov_obj_exception_t *e = ov_obj_exception_get_native(self);
    // The flag is removed so that the comparisons below see the plain print kind.
    ov_print_kind_t k = ov_print_kind_t(kind & ~PRINT_EXC_SUBCLASS);
    ov_obj_t args = ov_obj_from_ptr(e->args);
    if (kind & PRINT_EXC_SUBCLASS) {
        // The class name of the subclass instance is printed already.
        if (k == PRINT_EXC) {
            ov_print_str(print, ": ");
        } else if (k != PRINT_STR) {
            ov_obj_print_helper(print, args, PRINT_REPR);
            return;
        }
    } else if (k == PRINT_REPR) {
        ov_printf(print, "%q", ov_obj_get_type_qstr(self));
        // The tuple's own repr supplies the parentheses, so arguments 1 and 2 of a ValueError come
        // out as ValueError(1, 2).
        ov_obj_print_helper(print, args, PRINT_REPR);
        return;
    } else if (k == PRINT_EXC) {
        ov_printf(print, "%q: ", ov_obj_get_type_qstr(self));
    } else if (k == PRINT_JSON || k == PRINT_RAW) {
        ov_obj_print_helper(print, args, k);
        return;
    }
    // The message. Only OSError itself (not its subclasses) names a known
    // error number with its text.
    if (ov_obj_get_type(self) == &ov_type_OSError && (e->args->len == 1 || e->args->len == 2)) {
        char buf[64];
        const char *text = ov_common_errno_to_str(e->args->items[0], buf, sizeof(buf));
        if (text != nullptr) {
            // With arguments (2, 'x') this gives "[Errno 2] ", the known text, then ": x". An
            // unknown number falls through to the general rule below.
            ov_printf(print, "[Errno %d] %s", int(ov_obj_small_int_value(e->args->items[0])), text);
            if (e->args->len == 2) {
                ov_print_str(print, ": ");
                ov_obj_print_helper(print, e->args->items[1], PRINT_STR);
            }
            return;
        }
    }
    // A single argument prints bare, several print as a tuple, and with none nothing is added.
    if (e->args->len == 1) {
        ov_obj_print_helper(print, e->args->items[0], PRINT_STR);
    } else if (e->args->len > 1) {
        ov_obj_print_helper(print, args, PRINT_REPR);
    }
}

static void exception_unmark(void *record) { static_cast<ov_obj_exception_t *>(record)->marked = false; }

// Limit 0 means no limit, so the whole traceback is printed.
void ov_obj_print_exception(const ov_print_t *print, ov_obj_t exc) { ov_obj_print_exception_with_limit(print, exc, 0); }

void ov_obj_print_exception_with_limit(const ov_print_t *print, ov_obj_t exc, ov_int_t limit) {
    // With the C stack's guard word overwritten only the last line is
    // printed: the chain and the traceback need more stack.
    if (ov_obj_is_exception_instance(exc) && stack_ok()) {
        const ov_obj_exception_t *e = ov_obj_exception_get_native(exc);
        ov_obj_exception_t *inner = nullptr;
        ov_rom_error_text_t join = nullptr;
        // The context is preferred unless suppressed. Assigning __cause__ sets the suppress flag,
        // which is how an explicit cause wins; assigning None as the cause leaves both branches
        // false, so no chain is shown.
        if (!e->suppress_context && e->context != nullptr) {
            inner = e->context;
            join = OV_ERROR_TEXT("During handling of the above exception, another exception occurred:");
        } else if (e->cause != nullptr) {
            inner = e->cause;
            join = OV_ERROR_TEXT("The above exception was the direct cause of the following exception:");
        }
        // A link may hold a class (as given after `from`): only instances print.
        if (inner != nullptr && ov_obj_is_exception_instance(ov_obj_from_ptr(inner))) {
            ov_obj_exception_t *inner_native = ov_obj_exception_get_native(ov_obj_from_ptr(inner));
            // The mark stops a chain that loops back to an exception being printed.
            if (!inner_native->marked) {
                inner_native->marked = true;
                // The mark must come off again once the inner exception is printed; left set, it
                // would hide that exception from later chains.
                ov_with_cleanup(exception_unmark, inner_native, [&] {
                    // The inner exception goes first, together with its own chain, so the output
                    // runs from the oldest exception to the newest. The same limit applies to each
                    // of them.
                    ov_obj_print_exception_with_limit(print, ov_obj_from_ptr(inner), limit);
                });
                ov_printf(print, "\n%S\n\n", join);
            }
        }

        size_t n;
        size_t *values;
        ov_obj_exception_get_traceback(exc, &n, &values);
        if (n != 0) {
            assert(n % 3 == 0);
            ov_int_t entries = ov_int_t(n / 3);
            // Triples are innermost first; print outermost first unless a
            // negative limit asks for the innermost ones.
            ov_int_t first = entries - 1;
            ov_int_t last = 0;
            ov_int_t step = -1;
            // With 5 entries, limit 2 prints indexes 4 and 3, the two outermost, and limit -2
            // prints 0 and 1, the two innermost. A limit beyond the number of entries prints them
            // all.
            if (limit > 0 && limit < entries) {
                last = entries - limit;
            } else if (limit < 0) {
                first = 0;
                last = (-limit < entries ? -limit : entries) - 1;
                step = 1;
            }
            ov_printf(print, "%S", OV_ERROR_TEXT("Traceback (most recent call last):\r\n"));
            // The end test sits at the bottom because last is itself printed and the step may go
            // either way; n != 0 guarantees a first entry.
            for (ov_int_t i = first;; i += step) {
                const size_t *entry = values + 3 * i;
                ov_cprintf(print, OV_ERROR_TEXT("  File \"%q\", line %d"), entry[0], int(entry[1]));
                // A block name of 0 means none was recorded, and the "in" part is left out.
                if (entry[2] != 0) {
                    ov_cprintf(print, OV_ERROR_TEXT(", in %q\r\n"), entry[2]);
                } else {
                    ov_print_str(print, "\n");
                }
                if (i == last) {
                    break;
                }
            }
        }
    }
    // Outside the condition on purpose of the flow: an object that is not an exception instance
    // also gets this one line.
    ov_obj_print_helper(print, exc, PRINT_EXC);
    ov_print_str(print, "\n");
}

// ---- attributes ---------------------------------------------------------------

static ov_obj_t exception_arg(const ov_obj_exception_t *e, size_t i) {
    return i < e->args->len ? e->args->items[i] : ov_const_none;
}

static ov_obj_t exception_link(const ov_obj_exception_t *e) {
    return e != nullptr ? ov_obj_from_ptr(e) : ov_const_none;
}

// One entry point for load, store and delete. A sentinel in dest[0] with a value in dest[1] is a
// store, with null a delete. A handled store sets dest[0] to null; leaving dest untouched tells
// the caller the attribute was not handled.
void ov_obj_exception_attr(ov_obj_t self, qstr attr, ov_obj_t *dest) {
    ov_obj_exception_t *e = ov_obj_exception_get_native(self);
    if (dest[0] == OV_OBJ_SENTINEL) {
        ov_obj_t value = dest[1];
        if (value == OV_OBJ_NULL) {
            return;  // deleting is refused
        }
        if (attr == OV_QSTR___suppress_context__) {
            e->suppress_context = ov_obj_is_true(value);
        } else if (attr == OV_QSTR___traceback__) {
            if (value == ov_const_none) {
                e->traceback = empty_traceback();
            } else if (ov_obj_is_type(value, &ov_type_traceback)) {
                // The record is shared, not copied: entries added later to this exception also
                // appear for others that hold the same traceback.
                e->traceback = ov_obj_to_ptr<ov_obj_traceback_t>(value);
            } else {
                ov_raise_TypeError_varg(OV_ERROR_TEXT("%q must be of type %q or %q, not %q"),
                                        qstr(OV_QSTR___traceback__), qstr(OV_QSTR_traceback), qstr(OV_QSTR_None),
                                        ov_obj_get_type_qstr(value));
            }
        } else if (attr == OV_QSTR___cause__ || attr == OV_QSTR___context__) {
            ov_obj_exception_t *link = nullptr;
            if (value != ov_const_none) {
                // An exception class (as after `raise ... from`) is kept too;
                // only instances are ever printed.
                if (!ov_obj_is_exception_instance(value) && !ov_obj_is_exception_type(value)) {
                    ov_raise_TypeError_varg(OV_ERROR_TEXT("%q must be of type %q or %q, not %q"), attr,
                                            qstr(OV_QSTR_BaseException), qstr(OV_QSTR_None),
                                            ov_obj_get_type_qstr(value));
                }
                // The cast only stores a reference. The object may be a user subclass instance or
                // a class, so its fields must not be read through this pointer before a check and
                // ov_obj_exception_get_native, as the printing code does.
                link = ov_obj_to_ptr<ov_obj_exception_t>(value);
            }
            if (attr == OV_QSTR___cause__) {
                e->cause = link;
                // Set for None as well, so that clearing the cause also hides the context.
                e->suppress_context = true;
            } else {
                e->context = link;
            }
        } else {
            return;
        }
        dest[0] = OV_OBJ_NULL;
        return;
    }

    const ov_obj_type_t *type = ov_obj_get_type(self);
    // The error-number attributes also answer for subclasses such as TimeoutError, while value
    // below asks for exactly StopIteration.
    bool is_os_error = ov_obj_is_subclass_fast(ov_obj_from_ptr(type), ov_obj_from_ptr(&ov_type_OSError));
    if (attr == OV_QSTR_args) {
        dest[0] = ov_obj_from_ptr(e->args);
    } else if (attr == OV_QSTR_value && type == &ov_type_StopIteration) {
        dest[0] = exception_arg(e, 0);
    } else if (attr == OV_QSTR_errno && is_os_error) {
        dest[0] = exception_arg(e, 0);
    } else if (attr == OV_QSTR_strerror && is_os_error) {
        // A second argument is taken as the text even if the number is known. With one argument
        // the text is looked up, and an unknown number gives None.
        if (e->args->len >= 2) {
            dest[0] = e->args->items[1];
        } else if (e->args->len == 1) {
            char buf[64];
            const char *text = ov_common_errno_to_str(e->args->items[0], buf, sizeof(buf));
            dest[0] = text != nullptr ? ov_obj_new_str(text, std::strlen(text)) : ov_const_none;
        } else {
            dest[0] = ov_const_none;
        }
    } else if (attr == OV_QSTR_filename && is_os_error) {
        dest[0] = e->args->len >= 3 ? e->args->items[2] : ov_const_none;
    } else if (attr == OV_QSTR_filename2 && is_os_error) {
        // Index 3 is skipped: as in CPython, the second file name is the fifth argument.
        dest[0] = e->args->len >= 5 ? e->args->items[4] : ov_const_none;
    } else if (attr == OV_QSTR___cause__) {
        dest[0] = exception_link(e->cause);
    } else if (attr == OV_QSTR___context__) {
        dest[0] = exception_link(e->context);
    } else if (attr == OV_QSTR___traceback__) {
        // The shared constant is shown as None, matching the store above, which turns None back
        // into the constant.
        dest[0] = e->traceback == &ov_const_empty_traceback_obj ? ov_const_none : ov_obj_from_ptr(e->traceback);
    } else if (attr == OV_QSTR___suppress_context__) {
        dest[0] = ov_obj_new_bool(e->suppress_context);
    }
}
