#!single
1 + 2
