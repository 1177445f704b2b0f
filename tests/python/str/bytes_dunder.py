# bytes() of an object that defines __bytes__.
class WithBytes:
    def __bytes__(self):
        return b'from __bytes__'


print(bytes(WithBytes()))
try:
    bytes(object())
except TypeError:
    print('TypeError')
