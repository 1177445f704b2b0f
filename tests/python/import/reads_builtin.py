# Reads a name that only the builtins module provides once a test sets it.
def get():
    return added_builtin
