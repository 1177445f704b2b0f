# bytes.fromhex, a class method.
print(bytes.fromhex(''), bytes.fromhex('01 ff'), bytes.fromhex('  0aFf  10 '), bytes.fromhex('DEADbeef'))
print(b'x'.fromhex('41'), type(bytes.fromhex('00')))
for bad in ('0', '0g', 'g0', '0 1', '012', 'zz'):
    try:
        bytes.fromhex(bad)
    except ValueError as e:
        print(type(e), e)
