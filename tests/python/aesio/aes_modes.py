# The aesio interface: chaining across calls, the mode attribute, rekeying,
# in-place use and the argument checks with their messages.
import aesio

KEY = bytes(range(16))
IV = bytes(range(100, 116))
DATA = bytes(range(32, 64))


def attempt(f, *args, **kwargs):
    try:
        return f(*args, **kwargs)
    except Exception as e:
        return '%s: %s' % (type(e).__name__, e)


def run(aes, fn, data):
    out = bytearray(len(data))
    getattr(aes, fn)(data, out)
    return bytes(out)


print(aesio.MODE_ECB, aesio.MODE_CBC, aesio.MODE_CTR, aesio.block_size, aesio.key_size)

# CBC: one call of 32 bytes equals two calls of 16 (the IV carries the chain).
whole = run(aesio.AES(KEY, aesio.MODE_CBC, IV), 'encrypt_into', DATA)
aes = aesio.AES(KEY, aesio.MODE_CBC, IV)
print(whole == run(aes, 'encrypt_into', DATA[:16]) + run(aes, 'encrypt_into', DATA[16:]))
print(run(aesio.AES(KEY, aesio.MODE_CBC, IV), 'decrypt_into', whole) == DATA)

# CTR: any length; each call starts a fresh counter block, so 20 bytes in one
# call differ from two calls of 10 after the first 10 bytes.
one = run(aesio.AES(KEY, aesio.MODE_CTR, IV), 'encrypt_into', DATA[:20])
aes = aesio.AES(KEY, aesio.MODE_CTR, IV)
two = run(aes, 'encrypt_into', DATA[:10]) + run(aes, 'encrypt_into', DATA[10:20])
print(one[:10] == two[:10], one[10:] != two[10:], len(one))
# The second call used counter block IV+1, as the 16 bytes after a full block
# do: with zero data the output is the keystream itself.
aes = aesio.AES(KEY, aesio.MODE_CTR, IV)
stream = run(aes, 'encrypt_into', bytes(10)) + run(aes, 'encrypt_into', bytes(10))
whole_stream = run(aesio.AES(KEY, aesio.MODE_CTR, IV), 'encrypt_into', bytes(26))
print(stream[:10] == whole_stream[:10], stream[10:] == whole_stream[16:26])
print(run(aesio.AES(KEY, aesio.MODE_CTR, IV), 'decrypt_into', one) == DATA[:20])
print(run(aesio.AES(KEY, aesio.MODE_CTR), 'encrypt_into', b''))
# The counter block is 128-bit big-endian: it wraps from all ones to zero.
top = b'\xff' * 16
a = run(aesio.AES(KEY, aesio.MODE_CTR, top), 'encrypt_into', bytes(32))
b = run(aesio.AES(KEY, aesio.MODE_CTR, bytes(16)), 'encrypt_into', bytes(16))
print(a[16:] == b, a[:16] == run(aesio.AES(KEY), 'encrypt_into', top))

# No IV means 16 zero bytes; keywords; segment_size and counter are accepted.
print(run(aesio.AES(KEY, aesio.MODE_CBC), 'encrypt_into', DATA) ==
      run(aesio.AES(KEY, mode=aesio.MODE_CBC, IV=bytes(16), counter=5, segment_size=128), 'encrypt_into', DATA))
# ECB is CBC with a zero IV for one block.
print(run(aesio.AES(KEY), 'encrypt_into', DATA[:16]) == run(aesio.AES(KEY, 2), 'encrypt_into', DATA[:16]))

# The mode attribute switches the same key.
aes = aesio.AES(KEY)
print(aes.mode)
aes.mode = aesio.MODE_CTR
print(aes.mode, len(run(aes, 'encrypt_into', b'abc')))
print(attempt(setattr, aes, 'mode', 3), aes.mode, attempt(setattr, aes, 'other', 1))
print(attempt(getattr, aes, 'other'))

# rekey replaces key and IV (the chain starts again).
aes = aesio.AES(b'k' * 24, aesio.MODE_CBC, IV)
first = run(aes, 'encrypt_into', DATA[:16])
aes.rekey(b'k' * 24, IV)
print(run(aes, 'encrypt_into', DATA[:16]) == first)
aes.rekey(KEY, IV=IV)
print(run(aes, 'encrypt_into', DATA) == whole)
aes.rekey(KEY)
print(run(aes, 'encrypt_into', DATA[:16]) == run(aesio.AES(KEY), 'encrypt_into', DATA[:16]))

# In place, on one buffer.
buf = bytearray(DATA)
aes = aesio.AES(KEY, aesio.MODE_CBC, IV)
aes.encrypt_into(buf, buf)
print(bytes(buf) == whole)
aesio.AES(KEY, aesio.MODE_CBC, IV).decrypt_into(buf, buf)
print(bytes(buf) == DATA)
mv = memoryview(buf)
aesio.AES(KEY).encrypt_into(mv[:16], mv[16:])
print(bytes(buf[16:]) == run(aesio.AES(KEY), 'encrypt_into', DATA[:16]))

# Argument checks.
print(attempt(aesio.AES, b'x' * 15))
print(attempt(aesio.AES, b'x' * 33))
print(isinstance(aesio.AES('x' * 16), aesio.AES), len(run(aesio.AES(b'y' * 32), 'encrypt_into', DATA[:16])))
print(attempt(aesio.AES, KEY, 3))
print(attempt(aesio.AES, KEY, aesio.MODE_CBC, b'short'))
print(attempt(aesio.AES, KEY, aesio.MODE_CBC, 5))
print(attempt(aesio.AES, KEY, nonsense=1))
aes = aesio.AES(KEY)
print(attempt(aes.encrypt_into, DATA, bytearray(32)))
print(attempt(aes.encrypt_into, DATA[:16], bytearray(15)))
print(attempt(aes.decrypt_into, b'', bytearray()))
print(attempt(aes.encrypt_into, DATA[:16], bytes(16)))
aes.mode = aesio.MODE_CBC
print(attempt(aes.encrypt_into, DATA[:20], bytearray(20)))
print(attempt(aes.decrypt_into, DATA[:20], bytearray(20)))
print(attempt(aes.rekey, KEY, b'\x00' * 17))
print(attempt(aes.rekey, b'short'))
