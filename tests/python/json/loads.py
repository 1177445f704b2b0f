# json.loads of well-formed JSON text, as CPython reads it.
import json

texts = [
    "0", "-0", "7", "-123", "12345678901234567890123", "1.5", "-2.5e3", "1E2", "2.5e-3",
    '""', '"abc"', '"\\ud83d\\ude00"', '"a\\uD834\\uDD1Eb\\ud83d\\ude00"',
    '"esc \\" \\\\ \\/ \\b \\f \\n \\r \\t"', '"\\u0041\\u00e9\\u4e2d"', '"caf\u00e9 \u4e2d"',
    "true", "false", "null",
    "[]", "[1]", "[1, 2, 3]", '[1, "a", true, null, [2, [3, [4]]]]',
    "{}", '{"a": 1}', '{"a": {"b": {"c": [1, 2, {"d": null}]}}}', '{"k": []}',
    " \t\n\r [ 1 , 2 ] \n ", '[\n  {"x": -1.25},\n  {"y": "z"}\n]',
]
for t in texts:
    v = json.loads(t)
    print(type(v).__name__, repr(v))

# A surrogate pair in two escapes is one character, the last and the first
# beyond U+FFFF included.
print([hex(ord(c)) for c in json.loads('"\\udbff\\udfff\\ud800\\udc00"')])

# Bytes and bytearrays are read as well.
print(json.loads(b'{"b": [1, 2]}'), json.loads(bytearray(b"[true]")))

# A repeated key keeps the last value.
print(json.loads('{"a": 1, "a": 2}'))

# Deep nesting costs no C stack.
deep = json.loads("[" * 500 + "]" * 500)
n = 0
while deep:
    deep = deep[0]
    n += 1
print(n)

# Round trips.
for v in [[1, "two", [3.5, None]], {"nested": {"list": [True, False]}}, "text\nwith\tescapes", -987654321]:
    print(json.loads(json.dumps(v)) == v)

# Malformed text raises ValueError (CPython's JSONDecodeError is one).
for t in ["", "   ", "[", "[1", '{"a": 1', '"unterminated', "tru", "nul", "xyz", "]", "}", "[1] 2", "1 2",
          '{"a": 1}}', "[1]]", '{"a"}', '{"a": 1, "b"}', '[{"a"}, {"b": 1}]', "[1]\x00", "1\x00x", '"a"\x00 ',
          "[1]\x0b", "[1]\x0c"]:
    try:
        json.loads(t)
        print(repr(t), "no error")
    except ValueError:
        print(repr(t), "ValueError")
