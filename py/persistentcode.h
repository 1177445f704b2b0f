// py/persistentcode.h: precompiled modules (.ovy files).
//
// A .ovy file is a module compiled ahead of time on a host by ovy-cross, so
// that importing it needs neither the lexer, the parser nor the compiler (nor
// the RAM they take). The firmware only loads such files. Layout, every
// integer an unsigned variable-length one (py/bc.h):
//   header   0x4C, the version 6, the feature byte (sub-version 3 in bits 0-1,
//            the native architecture in bits 2-7, 0 for bytecode only; bit 6
//            announces architecture flags), the small-int width in bits
//   counts   n_qstr, n_obj
//   qstrs    n_qstr entries: an odd v is the static qstr v >> 1; an even v is
//            a length v >> 1, that many bytes of text and a 0 byte
//   objects  n_obj entries: a type byte (OV_PERSISTENT_OBJ_*) and its data
//   code     the module's code unit: kind_len (bits 0-1 the kind, 0 for
//            bytecode; bit 2 children follow; bits 3 and up the length), the
//            bytecode, then, with bit 2, the number of children and each child
//            in the same form
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/bc.h"
#include "py/emitglue.h"
#include "py/misc.h"
#include "py/qstr.h"
#include "py/reader.h"

// Builds that import .ovy files (py/builtinimport.cpp looks for them).
#ifndef ORVANE_PERSISTENT_CODE_LOAD
#define ORVANE_PERSISTENT_CODE_LOAD (1)
#endif

inline constexpr uint8_t OVY_MAGIC = 0x4C;
// The magic of the precompiled files of the core project, made by another
// cross compiler: refused with a message that names the right one.
inline constexpr uint8_t OVY_MAGIC_ORVANE = 0x4F;
inline constexpr uint8_t OVY_VERSION = 6;
inline constexpr uint8_t OVY_SUB_VERSION = 3;
inline constexpr uint8_t OVY_FEATURE_ARCH_FLAGS = 0x40;
inline constexpr uint8_t OV_NATIVE_ARCH_NONE = 0;
// The small-int width of this machine, written into the files made for it.
inline constexpr uint8_t OVY_SMALL_INT_BITS = 31;

constexpr uint8_t ovy_feature_encode(uint8_t arch, uint8_t sub_version) { return uint8_t((arch << 2) | sub_version); }
constexpr uint8_t ovy_feature_decode_sub_version(uint8_t feature) { return feature & 3; }
constexpr uint8_t ovy_feature_decode_arch(uint8_t feature) { return (feature >> 2) & 0x2F; }
static_assert(ovy_feature_decode_arch(0x17) == 5 && ovy_feature_decode_sub_version(0x17) == 3);

// Constant object types in the object table; the numbers are the format.
enum ov_persistent_obj_type_t : uint8_t {
    OV_PERSISTENT_OBJ_FUN_TABLE = 0,  // native code only; never accepted
    OV_PERSISTENT_OBJ_NONE = 1,
    OV_PERSISTENT_OBJ_FALSE = 2,
    OV_PERSISTENT_OBJ_TRUE = 3,
    OV_PERSISTENT_OBJ_ELLIPSIS = 4,
    OV_PERSISTENT_OBJ_STR = 5,      // length, UTF-8 bytes, a 0 byte
    OV_PERSISTENT_OBJ_BYTES = 6,    // length, bytes, a 0 byte
    OV_PERSISTENT_OBJ_INT = 7,      // length, decimal digits
    OV_PERSISTENT_OBJ_FLOAT = 8,    // length, decimal text
    OV_PERSISTENT_OBJ_COMPLEX = 9,  // length, decimal text with a j
    OV_PERSISTENT_OBJ_TUPLE = 10,   // item count, then each item as an entry
};

// What loading a module gives: its context (qstr and object tables, and the
// module whose globals the code will run in) and its top-level code unit.
struct ov_compiled_module_t {
    ov_module_context_t *context;  // filled in; allocated by the caller
    ov_raw_code_t *rc;
};

// Loads a .ovy module from `reader` into cm->context and sets cm->rc. The
// reader is closed on every path. Raises ValueError "incompatible .ovy file"
// for a wrong header, a truncated or malformed file, or bytecode that refers
// to names, constants, locals, children or jump targets that do not exist;
// "native code in .ovy unsupported" for a file made for a native
// architecture; and "Orvane .ovy file; use Lumaro ovy-cross" for a file of the
// other format family. A number constant whose text does not parse raises
// the ValueError of its parser. Lengths and counts are believed only as far
// as the file bears them out, so MemoryError means that the module really
// does not fit.
void ov_raw_code_load(ov_reader_t *reader, ov_compiled_module_t *cm);
// The same from the named file (OSError when it cannot be opened).
void ov_raw_code_load_file(qstr filename, ov_compiled_module_t *cm);
// The same from bytes in memory, which are not freed.
void ov_raw_code_load_mem(const uint8_t *buf, size_t len, ov_compiled_module_t *cm);

// ---- writing (host tools) --------------------------------------------------------
// The firmware never writes .ovy files; this lives in its own object file
// (persistentcode_save.cpp) so that only the cross compiler and the tests
// link it.

// Compiles the module text that `lex` reads (the lexer is consumed) and
// appends its .ovy form to `out`. `source_file` names the module in
// tracebacks (entry 0 of the qstr table). Raises what the parser and the
// compiler raise (SyntaxError with the file and line), and ValueError
// "can't save constant" for a constant the format cannot hold.
struct ov_lexer_t;
void ov_persistent_code_compile(ov_lexer_t *lex, qstr source_file, vstr_t *out);
