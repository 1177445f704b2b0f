# A sibling that the other package modules import relatively.
v = 42
