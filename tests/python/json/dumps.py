# json.dumps and json.dump where this system writes what CPython writes:
# scalars, containers, string escapes of ASCII text, separators.
import io
import json

for v in [None, True, False, 0, -7, 12345678901234567890, -2**70, 1.5, -0.25, 1e16, 1e-5, 100.0,
          "", "plain", 'quote " and \\ backslash', "tab\tnewline\nreturn\r", "\x01\x1f control",
          [], [1, 2, 3], (), (1, "two", None), [[[]], [(1,)]], {}, {"k": [1, {"n": None}]},
          {"a": {"b": {"c": [True, False]}}}]:
    print(json.dumps(v))

# Integer keys are written as strings.
print(json.dumps({1: None}), json.dumps({-5: [1]}))

# Separators: the item separator then the key separator.
print(json.dumps([1, {"a": 2}], separators=(",", ":")))
print(json.dumps([1, [2, 3], {"x": (4, 5)}], separators=(" ; ", " = ")))
print(json.dumps({"a": 1}, separators=None))

# dump writes the same text to a stream.
out = io.StringIO()
print(json.dump({"list": [1, 2, (True,)]}, out))
print(out.getvalue())
out = io.StringIO()
json.dump("x", out, separators=(",", ":"))
json.dump([1, 2], out, separators=(",", ":"))
print(out.getvalue())

# Subclasses of dict, list, str and int are written as their base type is,
# whatever their __repr__ says.
class D(dict):
    def __repr__(self):
        return "D()"

class L(list):
    pass

class S(str):
    pass

class I(int):
    pass

d = D()
d["x"] = L([1, S("s"), I(7)])
print(json.dumps(d), json.dumps([D(), L()]))
# A key of a str subclass is a string key.
print(json.dumps({S("k"): S("v"), I(2): 3}), json.dumps(D({S("a"): L()}), separators=(",", ":")))

# Values that JSON cannot hold.
for v in [{1, 2}, object(), [1, object()], {"k": {2}}]:
    try:
        json.dumps(v)
        print("no error")
    except TypeError:
        print("TypeError")
