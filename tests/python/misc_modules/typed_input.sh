#!/bin/sh
# tests/python/misc_modules/typed_input.sh ORVANE: what the console modules do
# with typed bytes, fed to the interpreter's standard input (the programs in
# this folder see an input that has ended). Prints "N passed, N failed".
orvane=$1
passed=0
failed=0

# check NAME INPUT CODE EXPECTED: INPUT and EXPECTED are printf formats; the
# output is compared with its "\r" removed.
check() {
    got=$(printf "$2" | "$orvane" -c "$3" 2>&1 | tr -d '\r'; echo x)
    want=$(printf "$4"; echo x)
    if [ "$got" = "$want" ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL $1"
        printf '  expected: %s\n  got:      %s\n' "$want" "$got"
    fi
}

show='import getpass
try:
    print(repr(getpass.getpass()))
except BaseException as e:
    print(type(e).__name__, e.args)'

# Nothing is echoed: the prompt, then only the line break of Enter.
check 'backspace' 'ab\010c\r' "$show" "Password: \n'ac'\n"
check 'delete and empty backspace' '\177\010xy\177z\r' "$show" "Password: \n'xz'\n"
check 'control bytes ignored' 'a\nb\tc\001\033\r' "$show" "Password: \n'abc'\n"
check 'ctrl-d after text ignored' 'ab\004c\r' "$show" "Password: \n'abc'\n"
check 'ctrl-d on empty entry' '\004' "$show" "Password: EOFError ()\n"
check 'ctrl-d after deleting all' 'a\010\004' "$show" "Password: EOFError ()\n"
check 'ctrl-c' 'ab\003' "$show" "Password: KeyboardInterrupt ()\n"
check 'end of input keeps the entry' 'abc' "$show" "Password: 'abc'\n"
check 'utf-8 text' 'p\303\251\r' "$show" "Password: \n'p\303\251'\n"
check 'invalid utf-8' '\377\r' "$show" "Password: \nUnicodeError ()\n"
check 'only the first line' 'one\rtwo\r' "$show" "Password: \n'one'\n"
check 'prompt to a stream' 'x\r' 'import getpass, sys
print(getpass.getpass("Key: ", sys.stdout))' "Key: \nx\n"

# The warnings filter outlives the interpreter: set in one raw-REPL run, it
# holds after the soft reset that starts the next one.
got=$(printf '\001import warnings\nwarnings.simplefilter("error")\n\004\004import warnings\ntry:\n warnings.warn("x")\nexcept Warning as e:\n print("raised", e)\n\004' |
      "$orvane" 2>&1 | tr -d '\r')
case "$got" in
    *'soft reboot'*'raised x'*) passed=$((passed + 1)) ;;
    *) failed=$((failed + 1)); echo "FAIL warnings filter across a soft reset"; echo "$got" ;;
esac

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
