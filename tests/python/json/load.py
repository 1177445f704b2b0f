# json.load from in-memory streams holding one JSON document.
import io
import json

print(json.load(io.StringIO('{"a": [1, 2, {"b": null}]}')))
print(json.load(io.StringIO("  [1.5, -2, \"x\"]  ")))
print(json.load(io.BytesIO(b'"bytes stream"')))
print(json.load(io.StringIO("12345")))
print(json.load(io.StringIO('"\\u00e9t\\u00e9"')))

try:
    json.load(io.StringIO(""))
except ValueError:
    print("ValueError")
