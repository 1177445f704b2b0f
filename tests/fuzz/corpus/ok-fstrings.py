x = 3
name = "w"
a = f"x={x}"
b = f'{x!r} {x!s} {name:>10} {x:{x}d}'
c = f"{{literal}} {x + 1} {'nested'}"
d = f"""multi
{x}
line"""
e = rf"\n{x}" + fr'{x}\t'
f = f"{x}" f"{x}" "plain" f'{x=}'
g = f"{[i for i in range(3)]}{ {1: 2}[1] }"
