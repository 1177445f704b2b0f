# bit_length, to_bytes and from_bytes.
for v in [0, 1, -1, 255, 256, ~0x3fffffff, 2**30, 2**31, 2**100, -(2**100), 0xFFFF, -0x10000]:
    print(v, v.bit_length())
print((5).to_bytes(2, 'little'), (-1).to_bytes(2, 'big', signed=True), (65).to_bytes(1, 'big'))
print((2**70).to_bytes(9, 'little'), (2**64 - 1).to_bytes(10, 'big'), (-(2**63)).to_bytes(8, 'little', signed=True))
print((-0x1234).to_bytes(6, 'little', signed=True), (0x3fffffff).to_bytes(6, 'big'), (0).to_bytes(0, 'big'))
print(int.from_bytes(bytes([1, 0]), 'little'), int.from_bytes(b'', 'big'), int.from_bytes(b'\x01\x00', 'big'))
print(int.from_bytes(b'\x3f\xff\xff\xff', 'big'), int.from_bytes(b'\x40\x00\x00\x00', 'big'))
print(int.from_bytes(b'\xff' * 10, 'big'), int.from_bytes((2**70).to_bytes(9, 'little'), 'little') == 2**70)
print(int.from_bytes(bytearray(b'\x00\x01\x02'), 'little'))
for v, n, signed in [(256, 1, False), (-1, 1, False), (128, 1, True), (-129, 1, True), (2**32, 4, False),
                     (-(2**63) - 1, 8, True), (2**64, 8, False)]:
    try:
        print(v.to_bytes(n, 'big', signed=signed))
    except OverflowError:
        print('OverflowError', v, n)
try:
    int.from_bytes(b'\x01', 'middle')
except ValueError:
    print('ValueError')
try:
    (1).to_bytes(-1, 'big')
except ValueError:
    print('ValueError')
