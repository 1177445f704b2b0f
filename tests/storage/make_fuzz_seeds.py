#!/usr/bin/env python3
"""Writes the FAT fuzzer's seed images into tests/fuzz/fat_corpus.

Each seed is a fuzz input (see tests/fuzz/fuzz_fat.cpp): a control byte, the
disk size in sectors (3 bytes), then the image's first sectors. Images come
from mkfs.fat and mtools, and from the driver itself (the internal drive as
the firmware creates it).

Usage: make_fuzz_seeds.py --tool build/.../fat_tool
"""
import argparse
import os
import subprocess
import tempfile

ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", LC_ALL="C.UTF-8")
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fuzz", "fat_corpus")


def sh(*args):
    subprocess.run(args, check=True, env=ENV, stdout=subprocess.DEVNULL)


def populate(img, tmp, big):
    sh("mmd", "-i", img, "::/dir", "::/dir/sub")
    for name, data in (("HELLO.TXT", b"hello\n"), ("A long file name.text", b"x" * 700),
                       ("dir/sub/big.bin", bytes(range(256)) * (big // 256)), ("dir/Ünïcödé.txt", b"u")):
        src = os.path.join(tmp, "src")
        with open(src, "wb") as f:
            f.write(data)
        sh("mcopy", "-o", "-i", img, src, "::/" + name)
    sh("mlabel", "-i", img, "::SEED")


def seed(name, control, img, keep_sectors, disk_sectors=0, prefix=b""):
    with open(img, "rb") as f:
        data = prefix + f.read(keep_sectors * 512)
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(bytes([control]) + disk_sectors.to_bytes(3, "little") + data)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    tool = os.path.abspath(ap.parse_args().tool)
    os.makedirs(OUT, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        img = os.path.join(tmp, "a.img")
        sh("mkfs.fat", "-C", img, "128")
        populate(img, tmp, 20000)
        seed("seed-fat12-mtools", 4, img, 256)
        seed("seed-fat12-mtools-readonly", 0, img, 256)
        drive = os.path.join(tmp, "drive.img")
        sh(tool, "--flash", drive, "init")
        seed("seed-fat12-drive", 4, drive, 256)
        # the drive as the block device shows it: boot record, then the flash
        mbr = bytearray(512)
        mbr[446:462] = bytes([0, 0xFF, 0xFF, 0xFF, 6, 0xFF, 0xFF, 0xFF]) + (1).to_bytes(4, "little") + (256).to_bytes(4, "little")
        mbr[510:512] = b"\x55\xaa"
        seed("seed-fat12-drive-partition", 5, drive, 256, prefix=bytes(mbr))
        os.remove(img)
        sh("mkfs.fat", "-C", "-F", "16", "-s", "1", img, "2400")
        populate(img, tmp, 6000)
        seed("seed-fat16", 4, img, 120, 4800)
        os.remove(img)
        sh("mkfs.fat", "-C", "-F", "32", "-s", "1", "-f", "1", img, str(34 * 1024))
        populate(img, tmp, 6000)
        # one FAT of about 540 sectors: keep it, the root and the first files
        seed("seed-fat32", 4, img, 640, 34 * 2048)


if __name__ == "__main__":
    main()
