#!single
if 1:
    1
  2
