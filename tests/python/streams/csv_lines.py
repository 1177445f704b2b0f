# An in-memory CSV file, written and then parsed line by line.
import io

DATA = '''name,city,count,note
alice,Oslo,3,
bob,"Porto, PT",12,"says ""hi"""
carol,Oslo,7,plain
dave,Lima,0,"multi word note"
'''


def split_row(line):
    # Fields separated by commas; a quoted field may hold commas and "" for a quote.
    fields = []
    field = ''
    quoted = False
    i = 0
    while i < len(line):
        c = line[i]
        if quoted:
            if c == '"':
                if i + 1 < len(line) and line[i + 1] == '"':
                    field += '"'
                    i += 1
                else:
                    quoted = False
            else:
                field += c
        elif c == '"':
            quoted = True
        elif c == ',':
            fields.append(field)
            field = ''
        else:
            field += c
        i += 1
    fields.append(field)
    return fields


src = io.StringIO(DATA)
header = split_row(src.readline().rstrip('\n'))
print(header)
rows = []
for line in src:
    rows.append(dict(zip(header, split_row(line.rstrip('\n')))))
for r in rows:
    print(r['name'], repr(r['city']), int(r['count']), repr(r['note']))

# Totals per city, written out as a new CSV.
totals = {}
for r in rows:
    totals[r['city']] = totals.get(r['city'], 0) + int(r['count'])
out = io.StringIO()
out.write('city,total\n')
for city in sorted(totals):
    name = '"%s"' % city if ',' in city else city
    print(name, totals[city], sep=',', file=out)
text = out.getvalue()
print(text, end='')

# Reading the result back gives the same rows.
back = io.StringIO(text)
print(back.readline(), end='')
print([split_row(l.rstrip('\n')) for l in back.readlines()])
print(src.read() == '', back.tell() == len(text))
