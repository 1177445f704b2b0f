# AES against the published vectors: FIPS-197 appendices B and C (one block
# with each key size) and NIST SP 800-38A appendix F (ECB, CBC and CTR with
# each key size, four blocks), enciphered and deciphered.
import aesio

h = bytes.fromhex

FIPS197 = [
    ('B', '2b7e151628aed2a6abf7158809cf4f3c', '3243f6a8885a308d313198a2e0370734', '3925841d02dc09fbdc118597196a0b32'),
    ('C.1', '000102030405060708090a0b0c0d0e0f', '00112233445566778899aabbccddeeff',
     '69c4e0d86a7b0430d8cdb78070b4c55a'),
    ('C.2', '000102030405060708090a0b0c0d0e0f1011121314151617', '00112233445566778899aabbccddeeff',
     'dda97ca4864cdfe06eaf70a0ec0d7191'),
    ('C.3', '000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f',
     '00112233445566778899aabbccddeeff', '8ea2b7ca516745bfeafc49904b496089'),
]

PLAIN = h('6bc1bee22e409f96e93d7e117393172a' 'ae2d8a571e03ac9c9eb76fac45af8e51'
          '30c81c46a35ce411e5fbc1191a0a52ef' 'f69f2445df4f9b17ad2b417be66c3710')
KEYS = {
    128: '2b7e151628aed2a6abf7158809cf4f3c',
    192: '8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b',
    256: '603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4',
}
CBC_IV = '000102030405060708090a0b0c0d0e0f'
CTR_COUNTER = 'f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff'
SP800_38A = [
    ('F.1.1', 'ECB', 128, '3ad77bb40d7a3660a89ecaf32466ef97' 'f5d3d58503b9699de785895a96fdbaaf'
                          '43b1cd7f598ece23881b00e3ed030688' '7b0c785e27e8ad3f8223207104725dd4'),
    ('F.1.3', 'ECB', 192, 'bd334f1d6e45f25ff712a214571fa5cc' '974104846d0ad3ad7734ecb3ecee4eef'
                          'ef7afd2270e2e60adce0ba2face6444e' '9a4b41ba738d6c72fb16691603c18e0e'),
    ('F.1.5', 'ECB', 256, 'f3eed1bdb5d2a03c064b5a7e3db181f8' '591ccb10d410ed26dc5ba74a31362870'
                          'b6ed21b99ca6f4f9f153e7b1beafed1d' '23304b7a39f9f3ff067d8d8f9e24ecc7'),
    ('F.2.1', 'CBC', 128, '7649abac8119b246cee98e9b12e9197d' '5086cb9b507219ee95db113a917678b2'
                          '73bed6b8e3c1743b7116e69e22229516' '3ff1caa1681fac09120eca307586e1a7'),
    ('F.2.3', 'CBC', 192, '4f021db243bc633d7178183a9fa071e8' 'b4d9ada9ad7dedf4e5e738763f69145a'
                          '571b242012fb7ae07fa9baac3df102e0' '08b0e27988598881d920a9e64f5615cd'),
    ('F.2.5', 'CBC', 256, 'f58c4c04d6e5f1ba779eabfb5f7bfbd6' '9cfc4e967edb808d679f777bc6702c7d'
                          '39f23369a9d9bacfa530e26304231461' 'b2eb05e2c39be9fcda6c19078c6a9d1b'),
    ('F.5.1', 'CTR', 128, '874d6191b620e3261bef6864990db6ce' '9806f66b7970fdff8617187bb9fffdff'
                          '5ae4df3edbd5d35e5b4f09020db03eab' '1e031dda2fbe03d1792170a0f3009cee'),
    ('F.5.3', 'CTR', 192, '1abc932417521ca24f2b0459fe7e6e0b' '090339ec0aa6faefd5ccc2c6f4ce8e94'
                          '1e36b26bd1ebc670d1bd1d665620abf7' '4f78a7f6d29809585a97daec58c6b050'),
    ('F.5.5', 'CTR', 256, '601ec313775789a5b7a7f504bbf3d228' 'f443e3ca4d62b59aca84e990cacaf5c5'
                          '2b0930daa23de94ce87017ba2d84988d' 'dfc9c58db67aada613c2dd08457941a6'),
]
MODES = {'ECB': aesio.MODE_ECB, 'CBC': aesio.MODE_CBC, 'CTR': aesio.MODE_CTR}


def check(name, got, want):
    print(name, 'ok' if got == want else 'MISMATCH ' + got.hex())


for name, key, plain, cipher in FIPS197:
    aes = aesio.AES(h(key))
    out = bytearray(16)
    aes.encrypt_into(h(plain), out)
    check('FIPS-197 %s encrypt' % name, bytes(out), h(cipher))
    aes.decrypt_into(h(cipher), out)
    check('FIPS-197 %s decrypt' % name, bytes(out), h(plain))


def sp800(mode, bits):
    iv = {'ECB': None, 'CBC': h(CBC_IV), 'CTR': h(CTR_COUNTER)}[mode]
    return aesio.AES(h(KEYS[bits]), MODES[mode], iv)


for name, mode, bits, cipher in SP800_38A:
    want = h(cipher)
    aes = sp800(mode, bits)
    out = bytearray(len(PLAIN))
    # ECB works on one block at a time; the chained modes take all four at once.
    if mode == 'ECB':
        for i in range(0, 64, 16):
            block = bytearray(16)
            aes.encrypt_into(PLAIN[i:i + 16], block)
            out[i:i + 16] = block
    else:
        aes.encrypt_into(PLAIN, out)
    check('SP800-38A %s %s-AES%d encrypt' % (name, mode, bits), bytes(out), want)
    aes = sp800(mode, bits)
    back = bytearray(len(PLAIN))
    if mode == 'ECB':
        for i in range(0, 64, 16):
            block = bytearray(16)
            aes.decrypt_into(want[i:i + 16], block)
            back[i:i + 16] = block
    else:
        aes.decrypt_into(want, back)
    check('SP800-38A %s %s-AES%d decrypt' % (name, mode, bits), bytes(back), PLAIN)
