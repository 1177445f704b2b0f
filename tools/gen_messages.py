#!/usr/bin/env python3
"""Collects and compresses the firmware's stored messages.

Every user-visible message is written in source as OV_ERROR_TEXT("...").
This script gathers those literals, compresses each into a compressed_string
object (one length byte, then a canonical Huffman bitstream, most significant
bit first) and writes:

  messages.generated.h     ov_message_table (literal -> blob offset, used only
                           by the consteval lookup in py/errtext.h), the
                           declaration of ov_message_blob, its size, and the
                           code of the interned-string reference (for tests)
  messagedata.generated.h  the blob and the decoder tables lengths, values,
                           wlencount and words (included by
                           supervisor/messages.cpp only)

Each output is rewritten only when its contents change.

Symbols of the code (values are bytes, so every symbol is below 256):
  1              an interned-string reference: 11 more bits give the index of
                 a built-in qstr; used only for whole words of >= 4 characters
  2..127         that character (the decoder appends any value other than 1,
                 a word or 32..126 as a code point, so the control characters
                 "\\t" "\\n" "\\r" come out as themselves, one byte each)
  128..128+W-1   dictionary word number value - 128
  128+W..255     that code point, appended as UTF-8
Value 0 is never used. A message containing NUL or \\x01 is rejected (the
first cannot be told from the literal's end, the second would read as an
interned-string reference). Because values are bytes, a code point at or
above 256 cannot be stored and is rejected; a code point c in 128..255 lowers
the dictionary size so that 128 + W <= c and the word range never covers it.
Dictionary words are made of ASCII characters 2..127 only, so each word byte
decodes to exactly one output byte.

Words are chosen greedily: each round parses every message at the least cost
under the current code estimate, counts the fragments of 2 to 11 characters
in the stretches still coded character by character, and adds the fragments
that save the most bits (counting their storage in `words`); words the final
parse hardly uses are dropped again, as are words whose concatenation would
show a whole message in plain text. Code lengths come from an ordinary
Huffman construction over the final parse; within one length, symbols are
listed by value.

The generator decodes every compressed message again with the same algorithm
the firmware uses and fails when the result differs.
"""
import argparse
import heapq
import json
import os
import re
import sys

MAX_MESSAGE_BYTES = 255
QSTR_REF_BITS = 11
MAX_WORDS = 128  # symbol values are bytes: 128..255
MIN_WORD_LEN = 2
MAX_WORD_LEN = 11
MIN_QSTR_REF_LEN = 4


class MessageError(Exception):
    pass


# ---- scanning ----------------------------------------------------------------

def strip_comments(src):
    """Replaces comments by spaces (keeping newlines for line numbers)."""
    out = []
    i = 0
    n = len(src)
    while i < n:
        c = src[i]
        if c == "/" and i + 1 < n and src[i + 1] == "/":
            j = src.find("\n", i)
            if j < 0:
                j = n
            out.append(" " * (j - i))
            i = j
        elif c == "/" and i + 1 < n and src[i + 1] == "*":
            j = src.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("".join(ch if ch == "\n" else " " for ch in src[i:j]))
            i = j
        elif c == '"' or (c == "'" and not (i > 0 and (src[i - 1].isalnum() or src[i - 1] == "_"))):
            # a string or character literal (a quote after a digit or letter is
            # a digit separator or part of a prefix, not a literal)
            j = i + 1
            while j < n and src[j] != c and src[j] != "\n":
                j += 2 if src[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(src[i:j])
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


SIMPLE_ESCAPES = {"n": 10, "t": 9, "r": 13, "\\": 92, '"': 34, "'": 39, "?": 63,
                  "a": 7, "b": 8, "f": 12, "v": 11, "e": 27}
HEX = "0123456789abcdefABCDEF"


def unescape_c(body, where):
    """The bytes of a C string literal's body."""
    out = bytearray()
    i = 0
    n = len(body)
    while i < n:
        c = body[i]
        if c != "\\":
            out += c.encode("utf-8")
            i += 1
            continue
        i += 1
        if i >= n:
            raise MessageError("%s: dangling backslash" % where)
        e = body[i]
        if e == "x":
            j = i + 1
            while j < n and body[j] in HEX:
                j += 1
            if j == i + 1:
                raise MessageError("%s: \\x without digits" % where)
            v = int(body[i + 1:j], 16)
            if v > 255:
                raise MessageError("%s: hex escape out of range" % where)
            out.append(v)
            i = j
        elif e in "01234567":
            j = i
            while j < n and j < i + 3 and body[j] in "01234567":
                j += 1
            v = int(body[i:j], 8)
            if v > 255:
                raise MessageError("%s: octal escape out of range" % where)
            out.append(v)
            i = j
        elif e in "uU":
            k = 4 if e == "u" else 8
            digits = body[i + 1:i + 1 + k]
            if len(digits) != k or any(d not in HEX for d in digits):
                raise MessageError("%s: bad universal character name" % where)
            out += chr(int(digits, 16)).encode("utf-8")
            i += 1 + k
        elif e in SIMPLE_ESCAPES:
            out.append(SIMPLE_ESCAPES[e])
            i += 1
        else:
            raise MessageError("%s: unknown escape \\%s" % (where, e))
    return bytes(out)


MARK_RE = re.compile(r"(?<![A-Za-z0-9_])OV_ERROR_TEXT\s*\(")
LITERAL_RE = re.compile(r'\s*(?:u8)?"((?:[^"\\\n]|\\.)*)"')


def scan_source(path, src):
    """The message texts (bytes) marked in one source file."""
    src = strip_comments(src)
    found = []
    for m in MARK_RE.finditer(src):
        line = src.count("\n", 0, m.start()) + 1
        where = "%s:%d" % (path, line)
        pos = m.end()
        parts = []
        while True:
            lm = LITERAL_RE.match(src, pos)
            if not lm:
                break
            parts.append(unescape_c(lm.group(1), where))
            pos = lm.end()
        rest = src[pos:pos + 200].lstrip()
        if not parts:
            # a macro parameter (the definition of OV_ERROR_TEXT itself or a
            # wrapper around it): nothing to collect here
            continue
        if not rest.startswith(")"):
            raise MessageError("%s: OV_ERROR_TEXT takes string literals only" % where)
        found.append((b"".join(parts), where))
    return found


def collect_messages(files):
    messages = {}  # bytes -> first place seen
    for path in files:
        with open(path, encoding="utf-8", errors="surrogateescape") as f:
            src = f.read()
        if "OV_ERROR_TEXT" not in src:
            continue
        for text, where in scan_source(path, src):
            messages.setdefault(text, where)
    for text, where in messages.items():
        if len(text) > MAX_MESSAGE_BYTES:
            raise MessageError("%s: message is %d bytes, at most %d can be stored" %
                               (where, len(text), MAX_MESSAGE_BYTES))
        if b"\0" in text or b"\1" in text:
            raise MessageError("%s: a message cannot contain the bytes 0 or 1" % where)
        try:
            s = text.decode("utf-8")
        except UnicodeDecodeError:
            raise MessageError("%s: message is not UTF-8" % where)
        for ch in s:
            if ord(ch) >= 256:
                raise MessageError("%s: the character U+%04X cannot be stored in a message "
                                   "(only code points below 256)" % (where, ord(ch)))
    messages.setdefault(b"", "(always present)")
    return messages


# ---- compression -------------------------------------------------------------

def is_ident(ch):
    return ch.isascii() and (ch.isalnum() or ch == "_")


def word_char_ok(ch):
    return 2 <= ord(ch) < 128


class Compressor:
    def __init__(self, texts, qstrs):
        self.texts = texts  # list of str
        self.qstr_index = {}
        for i, q in enumerate(qstrs[:1 << QSTR_REF_BITS]):
            if len(q) >= MIN_QSTR_REF_LEN and q not in self.qstr_index:
                self.qstr_index[q] = i
        self.max_word_count = MAX_WORDS
        for t in texts:
            for ch in t:
                if ord(ch) >= 128:
                    self.max_word_count = min(self.max_word_count, ord(ch) - 128)
        self.qstr_matches = [self.find_qstr_refs(t) for t in texts]
        self.whole = set(texts)
        self.words = []

    def find_qstr_refs(self, t):
        """For each start position, the (end, qstr index) of whole-word matches."""
        n = len(t)
        if not self.qstr_index:
            return {}
        maxlen = max(len(q) for q in self.qstr_index)
        starts = [i for i in range(n) if i == 0 or not is_ident(t[i - 1]) or not is_ident(t[i])]
        ends = [j for j in range(1, n + 1) if j == n or not is_ident(t[j]) or not is_ident(t[j - 1])]
        found = {}
        for i in starts:
            for j in ends:
                if j - i < MIN_QSTR_REF_LEN:
                    continue
                if j - i > maxlen:
                    break
                # whole words only: no identifier character continues the match
                if i > 0 and is_ident(t[i - 1]) and is_ident(t[i]):
                    continue
                if j < n and is_ident(t[j]) and is_ident(t[j - 1]):
                    continue
                q = self.qstr_index.get(t[i:j])
                if q is not None:
                    found.setdefault(i, []).append((j, q))
        return found

    def parse(self, k, word_ids, word_lens, cost):
        """Cheapest token sequence of message k under the cost function."""
        t = self.texts[k]
        n = len(t)
        refs = self.qstr_matches[k]
        best = [0.0] * (n + 1)
        choice = [None] * (n + 1)
        for i in range(n - 1, -1, -1):
            ch = ord(t[i])
            b = cost(ch) + best[i + 1]
            c = (i + 1, ch, None)
            for L in word_lens.get(t[i], ()):
                if i + L > n:
                    break
                w = word_ids.get(t[i:i + L])
                if w is not None:
                    v = cost(128 + w) + best[i + L]
                    if v < b:
                        b, c = v, (i + L, 128 + w, None)
            for j, q in refs.get(i, ()):
                v = cost(1) + QSTR_REF_BITS + best[j]
                if v < b:
                    b, c = v, (j, 1, q)
            best[i] = b
            choice[i] = c
        tokens = []
        i = 0
        while i < n:
            j, sym, q = choice[i]
            tokens.append((sym, q, i, j))
            i = j
        return tokens

    def parse_all(self, cost):
        word_ids = {w: i for i, w in enumerate(self.words)}
        word_lens = {}  # first character -> the word lengths, shortest first
        for w in self.words:
            word_lens.setdefault(w[0], set()).add(len(w))
        word_lens = {ch: sorted(ls) for ch, ls in word_lens.items()}
        return [self.parse(k, word_ids, word_lens, cost) for k in range(len(self.texts))]

    @staticmethod
    def estimate(freq):
        """Code lengths (as costs) of the symbols in freq; a symbol not used yet
        (a word just added) is assumed to get a code as long as the longest."""
        lengths = huffman_lengths(freq)
        default = max(lengths.values()) if lengths else 8
        return lambda s: lengths.get(s, default)

    def choose_words(self):
        cost = lambda s: 6 if s < 128 else 7
        while len(self.words) < self.max_word_count:
            chosen = set(self.words)
            parsed = self.parse_all(cost)
            freq = count_symbols(parsed)
            cost = self.estimate(freq)
            char_bits = sum(cost(s) * f for s, f in freq.items() if s < 128) / max(
                1, sum(f for s, f in freq.items() if s < 128))
            word_bits = max(cost(128 + len(self.words)), 4)
            # count non-overlapping occurrences of fragments of literal runs
            counts = {}
            last_end = {}
            for k, tokens in enumerate(parsed):
                t = self.texts[k]
                run_start = None
                for idx in range(len(tokens) + 1):
                    lit = idx < len(tokens) and 2 <= tokens[idx][0] < 128
                    if lit and run_start is None:
                        run_start = tokens[idx][2]
                    if not lit and run_start is not None:
                        run_end = tokens[idx - 1][3]
                        seg = run_start
                        while seg < run_end:
                            # split the run at characters that words cannot hold
                            if not word_char_ok(t[seg]):
                                seg += 1
                                continue
                            seg_end = seg
                            while seg_end < run_end and word_char_ok(t[seg_end]):
                                seg_end += 1
                            for i in range(seg, seg_end):
                                for L in range(MIN_WORD_LEN, min(MAX_WORD_LEN, seg_end - i) + 1):
                                    s = t[i:i + L]
                                    key = (k, s)
                                    if last_end.get(key, -1) > i:
                                        continue
                                    last_end[key] = i + L
                                    counts[s] = counts.get(s, 0) + 1
                            seg = seg_end
                        run_start = None
            scored = []
            for s, c in counts.items():
                if c < 2 or s in self.whole or s in chosen:
                    continue
                gain = c * (len(s) * char_bits - word_bits) - len(s) * 8
                if gain > 0:
                    scored.append((gain, s))
            if not scored:
                break
            scored.sort(key=lambda x: (-x[0], x[1]))
            # take several fragments a round when they do not interfere
            picked = []
            budget = min(8, self.max_word_count - len(self.words))
            for gain, s in scored:
                if len(picked) >= budget:
                    break
                if any(s in p or p in s or overlaps(s, p) for p in picked):
                    continue
                picked.append(s)
            self.words.extend(picked)
        # words are stored grouped by length; the symbol follows that order
        self.words.sort(key=lambda w: (len(w), w))
        # drop words that the final parse hardly uses: storing them costs more
        # than they save
        while self.words:
            cost = self.estimate(count_symbols(self.parse_all(cost)))
            uses = count_symbols(self.parse_all(cost))
            keep = [w for i, w in enumerate(self.words) if uses.get(128 + i, 0) >= 2]
            if len(keep) == len(self.words):
                break
            self.words = keep

    def keep_messages_out_of_words(self):
        """The words are stored as plain characters, one after the other: drop
        words until no message of four or more characters shows in that run."""
        while True:
            run = "".join(self.words)
            hit = next((t for t in self.texts if len(t) >= 4 and t in run), None)
            if hit is None:
                return
            start = run.index(hit)
            pos = 0
            for i, w in enumerate(self.words):
                if pos + len(w) > start:
                    del self.words[i]
                    break
                pos += len(w)

    def compress(self):
        self.choose_words()
        self.keep_messages_out_of_words()
        cost = lambda s: 6 if s < 128 else 7
        for _ in range(3):
            parsed = self.parse_all(cost)
            cost = self.estimate(count_symbols(parsed))
        parsed = self.parse_all(cost)
        freq = count_symbols(parsed)
        # a complete code needs two symbols at least
        for filler in (ord(" "), ord("e")):
            if len(freq) >= 2:
                break
            freq.setdefault(filler, 0)
        lengths = huffman_lengths(freq)
        codes, counts, values = canonical(lengths)
        objects = []
        for k, tokens in enumerate(parsed):
            bits = []
            for sym, q, _, _ in tokens:
                code, nbits = codes[sym]
                bits.append(format(code, "0%db" % nbits))
                if sym == 1:
                    bits.append(format(q, "0%db" % QSTR_REF_BITS))
            bitstr = "".join(bits)
            bitstr += "0" * (-len(bitstr) % 8)
            data = bytes(int(bitstr[i:i + 8], 2) for i in range(0, len(bitstr), 8))
            objects.append(bytes([len(self.texts[k].encode("utf-8"))]) + data)
        return objects, counts, values, codes


def overlaps(a, b):
    """True if a suffix of one is a prefix of the other."""
    for x, y in ((a, b), (b, a)):
        for L in range(1, min(len(x), len(y))):
            if x[-L:] == y[:L]:
                return True
    return False


def count_symbols(parsed):
    freq = {}
    for tokens in parsed:
        for sym, _, _, _ in tokens:
            freq[sym] = freq.get(sym, 0) + 1
    return freq


def huffman_lengths(freq):
    if not freq:
        return {}
    if len(freq) == 1:
        return {next(iter(freq)): 1}
    heap = [(f, i, [s]) for i, (s, f) in enumerate(sorted(freq.items()))]
    heapq.heapify(heap)
    depth = {s: 0 for s in freq}
    serial = len(heap)
    while len(heap) > 1:
        f1, _, s1 = heapq.heappop(heap)
        f2, _, s2 = heapq.heappop(heap)
        for s in s1 + s2:
            depth[s] += 1
        heapq.heappush(heap, (f1 + f2, serial, s1 + s2))
        serial += 1
    return depth


def canonical(lengths):
    """Codes, per-length counts and symbol order of the canonical code."""
    maxlen = max(lengths.values())
    order = sorted(lengths, key=lambda s: (lengths[s], s))
    counts = [0] * maxlen
    for s in order:
        counts[lengths[s] - 1] += 1
    codes = {}
    code = 0
    cur = 1
    for s in order:
        while cur < lengths[s]:
            code <<= 1
            cur += 1
        codes[s] = (code, cur)
        code += 1
    # complete: the code after the last one of the longest length overflows
    assert code == 1 << maxlen, "Huffman code is not complete"
    return codes, counts, order


def decode(obj, lengths, values, wlencount, words, qstrs):
    """The firmware's decoder, for checking the output."""
    length = obj[0]
    bits = "".join(format(b, "08b") for b in obj[1:])
    pos = [0]

    def bit():
        b = int(bits[pos[0]])
        pos[0] += 1
        return b

    out = bytearray()

    def emit(sym):
        if sym == 1:
            q = 0
            for _ in range(QSTR_REF_BITS):
                q = q * 2 + bit()
            out.extend(qstrs[q].encode("utf-8"))
        elif 128 <= sym < 128 + sum(wlencount):
            w = sym - 128
            L, P = 2, 0
            while w >= wlencount[L - 2]:
                w -= wlencount[L - 2]
                P += wlencount[L - 2] * L
                L += 1
            for ch in words[P + w * L:P + w * L + L]:
                emit(ord(ch))
        elif 32 <= sym <= 126:
            out.append(sym)
        else:
            out.extend(chr(sym).encode("utf-8"))

    while len(out) < length:
        code, k = 0, 0
        limit = index = lengths[0]
        while True:
            code = code * 2 + bit()
            if code < limit:
                emit(values[index + code - limit])
                break
            k += 1
            limit = limit * 2 + lengths[k]
            index += lengths[k]
    rest = bits[pos[0]:]
    if len(rest) >= 8 or "1" in rest:
        raise MessageError("trailing bits after a message")
    return bytes(out)


# ---- output ------------------------------------------------------------------

def c_string(data):
    out = []
    for b in data:
        ch = chr(b)
        if ch == '"' or ch == "\\":
            out.append("\\" + ch)
        elif 32 <= b < 127 and ch != "?":
            out.append(ch)
        else:
            out.append("\\%03o" % b)
    return '"' + "".join(out) + '"'


def c_char(ch):
    b = ord(ch)
    if ch == "'" or ch == "\\":
        return "'\\" + ch + "'"
    if 32 <= b < 127:
        return "'" + ch + "'"
    return "'\\%03o'" % b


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


def wrap(items, indent="    ", width=100):
    lines = []
    cur = indent
    for it in items:
        piece = it + ","
        if len(cur) + len(piece) + 1 > width and cur.strip():
            lines.append(cur.rstrip())
            cur = indent
        cur += piece + " "
    if cur.strip():
        lines.append(cur.rstrip())
    return lines


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sources", required=True, help="file listing the sources to scan, one a line")
    ap.add_argument("--qstrs", required=True, help="JSON array of the built-in strings by index")
    ap.add_argument("--out", required=True)
    args = ap.parse_args()

    with open(args.sources, encoding="utf-8") as f:
        files = [line.strip() for line in f if line.strip()]
    with open(args.qstrs, encoding="utf-8") as f:
        qstrs = json.load(f)

    try:
        messages = collect_messages(files)
        raw = sorted(messages)
        texts = [m.decode("utf-8") for m in raw]
        comp = Compressor(texts, qstrs)
        objects, lengths, values, codes = comp.compress()
        words = comp.words
        wlencount = [sum(1 for w in words if len(w) == L) for L in range(MIN_WORD_LEN, MAX_WORD_LEN + 1)]
        while len(wlencount) > 1 and wlencount[-1] == 0:
            wlencount.pop()
        for m, obj in zip(raw, objects):
            if decode(obj, lengths, values, wlencount, "".join(words), qstrs) != m:
                raise MessageError("internal error: message %r does not decode back" % m)
    except MessageError as e:
        sys.exit("gen_messages.py: error: " + str(e))

    offsets = []
    blob = bytearray()
    for obj in objects:
        offsets.append(len(blob))
        blob += obj
    if len(blob) > 0xFFFF:
        sys.exit("gen_messages.py: error: %d bytes of messages do not fit 16-bit offsets" % len(blob))

    plain = sum(len(m) for m in raw)
    summary = "%d messages, %d bytes of text, %d bytes compressed; %d dictionary words, codes of %d to %d bits" % (
        len(raw), plain, len(blob), len(words),
        next(i + 1 for i, c in enumerate(lengths) if c), len(lengths))

    hdr = [
        "// Generated by tools/gen_messages.py: do not edit.",
        "// " + summary,
        "#pragma once",
        "#include <cstdint>",
        "",
        "struct ov_message_entry_t {",
        "    const char *text;",
        "    uint16_t offset;",
        "};",
        "",
        "// Only the compile-time lookup reads this table; it never reaches the image.",
        "inline constexpr ov_message_entry_t ov_message_table[] = {",
    ]
    for m, off in zip(raw, offsets):
        hdr.append("    {%s, %d}," % (c_string(m), off))
    hdr += [
        "};",
        "",
        "extern const uint8_t ov_message_blob[];",
        "inline constexpr uint16_t ov_message_blob_size = %d;" % len(blob),
        "",
        "// The code of the interned-string reference (for tests that build a",
        "// message by hand); 0 bits when no message uses one.",
        "inline constexpr uint32_t ov_message_qstr_ref_code = %d;" % (codes[1][0] if 1 in codes else 0),
        "inline constexpr uint8_t ov_message_qstr_ref_bits = %d;" % (codes[1][1] if 1 in codes else 0),
        "",
    ]
    write_if_changed(os.path.join(args.out, "messages.generated.h"), "\n".join(hdr))

    body = [
        "// Generated by tools/gen_messages.py: do not edit. Included by",
        "// supervisor/messages.cpp only.",
        "// " + summary,
        "#pragma once",
        "",
        "// Huffman codes of each length (index 0: one bit).",
        "static constinit const uint8_t lengths[%d] = {" % len(lengths),
    ]
    body += wrap(str(c) for c in lengths)
    body += ["};", "", "// The symbols in canonical code order.",
             "static constinit const uint8_t values[%d] = {" % len(values)]
    body += wrap(str(v) for v in values)
    body += ["};", "", "// Dictionary words of 2, 3, ... characters.",
             "static constinit const uint8_t wlencount[%d] = {" % len(wlencount)]
    body += wrap(str(c) for c in wlencount)
    body += ["};", ""]
    allwords = "".join(words)
    body.append("static constinit const char words[%d] = {" % max(1, len(allwords)))
    body += wrap([c_char(ch) for ch in allwords] or ["0"])
    body += ["};", "", "// Every compressed_string, one after the other.",
             "constinit const uint8_t ov_message_blob[%d] = {" % len(blob)]
    body += wrap("0x%02x" % b for b in blob)
    body += ["};", ""]
    write_if_changed(os.path.join(args.out, "messagedata.generated.h"), "\n".join(body))
    print("gen_messages.py: " + summary)


if __name__ == "__main__":
    main()
