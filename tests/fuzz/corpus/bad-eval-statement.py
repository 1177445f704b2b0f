#!eval
x = 1
