if 1:
	x = 1
	if x:
	        y = 2
	z = 3
def f():
  if True:
        return (1,
  2,
      3)
  return [
]
# comment
    # indented comment
x = 1 # trailing
