#!/usr/bin/env python3
"""Collects the interned-string constants of the firmware's sources.

Outputs (each rewritten only when its contents change):
  qstrdefs.generated.h  the OV_QSTR_name enum
  qstrpool.generated.h  the static and main pools (included by py/qstr.cpp)
  qstrlist.json         the built-in strings by index, for the message compressor

The static pool has a fixed order (precompiled files and the operator name
tables refer to it by index); every other OV_QSTR_name used in a source joins
the main pool, sorted by bytes. Comments and string literals are skipped, so
only real uses count.

py/qstrdefs.def supplies what a plain scan cannot see:
  QDEF(name, "text")  OV_QSTR_name stands for a text that is not an identifier
  Q(name)             the identifier is used only through token pasting
Every entry of that file is in the main pool even before a source uses it.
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
STATIC_LEN = 217
assert len(STATIC) == STATIC_LEN and len(set(STATIC)) == STATIC_LEN

# Names of the static entries that are not identifiers.
STATIC_NAMES = {
    "\n": "_0x0a_", " ": "_space_", "*": "_star_", "/": "_slash_", "<module>": "_lt_module_gt_",
    "utf-8": "utf_hyphen_8", "<dictcomp>": "_lt_dictcomp_gt_", "<genexpr>": "_lt_genexpr_gt_",
    "<lambda>": "_lt_lambda_gt_", "<listcomp>": "_lt_listcomp_gt_", "<setcomp>": "_lt_setcomp_gt_",
}

QSTR_MAX_LEN = 255
RESERVED = {"STATIC_POOL_LEN", "MAIN_POOL_LEN", "BUILTIN_NUM"}
IDENT_RE = re.compile(r"[A-Za-z_][A-Za-z0-9_]*\Z")
QSTR_RE = re.compile(r"\bOV_QSTR_([A-Za-z0-9_]*)")
# Pieces of the names that QDEF spells out; a use without its QDEF is a slip.
MANGLED_RE = re.compile(r"_(lt|gt|slash|dot|hyphen|space|star|percent|hash|colon)_")

# One alternative per kind of token that can hide an OV_QSTR_ spelling or
# confuse the others: comments, raw strings, strings, character literals and
# pp-numbers (which may hold ' as a digit separator). Identifiers are matched
# whole so that a prefix such as u8 or L is never taken for the start of a
# raw string.
CODE_TOKEN_RE = re.compile(
    r"""(?P<comment>//[^\n]*|/\*.*?\*/)"""
    r"""|(?P<raw>(?:u8|u|U|L)?R"(?P<delim>[^()\\\s"]{0,16})\(.*?\)(?P=delim)")"""
    r"""|(?P<string>"(?:[^"\\\n]|\\.)*")"""
    r"""|(?P<char>'(?:[^'\\\n]|\\.)*')"""
    r"""|(?P<number>\.?[0-9](?:'[0-9A-Za-z_]|[eEpP][+-]|[0-9A-Za-z_.])*)"""
    r"""|(?P<ident>[A-Za-z_][A-Za-z0-9_]*)""",
    re.S,
)


def strip_code(src):
    """The source with comments and string and character literals blanked."""
    src = src.replace("\\\r\n", "").replace("\\\n", "")  # line splices first, as the compiler does

    def blank(m):
        if m.lastgroup in ("number", "ident"):
            return m.group(0)
        return " " + "\n" * m.group(0).count("\n")

    return CODE_TOKEN_RE.sub(blank, src)


def strip_comments(src):
    """Comments removed, string literals kept (for the definitions file)."""
    def blank(m):
        if m.lastgroup == "comment":
            return " " + "\n" * m.group(0).count("\n")
        return m.group(0)

    return CODE_TOKEN_RE.sub(blank, src)


def unescape_c(s):
    out = bytearray()
    simple = {"n": 10, "t": 9, "r": 13, "\\": 92, '"': 34, "'": 39, "?": 63, "a": 7, "b": 8, "f": 12, "v": 11}
    i = 0
    while i < len(s):
        c = s[i]
        if c != "\\":
            out += c.encode("utf-8")
            i += 1
            continue
        i += 1
        e = s[i]
        if e == "x":
            j = i + 1
            while j < len(s) and s[j] in "0123456789abcdefABCDEF":
                j += 1
            out.append(int(s[i + 1:j], 16))
            i = j
        elif e in "01234567":
            j = i
            while j < len(s) and j < i + 3 and s[j] in "01234567":
                j += 1
            out.append(int(s[i:j], 8))
            i = j
        elif e in simple:
            out.append(simple[e])
            i += 1
        else:
            raise ValueError("unknown escape \\" + e)
    return out.decode("utf-8")


def c_string(text):
    # Octal escapes always take three digits, so a following digit stays apart;
    # "?" is escaped too, so no pair of them reads as a trigraph.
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
    # The same function as qstr_compute_hash: 5381, h = h * 33 ^ byte in a
    # 32-bit word, low 8 bits, 0 stored as 1.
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


class DefError(Exception):
    pass


QDEF_LINE_RE = re.compile(r'QDEF\(\s*([A-Za-z0-9_]+)\s*,\s*"((?:[^"\\]|\\.)*)"\s*\)\Z')
Q_LINE_RE = re.compile(r"Q\(\s*([A-Za-z_][A-Za-z0-9_]*)\s*\)\Z")


def parse_defs(path, src):
    """name -> text from a definitions file; anything else on a line is an error."""
    defs = {}
    for lineno, line in enumerate(strip_comments(src).split("\n"), 1):
        line = line.strip()
        if not line:
            continue
        m = QDEF_LINE_RE.match(line)
        if m:
            name, text = m.group(1), unescape_c(m.group(2))
        else:
            m = Q_LINE_RE.match(line)
            if not m:
                raise DefError("%s:%d: expected QDEF(name, \"text\") or Q(name)" % (path, lineno))
            name = text = m.group(1)
        if name in RESERVED:
            raise DefError("%s:%d: OV_QSTR_%s is reserved" % (path, lineno, name))
        if defs.get(name, text) != text:
            raise DefError("%s:%d: %s defined twice with different texts" % (path, lineno, name))
        defs[name] = text
    return defs


def check_text(where, text):
    data = text.encode("utf-8")
    if len(data) > QSTR_MAX_LEN:
        raise DefError("%s: longer than %d bytes" % (where, QSTR_MAX_LEN))
    if b"\0" in data:
        raise DefError("%s: contains a NUL byte" % where)


def collect(files):
    """(names, main_sorted): enum name -> index, and the main pool's texts."""
    defs = {}
    used = set()
    for path in files:
        with open(path, encoding="utf-8", errors="replace") as f:
            src = f.read()
        if os.path.basename(path) == "qstrdefs.def":
            defs.update(parse_defs(path, src))
            continue
        used.update(n for n in QSTR_RE.findall(strip_code(src)) if n not in RESERVED)

    static_index = {text: i for i, text in enumerate(STATIC) if text is not None}
    static_names = {}
    for text, i in static_index.items():
        name = STATIC_NAMES.get(text, text)
        assert name == "" or IDENT_RE.match(name), name
        static_names[name] = i

    texts = {}  # enum name (without the prefix) -> text, for everything outside the static pool
    for name, text in defs.items():
        if name in static_names and STATIC[static_names[name]] != text:
            raise DefError("QDEF(%s): the static entry %d is %r" % (name, static_names[name], STATIC[static_names[name]]))
        check_text("QDEF(%s)" % name, text)
        texts[name] = text
    for name in sorted(used):
        if name in static_names or name in texts:
            continue
        if MANGLED_RE.search(name):
            print("gen_qstr.py: warning: OV_QSTR_%s has no QDEF; its text is the name itself" % name,
                  file=sys.stderr)
        check_text("OV_QSTR_" + name, name)
        texts[name] = name

    main_sorted = sorted({t for t in texts.values() if t not in static_index}, key=lambda t: t.encode("utf-8"))
    main_index = {t: STATIC_LEN + i for i, t in enumerate(main_sorted)}
    names = dict(static_names)
    for name, text in texts.items():
        names[name] = static_index[text] if text in static_index else main_index[text]
    return names, main_sorted


def emit_enum(names, main_len):
    lines = [
        "// Generated by tools/gen_qstr.py: do not edit.",
        "#pragma once",
        "enum ov_qstr_enum_t : unsigned {",
        "    OV_QSTRnull = 0,",
    ]
    for name in sorted(names, key=lambda n: (names[n], n)):
        lines.append("    OV_QSTR_%s = %d," % (name, names[name]))
    lines += [
        "    OV_QSTR_STATIC_POOL_LEN = %d," % STATIC_LEN,
        "    OV_QSTR_MAIN_POOL_LEN = %d," % main_len,
        "    OV_QSTR_BUILTIN_NUM = %d," % (STATIC_LEN + main_len),
        "};",
        "",
    ]
    return "\n".join(lines)


def emit_pool(sym, prev, first, texts, is_sorted):
    """One pool record with its hash and length tables."""
    n = len(texts)
    data = [b"" if t is None else t.encode("utf-8") for t in texts]
    # The null entry gets hash 0, which no lookup ever matches.
    hashes = ["0" if t is None else str(compute_hash(d)) for t, d in zip(texts, data)]
    lines = [
        "static constinit const qstr_hash_t %s_hashes[%d] = {%s};" % (sym, max(n, 1), ", ".join(hashes) or "0"),
        "static constinit const qstr_len_t %s_lengths[%d] = {%s};" % (sym, max(n, 1), ", ".join(str(len(d)) for d in data) or "0"),
        'extern constinit const qstr_pool_rom_t<%d> %s_rom asm("%s") = {' % (n, sym, sym),
        "    %s, %d, %d, ORVANE_ALLOC_QSTR_ENTRIES_INIT, %d," % (prev, first, 1 if is_sorted else 0, n),
        "    %s_hashes, %s_lengths, {" % (sym, sym),
    ]
    for i, t in enumerate(texts):
        lines.append("        %s,  // %d" % (c_string("" if t is None else t), first + i))
    lines.append("    }};")
    return lines


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sources", required=True, help="file listing the sources to scan, one a line")
    ap.add_argument("--out", required=True)
    args = ap.parse_args()

    with open(args.sources, encoding="utf-8") as f:
        files = [line.strip() for line in f if line.strip()]
    try:
        names, main_sorted = collect(files)
    except DefError as e:
        sys.exit("gen_qstr.py: " + str(e))

    os.makedirs(args.out, exist_ok=True)
    write_if_changed(os.path.join(args.out, "qstrdefs.generated.h"), emit_enum(names, len(main_sorted)))

    body = [
        "// Generated by tools/gen_qstr.py: do not edit. Included by py/qstr.cpp only,",
        "// which defines qstr_pool_rom_t<N> with the layout of qstr_pool_t. Each record",
        "// takes the symbol that other files declare as `extern const qstr_pool_t`.",
        "#pragma once",
    ]
    body += emit_pool("ov_qstr_static_pool", "nullptr", 0, STATIC, False)
    body += emit_pool("ov_qstr_const_pool", "&ov_qstr_static_pool", STATIC_LEN, main_sorted, True)
    body.append("")
    write_if_changed(os.path.join(args.out, "qstrpool.generated.h"), "\n".join(body))

    allq = ["" if t is None else t for t in STATIC] + main_sorted
    write_if_changed(os.path.join(args.out, "qstrlist.json"), json.dumps(allq, ensure_ascii=False, indent=0) + "\n")


if __name__ == "__main__":
    main()
