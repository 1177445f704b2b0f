// py/runtime.cpp: the generic operations on values that the interpreter and
// native code use without knowing the types involved: the runtime state,
// names, calls (with * and ** expansion), attributes, operators with the
// small-int fast paths, iteration, unpacking, resumption, the import entry
// points, the raise helpers and the asynchronous exceptions. Everything
// dispatches through the slots of the type records.
#include "py/runtime.h"

#include <cassert>
#include <cmath>
#include <cstring>
#include <utility>

#include "py/builtin.h"
#include "py/gc.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objgenerator.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/ovhal.h"
#include "py/ovprint.h"
#include "shared-module/atexit/__init__.h"
#include "supervisor/background_callback.h"

// Types and slots of other parts of the core that the generic rules consult.
extern const ov_obj_type_t ov_type_property;
extern const ov_obj_type_t ov_type_staticmethod;
extern const ov_obj_type_t ov_type_classmethod;
// The getiter slot of class instances, which allocates its buffer itself.
ov_obj_t ov_obj_instance_getiter(ov_obj_t self, ov_obj_iter_buf_t *iter_buf);
// The iternext of stream types (lines until readline gives nothing), py/stream.cpp.
ov_obj_t ov_stream_unbuffered_iter(ov_obj_t self);

// ---- raising ------------------------------------------------------------------

void ov_raise_o(ov_obj_t exc) { nlr_raise(ov_obj_to_ptr(exc)); }

// Does not return: control leaves through nlr_raise. A null msg gives an exception built without a
// message, which is how a bare raise of the type is requested.
void ov_raise_msg(const ov_obj_type_t *exc_type, ov_rom_error_text_t msg) {
    if (msg == nullptr) {
        ov_raise_o(ov_obj_new_exception(exc_type));
    }
    ov_raise_o(ov_obj_new_exception_msg(exc_type, msg));
}

// The message is formatted into the exception object before va_end, and the raise comes last.
// Since the raise jumps out of this frame, a va_end placed after it would not be reached.
void ov_raise_msg_varg(const ov_obj_type_t *exc_type, ov_rom_error_text_t fmt, ...) {
    va_list args;
    va_start(args, fmt);
    ov_obj_t exc = ov_obj_new_exception_msg_vlist(exc_type, fmt, args);
    va_end(args);
    ov_raise_o(exc);
}

void ov_raise_msg_vlist(const ov_obj_type_t *exc_type, ov_rom_error_text_t fmt, va_list args) {
    ov_raise_o(ov_obj_new_exception_msg_vlist(exc_type, fmt, args));
}

// The text goes through a "%s" format and is not used as the format itself, so a text such as
// "100% full" comes out unchanged. Null again means an exception with no argument.
void ov_raise_msg_str(const ov_obj_type_t *exc_type, const char *text) {
    if (text == nullptr) {
        ov_raise_o(ov_obj_new_exception(exc_type));
    }
    ov_raise_msg_varg(exc_type, OV_ERROR_TEXT("%s"), text);
}

// Builds the exception with arg as its single argument, so arg may be any value and not just a
// message. The assertion restricts exc_type to types that use the standard exception constructor,
// because the object is built directly and a constructor of the type's own would be bypassed.
void ov_raise_type_arg(const ov_obj_type_t *exc_type, ov_obj_t arg) {
    assert(ov_type_get_make_new(exc_type) == ov_obj_exception_make_new);
    ov_raise_o(ov_obj_new_exception_arg1(exc_type, arg));
}

void ov_raise_ValueError(ov_rom_error_text_t msg) { ov_raise_msg(&ov_type_ValueError, msg); }
void ov_raise_TypeError(ov_rom_error_text_t msg) { ov_raise_msg(&ov_type_TypeError, msg); }
void ov_raise_AttributeError(ov_rom_error_text_t msg) { ov_raise_msg(&ov_type_AttributeError, msg); }
void ov_raise_RuntimeError(ov_rom_error_text_t msg) { ov_raise_msg(&ov_type_RuntimeError, msg); }
void ov_raise_IndexError(ov_rom_error_text_t msg) { ov_raise_msg(&ov_type_IndexError, msg); }
void ov_raise_NotImplementedError(ov_rom_error_text_t msg) { ov_raise_msg(&ov_type_NotImplementedError, msg); }

// Each expansion repeats the body of ov_raise_msg_varg and doesn't call it, since a variadic
// function can't forward its "..." to another one. As there, va_end has to come before the raise.
#define OV_DEFINE_RAISE_VARG(name, exc_type)                                \
    void ov_raise_##name##_varg(ov_rom_error_text_t fmt, ...) {                \
        va_list args;                                                          \
        va_start(args, fmt);                                                   \
        ov_obj_t exc = ov_obj_new_exception_msg_vlist(&exc_type, fmt, args);   \
        va_end(args);                                                          \
        ov_raise_o(exc);                                                       \
    }
OV_DEFINE_RAISE_VARG(ValueError, ov_type_ValueError)
OV_DEFINE_RAISE_VARG(TypeError, ov_type_TypeError)
OV_DEFINE_RAISE_VARG(AttributeError, ov_type_AttributeError)
OV_DEFINE_RAISE_VARG(RuntimeError, ov_type_RuntimeError)
OV_DEFINE_RAISE_VARG(IndexError, ov_type_IndexError)
OV_DEFINE_RAISE_VARG(NotImplementedError, ov_type_NotImplementedError)
OV_DEFINE_RAISE_VARG(OverflowError, ov_type_OverflowError)
#undef OV_DEFINE_RAISE_VARG

void ov_raise_OSError(int errno_) { ov_raise_type_arg(&ov_type_OSError, ov_obj_new_small_int(errno_)); }

// The exception carries two arguments, the number first and the text second, so code that reads
// the error number from the first argument works for this form and for ov_raise_OSError alike.
void ov_raise_OSError_errno_str(int errno_, ov_obj_t text) {
    ov_obj_t args[2] = {ov_obj_new_small_int(errno_), text};
    ov_raise_o(ov_obj_new_exception_args(&ov_type_OSError, 2, args));
}

// OV_OBJ_NULL means that there is no value at all, which differs from passing None: null gives an
// exception with no arguments, while None becomes its one argument.
void ov_raise_StopIteration(ov_obj_t arg) {
    if (arg == OV_OBJ_NULL) {
        ov_raise_o(ov_obj_new_exception(&ov_type_StopIteration));
    }
    ov_raise_type_arg(&ov_type_StopIteration, arg);
}

void ov_raise_ZeroDivisionError() { ov_raise_msg(&ov_type_ZeroDivisionError, OV_ERROR_TEXT("division by zero")); }

void ov_raise_TypeError_int_conversion(ov_obj_t o) {
    ov_raise_TypeError_varg(OV_ERROR_TEXT("can't convert %s to int"), ov_obj_get_type_str(o));
}

void ov_raise_recursion_depth() { ov_raise_RuntimeError(OV_ERROR_TEXT("maximum recursion depth exceeded")); }

// ---- lifecycle ----------------------------------------------------------------

void ov_init() {
    // The interned strings are reset before anything else because the steps below already build
    // qstr objects and store them as dictionary keys.
    qstr_reset();
    // An exception left pending by an earlier run would point into that run's heap, so the slot is
    // emptied before any code can poll it.
    OV_STATE_THREAD(ov_pending_exception) = OV_OBJ_NULL;
    ov_init_emergency_exceptions();
    OV_STATE_VM(ov_optimise_value) = 0;

    ov_obj_dict_init(&OV_STATE_VM(ov_loaded_modules_dict), 3);
    ov_obj_dict_t *main_dict = &OV_STATE_VM(dict_main);
    ov_obj_dict_init(main_dict, 1);
    // The main module's namespace starts with the one entry __name__ = "__main__", which is what
    // scripts compare against.
    ov_obj_dict_store(ov_obj_from_ptr(main_dict), ov_obj_new_qstr(OV_QSTR___name__), ov_obj_new_qstr(OV_QSTR___main__));
    // Globals and locals are the same dictionary at module level. ov_load_name compares these two
    // pointers to tell module code from a class body or other separate local scope, so both must
    // be set together.
    OV_STATE_THREAD(dict_globals) = main_dict;
    OV_STATE_THREAD(dict_locals) = main_dict;
    OV_STATE_VM(ov_module_builtins_override_dict) = nullptr;
    OV_STATE_VM(asyncio_loop_globals) = nullptr;

    // The empty string stands for the current directory; the supervisor adds
    // the drive's paths after this.
    ov_obj_t path = ov_obj_new_list(0, nullptr);
    // sys.path starts as a list with one entry. The list has to exist before it is stored in the
    // VM state on the next line, where later code finds it to append to.
    ov_obj_list_append(path, ov_obj_new_qstr(OV_QSTR_));
    OV_STATE_VM(sys_mutable)[OV_SYS_MUTABLE_PATH] = path;
    ov_obj_list_init(&OV_STATE_VM(ov_sys_argv_obj), 0);
    // Exit callbacks of an earlier interpreter lived in its heap.
    atexit_forget();
}

// Everything the runtime holds lives in the heap and the VM state, which are
// abandoned together at the end of a run.
void ov_deinit() {}

// ---- names --------------------------------------------------------------------

static ov_map_elem_t *dict_lookup(ov_obj_dict_t *dict, qstr q) {
    // A lookup that doesn't insert: it returns the entry itself, or null when the name is absent.
    // A null result is therefore distinct from a name bound to None, whose entry exists.
    return ov_map_lookup(&dict->map, ov_obj_new_qstr(q), OV_MAP_LOOKUP);
}

// Name lookup runs through up to four tables: locals, globals, the builtins overrides, then the
// built-in table. The locals step is skipped when locals and globals are one dictionary, which
// saves module-level code a second identical search on a miss.
ov_obj_t ov_load_name(qstr q) {
    ov_obj_dict_t *locals = OV_STATE_THREAD(dict_locals);
    if (locals != OV_STATE_THREAD(dict_globals)) {
        ov_map_elem_t *elem = dict_lookup(locals, q);
        if (elem != nullptr) {
            return elem->value;
        }
    }
    return ov_load_global(q);
}

// The first table that holds the name wins, so a global hides an override and an override hides
// the built-in. The override dictionary is null until one is created, hence the test before it is
// searched.
ov_obj_t ov_load_global(qstr q) {
    ov_map_elem_t *elem = dict_lookup(OV_STATE_THREAD(dict_globals), q);
    if (elem == nullptr && OV_STATE_VM(ov_module_builtins_override_dict) != nullptr) {
        elem = dict_lookup(OV_STATE_VM(ov_module_builtins_override_dict), q);
    }
    if (elem == nullptr) {
        // The table is read-only; a plain lookup never writes to it.
        elem = dict_lookup(const_cast<ov_obj_dict_t *>(&ov_module_builtins_globals), q);
    }
    if (elem == nullptr) {
        ov_raise_msg_varg(&ov_type_NameError, OV_ERROR_TEXT("name '%q' isn't defined"), q);
    }
    return elem->value;
}

void ov_store_name(qstr q, ov_obj_t obj) {
    ov_obj_dict_store(ov_obj_from_ptr(OV_STATE_THREAD(dict_locals)), ov_obj_new_qstr(q), obj);
}

void ov_store_global(qstr q, ov_obj_t obj) {
    ov_obj_dict_store(ov_obj_from_ptr(OV_STATE_THREAD(dict_globals)), ov_obj_new_qstr(q), obj);
}

void ov_delete_name(qstr q) { ov_obj_dict_delete(ov_obj_from_ptr(OV_STATE_THREAD(dict_locals)), ov_obj_new_qstr(q)); }

void ov_delete_global(qstr q) {
    ov_obj_dict_delete(ov_obj_from_ptr(OV_STATE_THREAD(dict_globals)), ov_obj_new_qstr(q));
}

// Looks for __build_class__ in the overrides and then takes the built-in object directly. Locals
// and globals are not consulted, so a user variable of that name has no effect on class
// statements.
ov_obj_t ov_load_build_class() {
    ov_obj_dict_t *override = OV_STATE_VM(ov_module_builtins_override_dict);
    if (override != nullptr) {
        ov_map_elem_t *elem = dict_lookup(override, OV_QSTR___build_class__);
        if (elem != nullptr) {
            return elem->value;
        }
    }
    return ov_obj_from_ptr(&ov_builtin___build_class___obj);
}

// Copies the module's public names into the current locals through ov_store_name. The leading
// underscore alone decides what is left out: "_x" and "__name__" are skipped, "x" is copied. The
// values are shared with the module, but later rebinding in either namespace does not show in the
// other.
void ov_import_all(ov_obj_t module) {
    const ov_map_t *map = &ov_obj_to_ptr<ov_obj_module_t>(module)->globals->map;
    // The loop runs over the allocated slots and not over the number of entries, because filled
    // slots need not be adjacent. Unfilled ones must be skipped before their key is read.
    for (size_t i = 0; i < map->alloc; ++i) {
        if (!ov_map_slot_is_filled(map, i)) {
            continue;
        }
        qstr name = ov_obj_qstr_value(map->table[i].key);
        // The key is read as a qstr without a check, so module globals must have interned names as
        // keys.
        if (qstr_str(name)[0] != '_') {
            ov_store_name(name, map->table[i].value);
        }
    }
}

// ---- calls --------------------------------------------------------------------

ov_obj_t ov_call_function_n_kw(ov_obj_t fun, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    ov_call_fun_t call = ov_type_get_call(ov_obj_get_type(fun));
    if (call == nullptr) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("'%q' object isn't callable"), ov_obj_get_type_qstr(fun));
    }
    return call(fun, n_args, n_kw, args);
}

ov_obj_t ov_call_function_0(ov_obj_t fun) { return ov_call_function_n_kw(fun, 0, 0, nullptr); }

ov_obj_t ov_call_function_1(ov_obj_t fun, ov_obj_t arg) { return ov_call_function_n_kw(fun, 1, 0, &arg); }

ov_obj_t ov_call_function_2(ov_obj_t fun, ov_obj_t arg1, ov_obj_t arg2) {
    ov_obj_t args[2] = {arg1, arg2};
    return ov_call_function_n_kw(fun, 2, 0, args);
}

// Takes the block that ov_load_method fills: args[0] is the function, args[1] is self or null, and
// the arguments start at args[2]. With a self, the argument list begins one word earlier and is
// one longer, so self becomes the first argument without copying. For two arguments and a self,
// the callee sees args + 1 with a count of 3; without one, args + 2 with a count of 2.
ov_obj_t ov_call_method_n_kw(size_t n_args, size_t n_kw, const ov_obj_t *args) {
    size_t adjust = args[1] == OV_OBJ_NULL ? 0 : 1;
    return ov_call_function_n_kw(args[0], n_args + adjust, n_kw, args + 2 - adjust);
}

// For callers that can't let an exception pass through them. An exception is printed to the
// platform output and swallowed, and the caller sees OV_OBJ_NULL. A function that returns None
// gives the None object, so the two outcomes stay distinguishable.
ov_obj_t ov_call_function_1_protected(ov_obj_t fun, ov_obj_t arg) {
    ov_obj_t result = OV_OBJ_NULL;
    nlr_try([&] { result = ov_call_function_1(fun, arg); },
            [&](void *exc) {
                result = OV_OBJ_NULL;
                ov_obj_print_exception(&ov_plat_print, ov_obj_from_ptr(exc));
            });
    return result;
}

// The interned form of a text: qstrs as they are, str and bytes interned,
// anything else refused with the text-conversion error.
static qstr intern_text(ov_obj_t o) {
    // A qstr is returned at once, so the common case of identifier keys costs no hashing or table
    // search here.
    if (ov_obj_is_qstr(o)) {
        return ov_obj_qstr_value(o);
    }
    size_t len;
    const char *data = reinterpret_cast<const char *>(ov_obj_str_get_data(o, &len));
    return qstr_from_strn(data, len);
}

namespace {

// The expanded argument block, on the Python frame stack. It is always the
// newest block there (whatever the iterators and mappings allocate is freed
// before they return), so growing it is a free and a larger allocation at the
// same address, which keeps the contents.
struct star_args_t {
    ov_obj_t *items;
    size_t alloc;
    size_t len;

    // Makes room for extra more words after len. Doubling needs alloc to be at least 1, or the
    // loop would not end; the caller guarantees this by starting its size at 1. With alloc = 4,
    // len = 3 and extra = 6, need is 9 and the block grows to 16.
    void reserve(size_t extra) {
        size_t need = len + extra;
        if (need <= alloc) {
            return;
        }
        size_t new_alloc = alloc;
        while (new_alloc < need) {
            new_alloc *= 2;
        }
        // The free must come first: the new block then starts where the old one did, with its
        // contents in place. Allocating first would put the new block after the old one, and
        // nothing copies the items over.
        ov_pystack_free(items);
        items = static_cast<ov_obj_t *>(ov_pystack_alloc(new_alloc * sizeof(ov_obj_t)));
        alloc = new_alloc;
    }
    // Does no bounds check, so a reserve that covers the push has to come before it.
    void push(ov_obj_t o) { items[len++] = o; }
};

}  // namespace

// Builds one flat argument block from a call that contains * or ** arguments, then makes an
// ordinary call. args holds the function, self when have_self is set, the positional entries, the
// keyword pairs and finally a small int whose bit i marks positional entry i as starred. A pair
// with a null key stands for a ** argument, with the mapping as its value.
ov_obj_t ov_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const ov_obj_t *args) {
    ov_obj_t fun = *args++;
    ov_obj_t self = OV_OBJ_NULL;
    if (have_self) {
        self = *args++;
    }
    // Both counts are packed in one word, eight bits each. For example, 0x0203 means 3 positional
    // entries and 2 keyword pairs.
    size_t n_args = n_args_n_kw & 0xff;
    size_t n_kw = (n_args_n_kw >> 8) & 0xff;
    const ov_obj_t *kw_args = args + n_args;
    // The mask sits just after the last keyword pair. For f(a, *b, c) it is binary 010, so only
    // entry 1 is expanded. It has 32 bits, and is_star answers false beyond them, which also keeps
    // the shift count in range.
    uint32_t star_mask = uint32_t(ov_obj_get_int_truncated(kw_args[2 * n_kw]));
    auto is_star = [star_mask](size_t i) { return i < 32 && ((star_mask >> i) & 1) != 0; };

    // Size hints from whatever tells its length, so that most calls need no growth.
    ov_int_t pos_hint = 0;
    // The starred entry already counts once in n_args, so its length adds len - 1. For f(x, *t)
    // with a three-element t, n_args is 2, the hint is 2 and four slots are planned. An empty t
    // gives -1, which is why the hint is signed. An object without a known length adds nothing.
    for (size_t i = 0; i < n_args; ++i) {
        if (is_star(i)) {
            ov_obj_t len = ov_obj_len_maybe(args[i]);
            if (ov_obj_is_small_int(len)) {
                pos_hint += ov_obj_small_int_value(len) - 1;
            }
        }
    }
    ov_int_t kw_hint = 0;
    for (size_t i = 0; i < n_kw; ++i) {
        ov_obj_t value = kw_args[2 * i + 1];
        // A ** dictionary also counts as one pair already, so it adds used - 1 pairs. Other
        // mappings add nothing and rely on the block growing later.
        if (kw_args[2 * i] == OV_OBJ_NULL && ov_obj_is_exact_type(value, &ov_type_dict)) {
            kw_hint += ov_int_t(ov_obj_to_ptr<ov_obj_dict_t>(value)->map.used) - 1;
        }
    }
    ov_int_t n_pos_slots = ov_int_t(n_args) + pos_hint;
    ov_int_t n_kw_slots = 2 * (ov_int_t(n_kw) + kw_hint);
    star_args_t out;
    // The leading 1 is room for self and also keeps alloc above zero, which reserve depends on.
    // Negative totals are cut to zero before the conversion to size_t, where they would turn into
    // huge values.
    out.alloc = 1 + size_t(n_pos_slots > 0 ? n_pos_slots : 0) + size_t(n_kw_slots > 0 ? n_kw_slots : 0);
    out.len = 0;
    out.items = static_cast<ov_obj_t *>(ov_pystack_alloc(out.alloc * sizeof(ov_obj_t)));

    if (self != OV_OBJ_NULL) {
        out.push(self);
    }
    for (size_t i = 0; i < n_args; ++i) {
        ov_obj_t arg = args[i];
        if (!is_star(i)) {
            out.reserve(1);
            out.push(arg);
        } else if (ov_obj_is_exact_type(arg, &ov_type_tuple) || ov_obj_is_exact_type(arg, &ov_type_list)) {
            size_t len;
            ov_obj_t *items;
            ov_obj_get_array(arg, &len, &items);
            // Reserves the sequence and one slot for each positional entry still to come in a
            // single step, so the inner loop can push without checking.
            out.reserve(len + (n_args - i - 1));
            for (size_t k = 0; k < len; ++k) {
                out.push(items[k]);
            }
        } else {
            // The iterator lives in this stack buffer and is not used after the loop. Its length
            // isn't known beforehand, so each item needs its own reserve.
            ov_obj_iter_buf_t iter_buf;
            ov_obj_t iter = ov_getiter(arg, &iter_buf);
            ov_obj_t item;
            while ((item = ov_iternext(iter)) != OV_OBJ_STOP_ITERATION) {
                // Keep room for the entries still to come.
                out.reserve(1 + (n_args - i - 1));
                out.push(item);
            }
        }
    }
    // From here on, what is pushed are keyword pairs. The boundary is recorded because the keyword
    // count is later worked out from the words added after it.
    size_t n_pos = out.len;

    // Room for the keyword pairs is taken in one step from the estimate. The reserve calls in the
    // loop still matter, since a mapping that isn't a plain dictionary may supply more pairs than
    // were counted.
    out.reserve(size_t(n_kw_slots > 0 ? n_kw_slots : 0));
    for (size_t i = 0; i < n_kw; ++i) {
        ov_obj_t key = kw_args[2 * i];
        ov_obj_t value = kw_args[2 * i + 1];
        if (key != OV_OBJ_NULL) {
            out.reserve(2);
            out.push(key);
            out.push(value);
        } else if (ov_obj_is_exact_type(value, &ov_type_dict)) {
            const ov_map_t *map = &ov_obj_to_ptr<ov_obj_dict_t>(value)->map;
            for (size_t k = 0; k < map->alloc; ++k) {
                if (ov_map_slot_is_filled(map, k)) {
                    out.reserve(2);
                    // Keyword names must be qstrs for the callee, but dictionary keys may be
                    // ordinary strings, so each key is interned. A key that isn't text raises
                    // here, before the function is called.
                    out.push(ov_obj_new_qstr(intern_text(map->table[k].key)));
                    out.push(map->table[k].value);
                }
            }
        } else {
            // Any other mapping: its keys(), then m[key] for each.
            ov_obj_t dest[3];
            ov_load_method(value, OV_QSTR_keys, dest);
            // dest is used twice: first for the keys method, and once that has been called, for
            // __getitem__. The bound pair in dest[0] and dest[1] then stays put through the loop
            // while dest[2] changes with each key.
            ov_obj_t keys = ov_call_method_n_kw(0, 0, dest);
            ov_load_method(value, OV_QSTR___getitem__, dest);
            ov_obj_iter_buf_t iter_buf;
            ov_obj_t iter = ov_getiter(keys, &iter_buf);
            ov_obj_t k;
            while ((k = ov_iternext(iter)) != OV_OBJ_STOP_ITERATION) {
                // The key is interned before the lookup, so a key that isn't text is refused
                // before m[key] runs. The lookup itself gets the original key k and not the
                // interned name.
                ov_obj_t name = ov_obj_new_qstr(intern_text(k));
                dest[2] = k;
                ov_obj_t v = ov_call_method_n_kw(1, 0, dest);
                out.reserve(2);
                out.push(name);
                out.push(v);
            }
        }
    }

    // Two words make one pair, hence the division. If 7 words were pushed and the first 3 are
    // positional, the call gets n_pos = 3 and 2 keyword pairs.
    ov_obj_t result = ov_call_function_n_kw(fun, n_pos, (out.len - n_pos) / 2, out.items);
    ov_pystack_free(out.items);
    return result;
}

// ---- the checked-function wrapper -----------------------------------------------

static ov_obj_t checked_fun_call(ov_obj_t self_in, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    const ov_obj_checked_fun_t *self = ov_obj_to_ptr<const ov_obj_checked_fun_t>(self_in);
    if (n_args > 0) {
        const ov_obj_type_t *arg0_type = ov_obj_get_type(args[0]);
        if (arg0_type != self->type) {
            ov_raise_TypeError_varg(OV_ERROR_TEXT("%q must be of type %q, not %q"), qstr(OV_QSTR_self),
                                    qstr(self->type->name), qstr(arg0_type->name));
        }
    }
    return ov_call_function_n_kw(self->fun, n_args, n_kw, args);
}

OV_DEFINE_CONST_OBJ_TYPE(ov_type_checked_fun, OV_QSTR_checked_fun, OV_TYPE_FLAG_NONE, ov_slot_call(checked_fun_call));

// Pairs a built-in function with the type it was fetched from. ov_convert_member_lookup makes a
// new one on each such fetch, so two fetches of the same function give different objects.
static ov_obj_t new_checked_fun(const ov_obj_type_t *type, ov_obj_t fun) {
    ov_obj_checked_fun_t *o = ov_obj_malloc(ov_obj_checked_fun_t, &ov_type_checked_fun);
    o->type = type;
    o->fun = fun;
    return ov_obj_from_ptr(o);
}

// ---- attributes ---------------------------------------------------------------

static bool is_member_of_type(ov_obj_t member, const ov_obj_type_t *type) {
    return type != nullptr && ov_obj_is_type(member, type);
}

// Turns a raw class member into what an attribute access yields. dest[0] gets the function or
// value and dest[1] the object to bind, if there is one. Several branches leave dest[1] alone, so
// the caller must set both words to null beforehand. self is null when the member is looked up on
// the class and not on an instance.
void ov_convert_member_lookup(ov_obj_t self, const ov_obj_type_t *type, ov_obj_t member, ov_obj_t *dest) {
    const ov_obj_type_t *member_type = ov_obj_get_type(member);
    if (member_type->flags & OV_TYPE_FLAG_BINDS_SELF) {
        if (member_type->flags & OV_TYPE_FLAG_BUILTIN_FUN) {
            if (ov_obj_is_instance_type(type)) {
                // A built-in function stored in a user class acts as static.
                dest[0] = member;
                return;
            }
            if (self == OV_OBJ_NULL && type != &ov_type_object) {
                // Fetched from its native class: check self when called.
                dest[0] = new_checked_fun(type, member);
                return;
            }
        }
        // The normal method case. With a null self, dest[1] stays null too, and the function comes
        // out as a plain function that expects its self as an explicit argument.
        dest[0] = member;
        dest[1] = self;
    } else if (is_member_of_type(member, &ov_type_staticmethod)) {
        dest[0] = ov_obj_to_ptr<ov_obj_static_class_method_t>(member)->fun;
    } else if (is_member_of_type(member, &ov_type_classmethod)) {
        dest[0] = ov_obj_to_ptr<ov_obj_static_class_method_t>(member)->fun;
        // A class method is bound to a class in all three cases: to the type searched when there
        // is no self, to self when self is already a class, and otherwise to the type of the
        // instance. The last is the instance's own type, which may differ from the type that holds
        // the member.
        if (self == OV_OBJ_NULL) {
            dest[1] = ov_obj_from_ptr(type);
        } else if (ov_obj_is_type(self, &ov_type_type)) {
            dest[1] = self;
        } else {
            dest[1] = ov_obj_from_ptr(ov_obj_get_type(self));
        }
    } else if (is_member_of_type(member, &ov_type_property) && !ov_obj_is_instance_type(type) &&
               self != OV_OBJ_NULL) {
        // proxy holds the getter, setter and deleter in that order, with None for a missing one.
        // The getter runs during the lookup, so dest[0] receives the computed value with nothing
        // bound to it, and the lookup can raise whatever the getter raises.
        ov_obj_t getter = ov_obj_to_ptr<ov_obj_property_t>(member)->proxy[0];
        if (getter == ov_const_none) {
            ov_raise_AttributeError(OV_ERROR_TEXT("unreadable attribute"));
        }
        dest[0] = ov_call_function_1(getter, self);
    } else {
        dest[0] = member;
    }
}

// Finds an attribute without raising when it is absent: dest[0] is then null. Otherwise dest is
// ready for ov_call_method_n_kw. The order is __class__, __next__ of native iterators, the type's
// attr slot, and last its locals dictionary. An attr slot or a getter can still raise.
void ov_load_method_maybe(ov_obj_t obj, qstr attr, ov_obj_t *dest) {
    dest[0] = OV_OBJ_NULL;
    dest[1] = OV_OBJ_NULL;
    const ov_obj_type_t *type = ov_obj_get_type(obj);
    if (attr == OV_QSTR___class__) {
        dest[0] = ov_obj_from_ptr(type);
        return;
    }
    if (attr == OV_QSTR___next__ && (type->flags & OV_TYPE_FLAG_ITER_MASK) != 0) {
        // Native iterators answer __next__ with the built-in next().
        dest[0] = ov_obj_from_ptr(&ov_builtin_next_obj);
        dest[1] = obj;
        return;
    }
    ov_attr_fun_t attr_fn = ov_type_get_attr(type);
    if (attr_fn != nullptr) {
        attr_fn(obj, attr, dest);
        // An attr slot normally has the last word, even when it found nothing. By putting
        // OV_OBJ_SENTINEL in dest[1] it asks for the locals dictionary to be searched as well. The
        // mark must be cleared before that, as it would otherwise be taken for a bound self.
        if (dest[1] != OV_OBJ_SENTINEL) {
            return;
        }
        dest[1] = OV_OBJ_NULL;
    }
    ov_obj_dict_t *locals = ov_type_get_locals_dict(type);
    if (locals == nullptr) {
        return;
    }
    assert(ov_obj_is_exact_type(ov_obj_from_ptr(locals), &ov_type_dict));
    ov_map_elem_t *elem = dict_lookup(locals, attr);
    if (elem == nullptr) {
        return;
    }
    ov_obj_t member = elem->value;
    if (is_member_of_type(member, &ov_type_property) && (type->flags & OV_TYPE_FLAG_HAS_SPECIAL_ACCESSORS) == 0) {
        // Properties are only served by types that announce accessors.
        return;
    }
    ov_convert_member_lookup(obj, type, member, dest);
}

void ov_load_method(ov_obj_t obj, qstr attr, ov_obj_t *dest) {
    ov_load_method_maybe(obj, attr, dest);
    if (dest[0] != OV_OBJ_NULL) {
        return;
    }
    if (ov_obj_is_type(obj, &ov_type_type)) {
        ov_raise_AttributeError_varg(OV_ERROR_TEXT("type object '%q' has no attribute '%q'"),
                                     qstr(ov_obj_to_ptr<const ov_obj_type_t>(obj)->name), attr);
    }
    ov_raise_AttributeError_varg(OV_ERROR_TEXT("'%s' object has no attribute '%q'"), ov_obj_get_type_str(obj), attr);
}

// Unlike ov_load_method, which hands back the pair so that a call needs no allocation, this
// returns one value and must therefore create a bound method object when there is a self.
ov_obj_t ov_load_attr(ov_obj_t obj, qstr attr) {
    ov_obj_t dest[2];
    ov_load_method(obj, attr, dest);
    if (dest[1] != OV_OBJ_NULL) {
        return ov_obj_new_bound_meth(dest[0], dest[1]);
    }
    return dest[0];
}

// With catch_all_exc false, an AttributeError raised during the lookup counts as "not found" and
// other exceptions are passed on; with it true, all of them count as "not found". dest is reset in
// the handler because the lookup may have written part of it before raising.
void ov_load_method_protected(ov_obj_t obj, qstr attr, ov_obj_t *dest, bool catch_all_exc) {
    nlr_try([&] { ov_load_method_maybe(obj, attr, dest); },
            [&](void *exc) {
                if (!catch_all_exc && !ov_obj_exception_match(ov_obj_from_ptr(exc), &ov_type_AttributeError)) {
                    nlr_jump(exc);
                }
                dest[0] = OV_OBJ_NULL;
                dest[1] = OV_OBJ_NULL;
            });
}

// Stores an attribute, or deletes it when value is OV_OBJ_NULL. The type's attr slot is asked
// first; if it doesn't take the request, a property in the type's locals dictionary may. If
// neither does, AttributeError is raised, for deletes as well as stores.
void ov_store_attr(ov_obj_t obj, qstr attr, ov_obj_t value) {
    const ov_obj_type_t *type = ov_obj_get_type(obj);
    ov_attr_fun_t attr_fn = ov_type_get_attr(type);
    if (attr_fn != nullptr) {
        // The same slot serves loads and stores. A load passes null in dest[0], a store passes
        // OV_OBJ_SENTINEL there with the value in dest[1]. The slot reports success by setting
        // dest[0] to null; a sentinel left in place means it did not handle the store.
        ov_obj_t dest[2] = {OV_OBJ_SENTINEL, value};
        attr_fn(obj, attr, dest);
        if (dest[0] == OV_OBJ_NULL) {
            return;
        }
    }
    ov_obj_dict_t *locals = ov_type_get_locals_dict(type);
    if (locals != nullptr && obj != OV_OBJ_NULL) {
        assert(ov_obj_is_exact_type(ov_obj_from_ptr(locals), &ov_type_dict));
        ov_map_elem_t *elem = dict_lookup(locals, attr);
        if (elem != nullptr && is_member_of_type(elem->value, &ov_type_property)) {
            const ov_obj_t *proxy = ov_obj_to_ptr<ov_obj_property_t>(elem->value)->proxy;
            // A delete uses proxy[2] and a store proxy[1]. If the one needed is None, control
            // falls through to the error below, which makes a property without a setter read-only.
            if (value == OV_OBJ_NULL) {
                if (proxy[2] != ov_const_none) {
                    ov_call_function_1(proxy[2], obj);
                    return;
                }
            } else if (proxy[1] != ov_const_none) {
                ov_call_function_2(proxy[1], obj, value);
                return;
            }
        }
    }
    ov_raise_AttributeError_varg(OV_ERROR_TEXT("can't set attribute '%q'"), attr);
}

// ---- operators ----------------------------------------------------------------

// The special-method names of the operators, for the error messages: one byte
// each, which is why every name must lie in the static pool.
#define OV_UNOP(name, q) static_assert((q) < 256, "the unary method names are in the static pool");
#include "py/unary_op.def"
#undef OV_UNOP
// The tables below narrow each name to one byte, and a qstr of 256 or more would silently be cut
// to a different name. These assertions turn that into a build failure.
#define OV_BINOP(name, q) static_assert((q) < 256, "the binary method names are in the static pool");
#include "py/binary_op.def"
#undef OV_BINOP

static constinit const uint8_t unary_op_method_name[] = {
#define OV_UNOP(name, q) uint8_t(q),
#include "py/unary_op.def"
#undef OV_UNOP
};
static_assert(sizeof(unary_op_method_name) == OV_UNARY_OP_NUM);

static constinit const uint8_t binary_op_method_name[] = {
#define OV_BINOP(name, q) uint8_t(q),
#include "py/binary_op.def"
#undef OV_BINOP
};
// The table is indexed by operator number, so its length must match the enumeration up to and
// including OV_BINARY_OP_IS_NOT. An operator added in one place alone stops the build here.
static_assert(sizeof(binary_op_method_name) == OV_BINARY_OP_IS_NOT + 1);

// Small ints are answered directly, strings have their own hash path, and the rest goes to the
// type's unary_op slot. When the slot is missing or returns null, HASH, BOOL and the MAYBE
// conversions have defaults and other operators raise TypeError.
ov_obj_t ov_unary_op(ov_unary_op_t op, ov_obj_t arg) {
    if (op == OV_UNARY_OP_NOT) {
        return ov_obj_new_bool(!ov_obj_is_true(arg));
    }
    if (ov_obj_is_small_int(arg)) {
        ov_int_t v = ov_obj_small_int_value(arg);
        switch (op) {
            case OV_UNARY_OP_POSITIVE:
            case OV_UNARY_OP_HASH:
            case OV_UNARY_OP_INT_MAYBE:
                return arg;
            case OV_UNARY_OP_BOOL:
                return ov_obj_new_bool(v != 0);
            case OV_UNARY_OP_INVERT:
                // Inverting can't leave the small range, since ~v is -v - 1: the lowest value,
                // -2**30, becomes 2**30 - 1, which is the highest. That is why no promotion is
                // needed here, unlike for negation.
                return ov_obj_new_small_int(~v);
            case OV_UNARY_OP_NEGATIVE:
                // -(-2**30) leaves the small range: ov_obj_new_int promotes it.
                return ov_obj_new_int(-v);
            case OV_UNARY_OP_ABS:
                return v >= 0 ? arg : ov_obj_new_int(-v);
            default:
                assert(!"no other unary operator reaches a small int");
                break;
        }
    }
    if (op == OV_UNARY_OP_HASH) {
        if (ov_obj_is_qstr(arg)) {
            return ov_obj_new_small_int(ov_int_t(qstr_hash(ov_obj_qstr_value(arg))));
        }
        if (ov_obj_is_str_or_bytes(arg)) {
            return ov_obj_new_small_int(ov_int_t(ov_obj_str_get_hash(arg)));
        }
    }
    const ov_obj_type_t *type = ov_obj_get_type(arg);
    ov_unary_op_fun_t unary_op = ov_type_get_unary_op(type);
    if (unary_op != nullptr) {
        ov_obj_t res = unary_op(op, arg);
        if (res != OV_OBJ_NULL) {
            return res;
        }
    }
    switch (op) {
        case OV_UNARY_OP_HASH:
            // Hashing by identity applies to types with no unary_op slot at all. A type that has
            // the slot but returned null for HASH is unhashable, and the break leads to the
            // TypeError.
            if (unary_op == nullptr) {
                // Hashed by identity: the word read as an address.
                return ov_obj_from_word((ov_obj_word(arg) << 1) | 1);
            }
            break;
        case OV_UNARY_OP_BOOL:
            return ov_const_true;
        case OV_UNARY_OP_INT_MAYBE:
        case OV_UNARY_OP_FLOAT_MAYBE:
        case OV_UNARY_OP_COMPLEX_MAYBE:
            // The MAYBE operators ask whether a conversion exists, so a missing one is reported as
            // null and left to the caller instead of raising.
            return OV_OBJ_NULL;
        default:
            break;
    }
    ov_raise_TypeError_varg(OV_ERROR_TEXT("unsupported type for %q: '%s'"), qstr(unary_op_method_name[op]),
                            ov_obj_get_type_str(arg));
}

// A range test, so it relies on the in-place operators being consecutive in the enumeration. The
// offsets 13 and 15 used below rely on the same order: in-place plus 13 is the plain operator, and
// plain plus 15 the reversed one.
static constexpr bool is_inplace_op(unsigned op) {
    return op >= OV_BINARY_OP_INPLACE_OR && op <= OV_BINARY_OP_INPLACE_POWER;
}
static constexpr bool is_plain_arith_op(unsigned op) { return op >= OV_BINARY_OP_OR && op <= OV_BINARY_OP_POWER; }
static constexpr bool is_reverse_op(unsigned op) {
    return op >= OV_BINARY_OP_REVERSE_OR && op <= OV_BINARY_OP_REVERSE_POWER;
}

// x ** y for small ints with y > 0, by squaring; false when a product leaves
// the machine word (the caller then redoes it with big integers).
static bool small_int_power(ov_int_t base, ov_int_t exp, ov_int_t *result) {
    int64_t r = 1;
    int64_t b = base;
    for (;;) {
        if (exp & 1) {
            r *= b;
            if (r != int32_t(r)) {
                return false;
            }
        }
        // Leaving before the next squaring matters for the result: 50000 ** 1 fits, but squaring
        // the base once more would give 2500000000 and wrongly report an overflow.
        if (exp == 1) {
            break;
        }
        exp >>= 1;
        b *= b;
        if (b != int32_t(b)) {
            return false;
        }
    }
    *result = ov_int_t(r);
    return true;
}

// Is `exc` (an instance or a class) matched by `spec` (a class or a tuple of
// classes)? Null when `spec` is neither.
static ov_obj_t exception_match_op(ov_obj_t exc, ov_obj_t spec) {
    if (ov_obj_is_exception_type(spec)) {
        return ov_obj_new_bool(ov_obj_exception_match(exc, ov_obj_to_ptr<const ov_obj_type_t>(spec)));
    }
    if (ov_obj_is_exact_type(spec, &ov_type_tuple)) {
        const ov_obj_tuple_t *t = ov_obj_to_ptr<const ov_obj_tuple_t>(spec);
        for (size_t i = 0; i < t->len; ++i) {
            if (!ov_obj_is_exception_type(t->items[i])) {
                return OV_OBJ_NULL;
            }
            if (ov_obj_exception_match(exc, ov_obj_to_ptr<const ov_obj_type_t>(t->items[i]))) {
                return ov_const_true;
            }
        }
        return ov_const_false;
    }
    return OV_OBJ_NULL;
}

// Both operands small ints. Null when the operator does not apply; *lhs is
// replaced by a big integer when the result needs the generic path.
static ov_obj_t small_int_binary_op(ov_binary_op_t op, ov_obj_t *lhs, ov_obj_t rhs, bool *use_big) {
    ov_int_t a = ov_obj_small_int_value(*lhs);
    ov_int_t b = ov_obj_small_int_value(rhs);
    // In-place operators are mapped to their plain form, since ints are immutable and a += b has
    // the same result as a + b.
    unsigned plain = is_inplace_op(op) ? unsigned(op) + 13 : unsigned(op);
    switch (plain) {
        case OV_BINARY_OP_OR:
            return ov_obj_new_small_int(a | b);
        case OV_BINARY_OP_XOR:
            return ov_obj_new_small_int(a ^ b);
        case OV_BINARY_OP_AND:
            return ov_obj_new_small_int(a & b);
        case OV_BINARY_OP_LSHIFT:
            if (b < 0) {
                ov_raise_ValueError(OV_ERROR_TEXT("negative shift count"));
            }
            // The limits are shifted right instead of a being shifted left, so the test itself
            // can't overflow. For b = 4 the upper limit is (2**30 - 1) >> 4 = 67108863, and
            // 67108863 << 4 = 1073741808 still fits. The b < 31 test comes first to keep these
            // shifts in range.
            if (b < 31 && a >= (OV_SMALL_INT_MIN >> b) && a <= (OV_SMALL_INT_MAX >> b)) {
                return ov_obj_new_small_int(ov_int_t(uint32_t(a) << b));
            }
            *use_big = true;
            return OV_OBJ_NULL;
        case OV_BINARY_OP_RSHIFT:
            if (b < 0) {
                ov_raise_ValueError(OV_ERROR_TEXT("negative shift count"));
            }
            // Shifting a 32-bit word by 32 or more is undefined, so the count is capped at 31.
            // That already leaves just the sign: 5 >> 100 gives 0 and -5 >> 100 gives -1.
            return ov_obj_new_small_int(a >> (b >= 31 ? 31 : b));
        case OV_BINARY_OP_ADD:
            // Two small ints lie within -2**30 to 2**30 - 1, so their sum or difference fits the
            // 32-bit word even when it is no longer small. ov_obj_new_int then picks the
            // representation.
            return ov_obj_new_int(a + b);
        case OV_BINARY_OP_SUBTRACT:
            return ov_obj_new_int(a - b);
        case OV_BINARY_OP_MULTIPLY: {
            // The product of two small ints can need up to 61 bits, so it is formed in 64. A
            // result that doesn't fit 32 bits goes to the big-integer path; one that does may
            // still be too large for a small int, which ov_obj_new_int handles.
            int64_t p = int64_t(a) * int64_t(b);
            if (p != int32_t(p)) {
                *use_big = true;
                return OV_OBJ_NULL;
            }
            return ov_obj_new_int(ov_int_t(p));
        }
        case OV_BINARY_OP_FLOOR_DIVIDE:
            if (b == 0) {
                ov_raise_ZeroDivisionError();
            }
            // The quotient can leave the small range in one case, -2**30 divided by -1, which is
            // 2**30. The remainder is smaller in size than the divisor, so the modulo case can
            // build a small int directly.
            return ov_obj_new_int(ov_small_int_floor_divide(a, b));
        case OV_BINARY_OP_MODULO:
            if (b == 0) {
                ov_raise_ZeroDivisionError();
            }
            return ov_obj_new_small_int(ov_small_int_modulo(a, b));
        case OV_BINARY_OP_TRUE_DIVIDE:
            if (b == 0) {
                ov_raise_ZeroDivisionError();
            }
            return ov_obj_new_float(float(a) / float(b));
        case OV_BINARY_OP_POWER: {
            // A negative exponent gives a fraction, so the work passes to the float code: 2 ** -1
            // is 0.5. The zero exponent is answered next, which leaves small_int_power the
            // positive exponents it needs; 0 ** 0 gives 1.
            if (b < 0) {
                return ov_obj_float_binary_op(op, float(a), rhs);
            }
            if (b == 0) {
                return ov_obj_new_small_int(1);
            }
            ov_int_t r;
            if (!small_int_power(a, b, &r)) {
                *use_big = true;
                return OV_OBJ_NULL;
            }
            return ov_obj_new_int(r);
        }
        case OV_BINARY_OP_DIVMOD: {
            if (b == 0) {
                ov_raise_ZeroDivisionError();
            }
            ov_obj_t items[2] = {ov_obj_new_int(ov_small_int_floor_divide(a, b)),
                                 ov_obj_new_small_int(ov_small_int_modulo(a, b))};
            return ov_obj_new_tuple(2, items);
        }
        case OV_BINARY_OP_LESS:
            return ov_obj_new_bool(a < b);
        case OV_BINARY_OP_MORE:
            return ov_obj_new_bool(a > b);
        case OV_BINARY_OP_LESS_EQUAL:
            return ov_obj_new_bool(a <= b);
        case OV_BINARY_OP_MORE_EQUAL:
            return ov_obj_new_bool(a >= b);
        default:
            return OV_OBJ_NULL;
    }
}

[[noreturn]] static void raise_unsupported_binary(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    ov_raise_TypeError_varg(OV_ERROR_TEXT("unsupported types for %q: '%q', '%q'"), qstr(binary_op_method_name[op]),
                            ov_obj_get_type_qstr(lhs), ov_obj_get_type_qstr(rhs));
}

// Equality, identity and exception matching are settled first, since they don't use the operand
// types' slots in the normal way. Then come the fast paths for a small int on the left, and after
// them the generic search through the binary_op slots of both operands.
ov_obj_t ov_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    if (op == OV_BINARY_OP_EQUAL || op == OV_BINARY_OP_NOT_EQUAL) {
        return ov_obj_equal_not_equal(op, lhs, rhs);
    }
    if (op == OV_BINARY_OP_IS) {
        return ov_obj_new_bool(lhs == rhs);
    }
    if (op == OV_BINARY_OP_EXCEPTION_MATCH) {
        ov_obj_t res = exception_match_op(lhs, rhs);
        if (res == OV_OBJ_NULL) {
            raise_unsupported_binary(op, lhs, rhs);
        }
        return res;
    }

    if (ov_obj_is_small_int(lhs)) {
        ov_obj_t res = OV_OBJ_NULL;
        if (ov_obj_is_small_int(rhs)) {
            bool use_big = false;
            res = small_int_binary_op(op, &lhs, rhs, &use_big);
            if (use_big) {
                // Redone on a big integer by the generic path below.
                lhs = ov_obj_new_int_from_ll(ov_obj_small_int_value(lhs));
            }
        } else if (ov_obj_is_float(rhs)) {
            res = ov_obj_float_binary_op(op, float(ov_obj_small_int_value(lhs)), rhs);
        } else if (ov_obj_is_exact_type(rhs, &ov_type_complex)) {
            res = ov_obj_complex_binary_op(op, float(ov_obj_small_int_value(lhs)), 0.0f, rhs);
        } else {
            // The right operand is some other type, perhaps a big integer, a list for "in", or a
            // class instance with its own reversed method, so the generic search has to decide.
            goto generic;
        }
        if (res != OV_OBJ_NULL) {
            return res;
        }
        // A null result with lhs still small means that the operator does not apply to these
        // number types, for example 1 in 2. If lhs was promoted to a big integer, this test fails
        // and control goes on to the generic path.
        if (ov_obj_is_small_int(lhs)) {
            raise_unsupported_binary(op, lhs, rhs);
        }
    }

generic:
    // "x in c" is answered by the container, so the operands are swapped to put c on the left,
    // where the loop looks for the slot. It is done before the loop because that loop dispatches
    // on the type of lhs.
    if (op == OV_BINARY_OP_IN) {
        op = OV_BINARY_OP_CONTAINS;
        std::swap(lhs, rhs);
    }
    // Each round asks the type of lhs and then moves to a weaker form. For a += b it tries
    // INPLACE_ADD on a, ADD on a, and REVERSE_ADD on b with a as the right operand. A reversed
    // operator matches neither range test, so the loop ends after three rounds at most.
    for (;;) {
        ov_binary_op_fun_t binary_op = ov_type_get_binary_op(ov_obj_get_type(lhs));
        if (binary_op != nullptr) {
            ov_obj_t res = binary_op(op, lhs, rhs);
            if (res != OV_OBJ_NULL) {
                return res;
            }
        }
        if (is_inplace_op(op)) {
            // a += b falls back on a + b ...
            op = ov_binary_op_t(op + 13);
        } else if (is_plain_arith_op(op)) {
            // ... and a + b on b.__radd__(a).
            op = ov_binary_op_t(op + 15);
            std::swap(lhs, rhs);
        } else {
            break;
        }
    }
    if (is_reverse_op(op)) {
        // Report the operator as written.
        op = ov_binary_op_t(op - 15);
        std::swap(lhs, rhs);
    }
    // The container's type gave no answer, so it is walked and each item compared with the value
    // wanted, now in rhs. The walk stops at the first equal item, may consume an iterator up to
    // there, and doesn't end for an endless one without a match. An object that can't be iterated
    // raises in ov_getiter.
    if (op == OV_BINARY_OP_CONTAINS) {
        ov_obj_iter_buf_t iter_buf;
        ov_obj_t iter = ov_getiter(lhs, &iter_buf);
        ov_obj_t item;
        while ((item = ov_iternext(iter)) != OV_OBJ_STOP_ITERATION) {
            if (ov_obj_equal(item, rhs)) {
                return ov_const_true;
            }
        }
        return ov_const_false;
    }
    raise_unsupported_binary(op, lhs, rhs);
}

// ---- iteration ----------------------------------------------------------------

// The native iternext of a type, or null when it has none.
static ov_iternext_fun_t native_iternext(const ov_obj_type_t *type) {
    switch (type->flags & OV_TYPE_FLAG_ITER_MASK) {
        case OV_TYPE_FLAG_ITER_IS_ITERNEXT:
            return ov_type_get_iter(type).iternext;
        case OV_TYPE_FLAG_ITER_IS_CUSTOM:
            return ov_type_get_iter(type).custom->iternext;
        case OV_TYPE_FLAG_ITER_IS_STREAM:
            return ov_stream_unbuffered_iter;
        default:
            return nullptr;
    }
}

// An iterator may be built inside iter_buf, so a caller that passes a stack buffer must not keep
// the iterator beyond that buffer's life. Passing null asks for one that can outlive the call.
ov_obj_t ov_getiter(ov_obj_t obj, ov_obj_iter_buf_t *iter_buf) {
    const ov_obj_type_t *type = ov_obj_get_type(obj);
    uint16_t iter_kind = type->flags & OV_TYPE_FLAG_ITER_MASK;
    // Types that supply an iternext directly are their own iterators, so iterating such an object
    // twice continues where it stopped instead of starting again.
    if (iter_kind == OV_TYPE_FLAG_ITER_IS_ITERNEXT || iter_kind == OV_TYPE_FLAG_ITER_IS_STREAM) {
        return obj;
    }
    if (ov_type_has_iter(type)) {
        ov_getiter_fun_t getiter = iter_kind == OV_TYPE_FLAG_ITER_IS_CUSTOM ? ov_type_get_iter(type).custom->getiter
                                                                              : ov_type_get_iter(type).getiter;
        if (iter_buf == nullptr && getiter != ov_obj_instance_getiter) {
            iter_buf = m_new_obj(ov_obj_iter_buf_t);
        }
        ov_obj_t iter = getiter(obj, iter_buf);
        // A getiter slot may answer null, meaning that this object has no iterator of its own. The
        // search then goes on to __getitem__, the older sequence protocol.
        if (iter != OV_OBJ_NULL) {
            return iter;
        }
    }
    ov_obj_t dest[2];
    ov_load_method_maybe(obj, OV_QSTR___getitem__, dest);
    if (dest[0] != OV_OBJ_NULL) {
        return ov_obj_new_getitem_iter(dest, iter_buf);
    }
    ov_raise_TypeError_varg(OV_ERROR_TEXT("'%q' object isn't iterable"), ov_obj_get_type_qstr(obj));
}

[[noreturn]] static void raise_not_an_iterator(ov_obj_t iter) {
    ov_raise_TypeError_varg(OV_ERROR_TEXT("'%q' object isn't an iterator"), ov_obj_get_type_qstr(iter));
}

// The cheaper form, with no exception handler set up. The end shows in two ways: a native iterator
// returns OV_OBJ_STOP_ITERATION, while a __next__ written in Python lets its StopIteration pass
// through as a raised exception. Callers must be ready for both.
ov_obj_t ov_iternext_allow_raise(ov_obj_t iter) {
    ov_iternext_fun_t iternext = native_iternext(ov_obj_get_type(iter));
    if (iternext != nullptr) {
        // Cleared first so that, if the iterator ends without a return value, ov_resume or another
        // reader doesn't pick up the value of an earlier iterator.
        OV_STATE_THREAD(stop_iteration_arg) = OV_OBJ_NULL;
        return iternext(iter);
    }
    ov_obj_t dest[2];
    ov_load_method_maybe(iter, OV_QSTR___next__, dest);
    if (dest[0] == OV_OBJ_NULL) {
        raise_not_an_iterator(iter);
    }
    return ov_call_method_n_kw(0, 0, dest);
}

// Both kinds of ending are brought to one form: OV_OBJ_STOP_ITERATION is returned, with the
// StopIteration value in stop_iteration_arg. Other exceptions propagate. This is what the plain
// loops in this code use, as they test for that one value.
ov_obj_t ov_iternext(ov_obj_t iter) {
    // An iterator may itself advance another iterator through this function, so long chains nest C
    // calls. The stack is therefore checked on each entry.
    ov_cstack_check();
    ov_iternext_fun_t iternext = native_iternext(ov_obj_get_type(iter));
    if (iternext != nullptr) {
        OV_STATE_THREAD(stop_iteration_arg) = OV_OBJ_NULL;
        return iternext(iter);
    }
    ov_obj_t dest[2];
    ov_load_method_maybe(iter, OV_QSTR___next__, dest);
    if (dest[0] == OV_OBJ_NULL) {
        raise_not_an_iterator(iter);
    }
    ov_obj_t ret = OV_OBJ_NULL;
    nlr_try([&] { ret = ov_call_method_n_kw(0, 0, dest); },
            [&](void *exc) {
                ov_obj_t e = ov_obj_from_ptr(exc);
                if (!ov_obj_exception_match(e, &ov_type_StopIteration)) {
                    nlr_jump(exc);
                }
                OV_STATE_THREAD(stop_iteration_arg) = ov_obj_exception_get_value(e);
                ret = OV_OBJ_STOP_ITERATION;
            });
    return ret;
}

// The __getitem__ iterator: the bound method pair, then the next index.
struct ov_obj_getitem_iter_t {
    ov_obj_base_t base;
    ov_obj_t args[3];
};
// The iterator is built inside the caller's general buffer through a cast, so the two layouts must
// have the same size. A field added here would otherwise write past the buffer.
static_assert(sizeof(ov_obj_getitem_iter_t) == sizeof(ov_obj_iter_buf_t));

// Calls obj[index] with the index held in args[2]. IndexError is the normal end of a sequence and
// StopIteration is accepted as well; both become OV_OBJ_STOP_ITERATION, and anything else is
// raised again.
static ov_obj_t getitem_iter_next(ov_obj_t self_in) {
    ov_obj_getitem_iter_t *self = ov_obj_to_ptr<ov_obj_getitem_iter_t>(self_in);
    ov_obj_t value = OV_OBJ_NULL;
    nlr_try([&] { value = ov_call_method_n_kw(1, 0, self->args); },
            [&](void *exc) {
                ov_obj_t e = ov_obj_from_ptr(exc);
                if (!ov_obj_exception_match(e, &ov_type_IndexError) &&
                    !ov_obj_exception_match(e, &ov_type_StopIteration)) {
                    nlr_jump(exc);
                }
                value = OV_OBJ_STOP_ITERATION;
            });
    // The index advances after a successful call alone. Once the end is reached it stays there, so
    // a further call asks for the same index again.
    if (value != OV_OBJ_STOP_ITERATION) {
        self->args[2] = ov_obj_new_small_int(ov_obj_small_int_value(self->args[2]) + 1);
    }
    return value;
}

extern const ov_obj_type_t ov_type_getitem_iter;
OV_DEFINE_CONST_OBJ_TYPE(ov_type_getitem_iter, OV_QSTR_iterator, OV_TYPE_FLAG_ITER_IS_ITERNEXT,
                         ov_slot_iternext(getitem_iter_next));

ov_obj_t ov_obj_new_getitem_iter(const ov_obj_t *args, ov_obj_iter_buf_t *iter_buf) {
    if (iter_buf == nullptr) {
        iter_buf = m_new_obj(ov_obj_iter_buf_t);
    }
    ov_obj_getitem_iter_t *it = reinterpret_cast<ov_obj_getitem_iter_t *>(iter_buf);
    it->base.type = &ov_type_getitem_iter;
    it->args[0] = args[0];
    it->args[1] = args[1];
    it->args[2] = ov_obj_new_small_int(0);
    return ov_obj_from_ptr(it);
}

// ---- unpacking ----------------------------------------------------------------

[[noreturn]] static void raise_too_few_to_unpack(size_t found) {
    ov_raise_ValueError_varg(OV_ERROR_TEXT("need more than %d values to unpack"), int(found));
}

[[noreturn]] static void raise_too_many_to_unpack(size_t num) {
    ov_raise_ValueError_varg(OV_ERROR_TEXT("too many values to unpack (expected %d)"), int(num));
}

static bool is_tuple_or_list(ov_obj_t o) {
    return ov_obj_is_exact_type(o, &ov_type_tuple) || ov_obj_is_exact_type(o, &ov_type_list);
}

// Fills items in reverse: for a, b, c = 1, 2, 3 the array becomes 3, 2, 1, with the value of the
// first target last. The count must match exactly, or ValueError is raised. On the iterator path,
// items may already be partly filled when that happens.
void ov_unpack_sequence(ov_obj_t seq, size_t num, ov_obj_t *items) {
    if (is_tuple_or_list(seq)) {
        size_t len;
        ov_obj_t *seq_items;
        ov_obj_get_array(seq, &len, &seq_items);
        if (len < num) {
            raise_too_few_to_unpack(len);
        }
        if (len > num) {
            raise_too_many_to_unpack(num);
        }
        for (size_t i = 0; i < num; ++i) {
            items[i] = seq_items[num - 1 - i];
        }
        return;
    }
    ov_obj_iter_buf_t iter_buf;
    ov_obj_t iter = ov_getiter(seq, &iter_buf);
    for (size_t i = 0; i < num; ++i) {
        ov_obj_t item = ov_iternext(iter);
        if (item == OV_OBJ_STOP_ITERATION) {
            raise_too_few_to_unpack(i);
        }
        items[num - 1 - i] = item;
    }
    // One extra step is needed to learn whether the iterator is finished. If it isn't, the item
    // fetched here is lost, since an iterator can't be moved back.
    if (ov_iternext(iter) != OV_OBJ_STOP_ITERATION) {
        raise_too_many_to_unpack(num);
    }
}

// Unpacks with one starred target. num_in holds the targets before the star in its low byte and
// those after it in the next. For a, *b, c = [1, 2, 3, 4], num_in is 0x0101 and items becomes 4,
// [2, 3], 1, in the same reversed order as ov_unpack_sequence, with the list at index num_right.
void ov_unpack_ex(ov_obj_t seq, size_t num_in, ov_obj_t *items) {
    size_t num_left = num_in & 0xff;
    size_t num_right = (num_in >> 8) & 0xff;
    if (is_tuple_or_list(seq)) {
        size_t len;
        ov_obj_t *seq_items;
        ov_obj_get_array(seq, &len, &seq_items);
        if (len < num_left + num_right) {
            raise_too_few_to_unpack(len);
        }
        for (size_t i = 0; i < num_right; ++i) {
            items[i] = seq_items[len - 1 - i];
        }
        items[num_right] = ov_obj_new_list(len - num_left - num_right, seq_items + num_left);
        for (size_t i = 0; i < num_left; ++i) {
            items[num_right + 1 + i] = seq_items[num_left - 1 - i];
        }
        return;
    }
    ov_obj_iter_buf_t iter_buf;
    ov_obj_t iter = ov_getiter(seq, &iter_buf);
    for (size_t i = 0; i < num_left; ++i) {
        ov_obj_t item = ov_iternext(iter);
        if (item == OV_OBJ_STOP_ITERATION) {
            raise_too_few_to_unpack(i);
        }
        // The left targets fill the top end of the array downwards. With num_left = 2 and
        // num_right = 1, the first goes to items[3] and the second to items[2], leaving items[1]
        // for the list and items[0] for the right target.
        items[num_left + num_right - i] = item;
    }
    // The rest goes into the starred list; the right-hand targets take its tail.
    ov_obj_t rest = ov_obj_new_list(0, nullptr);
    ov_obj_t item;
    while ((item = ov_iternext(iter)) != OV_OBJ_STOP_ITERATION) {
        ov_obj_list_append(rest, item);
    }
    size_t rest_len;
    ov_obj_t *rest_items;
    ov_obj_list_get(rest, &rest_len, &rest_items);
    // The left values were taken out of the iterator already, so they are added back to give the
    // total number found in the message.
    if (rest_len < num_right) {
        raise_too_few_to_unpack(num_left + rest_len);
    }
    items[num_right] = rest;
    for (size_t i = 0; i < num_right; ++i) {
        items[num_right - 1 - i] = rest_items[rest_len - num_right + i];
    }
    // The list is shortened last, because the right-hand values were read from its own storage
    // just before. With [2, 3, 4] collected and one right target, 4 is copied out and the list
    // becomes [2, 3].
    ov_obj_list_set_len(rest, rest_len - num_right);
}

// ---- resuming generators and iterators -------------------------------------------

ov_vm_return_kind_t ov_resume(ov_obj_t self_in, ov_obj_t send_value, ov_obj_t throw_value, ov_obj_t *ret_val) {
    assert((send_value != OV_OBJ_NULL) != (throw_value != OV_OBJ_NULL));
    const ov_obj_type_t *type = ov_obj_get_type(self_in);
    if (type == &ov_type_gen_instance || type == &ov_type_coro_instance) {
        return ov_obj_gen_resume(self_in, send_value, throw_value, ret_val);
    }

    ov_obj_t dest[3];
    if (send_value != OV_OBJ_NULL) {
        // Sending None is the same as asking for the next item, so plain iterators without a send
        // method work here. Any other value needs a real send method, and its absence raises
        // AttributeError.
        if (send_value == ov_const_none) {
            ov_iternext_fun_t iternext = native_iternext(type);
            if (iternext != nullptr) {
                OV_STATE_THREAD(stop_iteration_arg) = OV_OBJ_NULL;
                ov_obj_t ret = iternext(self_in);
                if (ret != OV_OBJ_STOP_ITERATION) {
                    *ret_val = ret;
                    return OV_VM_RETURN_YIELD;
                }
                // A native iterator that has ended leaves its return value in stop_iteration_arg.
                // Null there means none was given and is turned into None, so *ret_val is a proper
                // object.
                ov_obj_t arg = OV_STATE_THREAD(stop_iteration_arg);
                *ret_val = arg != OV_OBJ_NULL ? arg : ov_const_none;
                return OV_VM_RETURN_NORMAL;
            }
            ov_load_method_maybe(self_in, OV_QSTR___next__, dest);
            // A StopIteration raised by this __next__, or by the send method below, isn't caught
            // here. It leaves as a raised exception, so a caller has to handle that ending in
            // addition to OV_VM_RETURN_NORMAL.
            if (dest[0] != OV_OBJ_NULL) {
                *ret_val = ov_call_method_n_kw(0, 0, dest);
                return OV_VM_RETURN_YIELD;
            }
        }
        ov_load_method(self_in, OV_QSTR_send, dest);
        dest[2] = send_value;
        *ret_val = ov_call_method_n_kw(1, 0, dest);
        return OV_VM_RETURN_YIELD;
    }

    // GeneratorExit asks the object to finish, so close is called in place of throw, and the
    // delegation counts as ended. If there is no close method, the exception is handed back below.
    if (ov_obj_exception_match(throw_value, &ov_type_GeneratorExit)) {
        ov_load_method_maybe(self_in, OV_QSTR_close, dest);
        if (dest[0] != OV_OBJ_NULL) {
            *ret_val = ov_call_method_n_kw(0, 0, dest);
            return OV_VM_RETURN_NORMAL;
        }
    } else {
        ov_load_method_maybe(self_in, OV_QSTR_throw, dest);
        if (dest[0] != OV_OBJ_NULL) {
            dest[2] = throw_value;
            *ret_val = ov_call_method_n_kw(1, 0, dest);
            return OV_VM_RETURN_YIELD;
        }
    }
    // Nothing can take the exception: it propagates (a StopIteration may not
    // leave a generator as such).
    if (ov_obj_exception_match(throw_value, &ov_type_StopIteration)) {
        *ret_val = ov_obj_new_exception_msg(&ov_type_RuntimeError, OV_ERROR_TEXT("generator raised StopIteration"));
    } else {
        *ret_val = ov_make_raise_obj(throw_value);
    }
    return OV_VM_RETURN_EXCEPTION;
}

// Gives what a raise statement should raise: a class is called without arguments to make an
// instance, and an instance is returned as it is. For anything else the TypeError is returned, not
// raised, so the caller treats it like the other results. Calling a class can itself raise.
ov_obj_t ov_make_raise_obj(ov_obj_t o) {
    if (ov_obj_is_exception_type(o)) {
        return ov_call_function_n_kw(o, 0, 0, nullptr);
    }
    if (ov_obj_is_exception_instance(o)) {
        return o;
    }
    return ov_obj_new_exception_msg(&ov_type_TypeError, OV_ERROR_TEXT("exceptions must derive from BaseException"));
}

// ---- imports ------------------------------------------------------------------

ov_obj_t ov_import_name(qstr name, ov_obj_t fromlist, ov_obj_t level) {
    // The arguments follow the order of Python's __import__: name, globals, locals, fromlist,
    // level. Locals are passed as None. The globals let a relative import find the package it
    // starts from.
    ov_obj_t args[5] = {ov_obj_new_qstr(name), ov_obj_from_ptr(OV_STATE_THREAD(dict_globals)), ov_const_none,
                        fromlist, level};
    ov_obj_dict_t *override = OV_STATE_VM(ov_module_builtins_override_dict);
    if (override != nullptr) {
        ov_map_elem_t *elem = dict_lookup(override, OV_QSTR___import__);
        // An override of __import__ receives the same five arguments as the default, so user code
        // can replace the import mechanism as a whole.
        if (elem != nullptr) {
            return ov_call_function_n_kw(elem->value, 5, 0, args);
        }
    }
    return ov_builtin___import___default(5, args);
}

// Serves "from module import name". An attribute is preferred; if there is none and the module has
// a __path__, the name is imported as a submodule. A module without __path__ isn't a package, and
// ImportError is raised.
ov_obj_t ov_import_from(ov_obj_t module, qstr name) {
    ov_obj_t dest[2];
    ov_load_method_maybe(module, name, dest);
    if (dest[1] != OV_OBJ_NULL) {
        return ov_obj_new_bound_meth(dest[0], dest[1]);
    }
    if (dest[0] != OV_OBJ_NULL) {
        return dest[0];
    }
    // Not an attribute: a submodule, if the module is a package.
    ov_load_method_maybe(module, OV_QSTR___path__, dest);
    if (dest[0] == OV_OBJ_NULL) {
        ov_raise_msg_varg(&ov_type_ImportError, OV_ERROR_TEXT("can't import name %q"), name);
    }
    ov_load_method(module, OV_QSTR___name__, dest);
    size_t pkg_len;
    const char *pkg = reinterpret_cast<const char *>(ov_obj_str_get_data(dest[0], &pkg_len));
    size_t name_len;
    const char *leaf = reinterpret_cast<const char *>(qstr_data(name, &name_len));
    // The dotted name is put together by hand: "pkg" and "sub" need 3 + 1 + 3 = 7 bytes. There is
    // no terminating zero, since the length is passed to qstr_from_strn.
    size_t len = pkg_len + 1 + name_len;
    char *buf = static_cast<char *>(ov_pystack_alloc(len));
    std::memcpy(buf, pkg, pkg_len);
    buf[pkg_len] = '.';
    std::memcpy(buf + pkg_len + 1, leaf, name_len);
    qstr dotted = qstr_from_strn(buf, len);
    // The buffer is released before the import starts, because the import runs other code that
    // uses the same stack and blocks there are freed in reverse order.
    ov_pystack_free(buf);
    // The name is already complete, so level 0 asks for an absolute import. A true fromlist makes
    // the import return the submodule itself; without one, Python's rule is to return the top
    // package.
    return ov_import_name(dotted, ov_const_true, ov_obj_new_small_int(0));
}

// ---- asynchronous exceptions and events ------------------------------------------

void ov_sched_exception(ov_obj_t exc) { OV_STATE_THREAD(ov_pending_exception) = exc; }

// Uses the one exception object held in the VM state and resets its traceback to the constant
// empty one, so entries from an earlier interrupt don't show. The interrupted code sees the
// exception when it next polls, not at once.
void ov_sched_keyboard_interrupt() {
    // No allocation here: this runs in interrupt context.
    OV_STATE_VM(ov_kbd_exception).traceback = const_cast<ov_obj_traceback_t *>(&ov_const_empty_traceback_obj);
    ov_sched_exception(ov_obj_from_ptr(&OV_STATE_VM(ov_kbd_exception)));
}

// Takes the pending exception and either raises or drops it. The callbacks-only behaviour leaves
// it pending for a later call. A behaviour other than callbacks-and-exceptions clears the slot
// without raising. The first test runs with interrupts enabled, so the usual case of nothing
// pending stays cheap.
void ov_handle_pending_internal(ov_handle_pending_behaviour_t behaviour) {
    if (behaviour == OV_HANDLE_PENDING_CALLBACKS_ONLY || OV_STATE_THREAD(ov_pending_exception) == OV_OBJ_NULL) {
        return;
    }
    // Taken and cleared as one step, so that a request arriving meanwhile is
    // neither lost nor raised twice.
    ov_hal_disable_irq();
    ov_obj_t exc = OV_STATE_THREAD(ov_pending_exception);
    OV_STATE_THREAD(ov_pending_exception) = OV_OBJ_NULL;
    // Interrupts must be on again before the raise, since ov_raise_o jumps away and a line after
    // it would not run.
    ov_hal_enable_irq();
    if (behaviour == OV_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS && exc != OV_OBJ_NULL) {
        ov_raise_o(exc);
    }
}

// Background callbacks run first and the pending exception is raised afterwards, so one requested
// by a callback is seen in the same pass. Callers must expect an exception from here.
void ov_event_handle_nowait() {
    background_callback_run_all();
    ov_handle_pending_internal(OV_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
}

// Makes one pass and returns without blocking, so a caller waiting for a condition has to call it
// in a loop and test the condition itself.
void ov_event_wait_indefinite() { ov_event_handle_nowait(); }

// The timeout does not delay the return: this too is a single pass, and a caller that needs a time
// limit must measure it.
void ov_event_wait_ms(uint32_t timeout_ms) {
    (void)timeout_ms;
    ov_event_handle_nowait();
}
