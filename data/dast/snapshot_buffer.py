#!/usr/bin/env python3
"""Prints the newest published snapshot of an instant-update arena.

Walks the item chain of the first segment file with mmap and struct only,
finds the "SNAPB" item and prints its signature counter s followed by the
LENGTH values of buffer s & 1, separated by blanks. Exit 2 when there is no
such item or an offset leaves the file.

usage: snapshot_buffer.py SEGMENT_FILE LENGTH
"""
import mmap
import struct
import sys

from instant_chain import unpack_magic


def main(path, length):
    with open(path, "rb") as f:
        data = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
    units = len(data) // 4
    offset = struct.unpack_from("<I", data, 0)[0]
    for _ in range(100000):
        if offset < 14 or offset + 3 + 2 * length > units:
            print("refused: offset %d" % offset)
            return 2
        nxt, sig = struct.unpack_from("<Ii", data, offset * 4)
        if unpack_magic(sig) == "SNAPB":
            sign = struct.unpack_from("<I", data, offset * 4 + 8)[0]
            start = offset * 4 + 12 + 4 * length * (sign & 1)
            values = struct.unpack_from("<%dI" % length, data, start)
            print(" ".join(str(v) for v in (sign,) + values))
            return 0
        if nxt == offset:
            break
        offset = nxt
    print("refused: no snapshot item")
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], int(sys.argv[2])))
