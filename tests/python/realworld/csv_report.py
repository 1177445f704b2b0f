# An in-memory CSV parsed with StringIO and summarised.
import io

text = '''name,team,score
ada,red,91
bob,blue,78
cy,red,85
dee,green,62
eve,blue,99
'''

f = io.StringIO(text)
header = f.readline().strip().split(',')
rows = []
for line in f:
    line = line.strip()
    if not line:
        continue
    rows.append(dict(zip(header, line.split(','))))
teams = {}
for r in rows:
    teams.setdefault(r['team'], []).append(int(r['score']))
out = io.StringIO()
out.write('team,count,best,mean\n')
for team in sorted(teams):
    s = teams[team]
    out.write('{},{},{},{:.1f}\n'.format(team, len(s), max(s), sum(s) / len(s)))
print(out.getvalue(), end='')
print(len(rows), header, sorted(rows[0].items()))
with io.StringIO() as g:
    print('via print', 42, sep='|', file=g)
    print(repr(g.getvalue()))
b = io.BytesIO(b'line one\nline two\n')
print(b.readline(), b.read(4), b.tell(), b.seek(0), b.readlines())
