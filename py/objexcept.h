// py/objexcept.h: the built-in exception types and exception construction.
// Construction never raises for lack of memory: the record, its arguments and
// its message each degrade (the emergency record, no arguments, an empty or
// truncated message) instead.
#pragma once

#include <cstdarg>

#include "py/errtext.h"
#include "py/obj.h"

// The built-in hierarchy, in declaration order.
#define OV_EXCEPTION_LIST(X)                    \
    X(BaseException, nullptr)                   \
    X(SystemExit, BaseException)                \
    X(KeyboardInterrupt, BaseException)         \
    X(ReloadException, BaseException)           \
    X(GeneratorExit, BaseException)             \
    X(Exception, BaseException)                 \
    X(ArithmeticError, Exception)               \
    X(AssertionError, Exception)                \
    X(AttributeError, Exception)                \
    X(EOFError, Exception)                      \
    X(ImportError, Exception)                   \
    X(LookupError, Exception)                   \
    X(MemoryError, Exception)                   \
    X(NameError, Exception)                     \
    X(OSError, Exception)                       \
    X(RuntimeError, Exception)                  \
    X(StopAsyncIteration, Exception)            \
    X(StopIteration, Exception)                 \
    X(SyntaxError, Exception)                   \
    X(TypeError, Exception)                     \
    X(ValueError, Exception)                    \
    X(Warning, Exception)                       \
    X(OverflowError, ArithmeticError)           \
    X(ZeroDivisionError, ArithmeticError)       \
    X(IndexError, LookupError)                  \
    X(KeyError, LookupError)                    \
    X(TimeoutError, OSError)                    \
    X(ConnectionError, OSError)                 \
    X(BrokenPipeError, ConnectionError)         \
    X(NotImplementedError, RuntimeError)        \
    X(IndentationError, SyntaxError)            \
    X(UnicodeError, ValueError)                 \
    X(FutureWarning, Warning)

#define X(name, base) extern const ov_obj_type_t ov_type_##name;
OV_EXCEPTION_LIST(X)
#undef X

// The type of traceback records (and of the read-only empty traceback).
extern const ov_obj_type_t ov_type_traceback;
// The traceback module.
extern const ov_obj_module_t ov_module_traceback;

ov_obj_t ov_obj_exception_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args);
void ov_obj_exception_print(const ov_print_t *print, ov_obj_t self, ov_print_kind_t kind);
void ov_obj_exception_attr(ov_obj_t self, qstr attr, ov_obj_t *dest);

ov_obj_t ov_obj_new_exception(const ov_obj_type_t *exc_type);
ov_obj_t ov_obj_new_exception_args(const ov_obj_type_t *exc_type, size_t n_args, const ov_obj_t *args);
ov_obj_t ov_obj_new_exception_arg1(const ov_obj_type_t *exc_type, ov_obj_t arg);
ov_obj_t ov_obj_new_exception_msg(const ov_obj_type_t *exc_type, ov_rom_error_text_t msg);
ov_obj_t ov_obj_new_exception_msg_varg(const ov_obj_type_t *exc_type, ov_rom_error_text_t fmt, ...);
ov_obj_t ov_obj_new_exception_msg_vlist(const ov_obj_type_t *exc_type, ov_rom_error_text_t fmt, va_list args);

// True for an exception instance (built-in or of a user subclass).
bool ov_obj_is_exception_instance(ov_obj_t self);
// True for an exception class (a type whose hierarchy reaches BaseException).
bool ov_obj_is_exception_type(ov_obj_t self);
// True for an instance of a built-in exception type itself (whose type uses
// the exception constructor), not of a user subclass.
bool ov_obj_is_native_exception_instance(ov_obj_t self);
// Does `exc` (an instance or a class) match the class `exc_type`?
bool ov_obj_exception_match(ov_obj_t exc, const ov_obj_type_t *exc_type);
ov_obj_exception_t *ov_obj_exception_get_native(ov_obj_t self);
ov_obj_t ov_obj_exception_get_value(ov_obj_t self);
// Make a preallocated record a fresh exception of `type`: no arguments, the
// empty traceback, no chain.
void ov_obj_exception_initialize0(ov_obj_exception_t *self, const ov_obj_type_t *type);
void ov_obj_exception_clear_traceback(ov_obj_t self);
void ov_obj_exception_add_traceback(ov_obj_t self, qstr file, size_t line, qstr block);
void ov_obj_exception_get_traceback(ov_obj_t self, size_t *n, size_t **values);

// Reinitialise the preallocated records (at every interpreter start).
void ov_init_emergency_exceptions();
