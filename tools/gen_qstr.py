#!/usr/bin/env python3
"""Collects the interned-string constants of the firmware's sources.

Outputs (each rewritten only when its contents change):
  qstrdefs.generated.h  the OV_QSTR_name enum
  qstrpool.generated.h  the static and main pools (included by py/qstr.cpp)
  qstrlist.json         the built-in strings by index, for the message compressor

The static pool has a fixed order (precompiled files and the operator name
tables refer to it by index); every other OV_QSTR_name used in a source joins
the main pool, sorted by bytes. Names that are not identifiers get their text
from py/qstrdefs.def: QDEF(name, "text").
"""
import argparse
import json
import os
import re
import sys

STATIC = [
    None, "", "__dir__", "\n", " ", "*", "/", "<module>", "_", "__call__", "__class__",
    "__delitem__", "__enter__", "__exit__", "__getattr__", "__getitem__", "__hash__",
    "__init__", "__int__", "__iter__", "__len__", "__main__", "__module__", "__name__",
    "__new__", "__next__", "__qualname__", "__repr__", "__setitem__", "__str__",
    "ArithmeticError", "AssertionError", "AttributeError", "BaseException", "EOFError",
    "Ellipsis", "Exception", "GeneratorExit", "ImportError", "IndentationError",
    "IndexError", "KeyError", "KeyboardInterrupt", "LookupError", "MemoryError",
    "NameError", "NoneType", "NotImplementedError", "OSError", "OverflowError",
    "RuntimeError", "StopIteration", "SyntaxError", "SystemExit", "TypeError",
    "ValueError", "ZeroDivisionError", "abs", "all", "any", "append", "args", "bool",
    "builtins", "bytearray", "bytecode", "bytes", "callable", "chr", "classmethod",
    "clear", "close", "const", "copy", "count", "dict", "dir", "divmod", "end",
    "endswith", "eval", "exec", "extend", "find", "format", "from_bytes", "get",
    "getattr", "globals", "hasattr", "hash", "id", "index", "insert", "int", "isalpha",
    "isdigit", "isinstance", "islower", "isspace", "issubclass", "isupper", "items",
    "iter", "join", "key", "keys", "len", "list", "little", "locals", "lower", "lstrip",
    "main", "map", "orvane", "next", "object", "open", "ord", "pop", "popitem", "pow",
    "print", "range", "read", "readinto", "readline", "remove", "replace", "repr",
    "reverse", "rfind", "rindex", "round", "rsplit", "rstrip", "self", "send", "sep",
    "set", "setattr", "setdefault", "sort", "sorted", "split", "start", "startswith",
    "staticmethod", "step", "stop", "str", "strip", "sum", "super", "throw", "to_bytes",
    "tuple", "type", "update", "upper", "utf-8", "value", "values", "write", "zip",
    "<dictcomp>", "<genexpr>", "<lambda>", "<listcomp>", "<setcomp>", "__abs__",
    "__add__", "__and__", "__bool__", "__complex__", "__contains__", "__delete__",
    "__divmod__", "__eq__", "__float__", "__floordiv__", "__ge__", "__get__", "__gt__",
    "__iadd__", "__invert__", "__isub__", "__le__", "__lshift__", "__lt__", "__matmul__",
    "__mod__", "__mul__", "__ne__", "__neg__", "__or__", "__pos__", "__pow__", "__radd__",
    "__rand__", "__rfloordiv__", "__rlshift__", "__rmatmul__", "__rmod__", "__rmul__",
    "__ror__", "__rpow__", "__rrshift__", "__rshift__", "__rsub__", "__rtruediv__",
    "__rxor__", "__set__", "__sub__", "__truediv__", "__xor__",
]
assert len(STATIC) == 217

# Names of the static entries that are not identifiers.
STATIC_NAMES = {
    "\n": "_0x0a_", " ": "_space_", "*": "_star_", "/": "_slash_", "<module>": "_lt_module_gt_",
    "utf-8": "utf_hyphen_8", "<dictcomp>": "_lt_dictcomp_gt_", "<genexpr>": "_lt_genexpr_gt_",
    "<lambda>": "_lt_lambda_gt_", "<listcomp>": "_lt_listcomp_gt_", "<setcomp>": "_lt_setcomp_gt_",
}

QSTR_RE = re.compile(r"\bOV_QSTR_([A-Za-z0-9_]*)")
QDEF_RE = re.compile(r'^\s*QDEF\(\s*([A-Za-z0-9_]+)\s*,\s*"((?:[^"\\]|\\.)*)"\s*\)', re.M)


def unescape_c(s):
    out = bytearray()
    i = 0
    while i < len(s):
        c = s[i]
        if c != "\\":
            out += c.encode()
            i += 1
            continue
        i += 1
        e = s[i]
        simple = {"n": 10, "t": 9, "r": 13, "\\": 92, '"': 34, "'": 39, "0": 0, "a": 7, "b": 8, "f": 12, "v": 11}
        if e == "x":
            j = i + 1
            while j < len(s) and s[j] in "0123456789abcdefABCDEF":
                j += 1
            out.append(int(s[i + 1:j], 16))
            i = j
        elif e in simple:
            out.append(simple[e])
            i += 1
        else:
            raise ValueError("unknown escape \\" + e)
    return out.decode("utf-8")


def c_string(text):
    out = []
    for b in text.encode("utf-8"):
        ch = chr(b)
        if ch == '"' or ch == "\\":
            out.append("\\" + ch)
        elif 32 <= b < 127 and ch != "?":
            out.append(ch)
        else:
            out.append("\\%03o" % b)
    return '"' + "".join(out) + '"'


def compute_hash(data):
    h = 5381
    for b in data:
        h = ((h * 33) ^ b) & 0xFFFFFFFF
    h &= 0xFF
    return h or 1


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sources", required=True, help="file listing the sources to scan, one a line")
    ap.add_argument("--out", required=True)
    args = ap.parse_args()

    with open(args.sources, encoding="utf-8") as f:
        files = [line.strip() for line in f if line.strip()]

    defs = {}  # name -> text, for names that are not the text itself
    used = set()
    reserved = {"STATIC_POOL_LEN", "MAIN_POOL_LEN", "BUILTIN_NUM"}
    for path in files:
        with open(path, encoding="utf-8", errors="replace") as f:
            src = f.read()
        if path.endswith("qstrdefs.def"):
            for name, text in QDEF_RE.findall(src):
                defs[name] = unescape_c(text)
            continue
        used.update(n for n in QSTR_RE.findall(src) if n not in reserved)

    static_index = {}
    for i, text in enumerate(STATIC):
        if text is not None:
            static_index[text] = i
    names = {}  # enum name -> index (static) or text (main)
    for text, i in static_index.items():
        names["OV_QSTR_" + STATIC_NAMES.get(text, text)] = i

    main_texts = set()
    for name in used:
        full = "OV_QSTR_" + name
        if full in names:
            continue
        text = defs.get(name, name)
        if text in static_index:
            names[full] = static_index[text]
            continue
        if len(text.encode("utf-8")) > 255:
            sys.exit("qstr too long: " + name)
        main_texts.add(text)
        names[full] = text
    for name, text in defs.items():
        # every QDEF is available even before a source uses it
        full = "OV_QSTR_" + name
        if full not in names and text not in static_index:
            main_texts.add(text)
            names[full] = text
        elif full not in names:
            names[full] = static_index[text]

    main_sorted = sorted(main_texts, key=lambda t: t.encode("utf-8"))
    main_index = {t: 217 + i for i, t in enumerate(main_sorted)}

    enum_lines = []
    resolved = {}
    for name, v in names.items():
        resolved[name] = v if isinstance(v, int) else main_index[v]
    for name in sorted(resolved, key=lambda n: (resolved[n], n)):
        enum_lines.append("    %s = %d," % (name, resolved[name]))
    total = 217 + len(main_sorted)

    hdr = [
        "// Generated by tools/gen_qstr.py: do not edit.",
        "#pragma once",
        "enum ov_qstr_enum_t : unsigned {",
        "    OV_QSTRnull = 0,",
    ]
    hdr += enum_lines
    hdr += [
        "    OV_QSTR_STATIC_POOL_LEN = 217,",
        "    OV_QSTR_MAIN_POOL_LEN = %d," % len(main_sorted),
        "    OV_QSTR_BUILTIN_NUM = %d," % total,
        "};",
        "",
    ]
    write_if_changed(os.path.join(args.out, "qstrdefs.generated.h"), "\n".join(hdr))

    def pool(name, prev, first, texts, sorted_):
        n = len(texts)
        lines = []
        data = [t.encode("utf-8") if t is not None else b"" for t in texts]
        lines.append("static const qstr_hash_t %s_hashes[%d] = {%s};" % (
            name, max(n, 1), ", ".join(str(compute_hash(d)) if t is not None else "0" for d, t in zip(data, texts))))
        lines.append("static const qstr_len_t %s_lengths[%d] = {%s};" % (
            name, max(n, 1), ", ".join(str(len(d)) for d in data)))
        lines.append("extern constinit const qstr_pool_rom_t<%d> %s = {" % (n, name))
        lines.append("    %s, %d, %d, ORVANE_ALLOC_QSTR_ENTRIES_INIT, %d," % (prev, first, 1 if sorted_ else 0, n))
        lines.append("    const_cast<qstr_hash_t *>(%s_hashes), const_cast<qstr_len_t *>(%s_lengths), {" % (name, name))
        for t in texts:
            lines.append("        %s," % (c_string("") if t is None else c_string(t)))
        lines.append("    }};")
        return lines

    body = [
        "// Generated by tools/gen_qstr.py: do not edit. Included by py/qstr.cpp only,",
        "// which defines qstr_pool_rom_t<N> with the layout of qstr_pool_t.",
        "#pragma once",
    ]
    body += pool("ov_qstr_static_pool_rom", "nullptr", 0, STATIC, False)
    body += pool("ov_qstr_const_pool_rom", "&ov_qstr_static_pool_rom", 217, main_sorted, True)
    body.append("")
    write_if_changed(os.path.join(args.out, "qstrpool.generated.h"), "\n".join(body))

    allq = [t if t is not None else "" for t in STATIC] + main_sorted
    write_if_changed(os.path.join(args.out, "qstrlist.json"), json.dumps(allq, ensure_ascii=False, indent=0) + "\n")


if __name__ == "__main__":
    main()
