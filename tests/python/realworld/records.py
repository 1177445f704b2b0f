# A binary record packed into a bytearray and read back through memoryview
# slices, with array for the samples.
import array

def put_u16(buf, off, v):
    buf[off] = v & 0xff
    buf[off + 1] = v >> 8

def get_u16(view):
    return view[0] | view[1] << 8

samples = array.array('h', [100, -200, 300, -400, 500])
name = 'sensor-7'.encode()
record = bytearray(4 + len(name) + len(samples) * 2)
put_u16(record, 0, 0xbeef)
record[2] = len(name)
record[3] = len(samples)
record[4:4 + len(name)] = name
body = memoryview(record)[4 + len(name):]
for i, s in enumerate(samples):
    v = s & 0xffff
    body[2 * i] = v & 0xff
    body[2 * i + 1] = v >> 8
print(len(record), record[:4], bytes(record[4:12]))

view = memoryview(record)
magic = get_u16(view[0:2])
n_name = view[2]
n_samples = view[3]
got_name = bytes(view[4:4 + n_name]).decode()
data = view[4 + n_name:]
values = []
for i in range(n_samples):
    u = get_u16(data[2 * i:2 * i + 2])
    values.append(u - 0x10000 if u & 0x8000 else u)
print(hex(magic), got_name, values, values == list(samples))
print(bytes(data[:4]).hex(), bytes(data) == bytes(record[12:]), data[1:3].hex())
copy = bytearray(record)
copy[0:2] = b'\x00\x00'
print(record[:2] != copy[:2], len(view), len(samples), sum(samples), array.array('B', b'\x01\x02') + array.array('B', [3]))
