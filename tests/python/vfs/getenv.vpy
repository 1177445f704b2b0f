# os.getenv over /settings.toml (the program writes the file first): quoted
# and unquoted values, escapes, comments, prefixes and table headers.
import os
print(os.getenv("ANY"), os.getenv("ANY", "dflt"))  # the new drive's file is empty
with open("/settings.toml", "w") as f:
    f.write('LUMARO_HEAP_START_SIZE = 0x10000\n')
    f.write('  GREETING = "a\\u00e9b"\n')
    f.write('PLAIN = hello world   # a comment\n')
    f.write('FLAG=true\n')
    f.write('AB = 1\n')
    f.write('ESC = "tab\\there \\"q\\" \\\\ \\U0001F600"\n')
    f.write('TRAILING = "x" junk\n')
    f.write('EMPTY =\n')
    f.write('OPEN = "no end\n')
    f.write('BIG = "\\U00110000"\n')
    f.write('CRLF = value\r\n')
    f.write('[section]\n')
    f.write('LATER = 5\n')
for key in ("LUMARO_HEAP_START_SIZE", "GREETING", "PLAIN", "FLAG", "A", "AB", "ESC", "TRAILING",
            "EMPTY", "OPEN", "BIG", "CRLF", "LATER", "section"):
    print(key, repr(os.getenv(key, "-")))
print(len(os.getenv("GREETING").encode()))
