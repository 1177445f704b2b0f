# The REPL's result printer and input() at the end of the console input.
__repl_print__(None)
__repl_print__(5)
print(_)
__repl_print__('text')
print(_)
__repl_print__(None)
print(_)

try:
    input('prompt> ')
except EOFError as e:
    print('EOFError', e.args)
