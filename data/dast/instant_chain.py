#!/usr/bin/env python3
"""Walks the item chain of an instant-update arena's first segment file.

Reads the file with mmap and struct only (no code of the library), checks
every offset it follows, and prints one line per item: its signature (and
for an array root its element type and count, for the record counter its
value). Tree roots are checked against the node count of the array before
them. Exit 0 on success; 2 with "refused: ..." on standard output for a
damaged offset, link or child index.

usage: instant_chain.py SEGMENT_FILE
"""
import mmap
import struct
import sys


def unpack_magic(value):
    """The name packed in a magic: six bits a character from bit 1, minus 48."""
    if value < 0 or not value & 1:
        return None
    name = ""
    for j in range(5):
        bits = (value >> (1 + 6 * j)) & 63
        if bits == 0:
            break
        name += chr(bits + 48)
    return name


def refuse(why):
    print("refused: " + why)
    sys.exit(2)


def main(path):
    with open(path, "rb") as f:
        data = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
    size = len(data)
    if size < 56:
        refuse("short header")
    first, magic, layout, used = struct.unpack_from("<IiII", data, 0)
    if unpack_magic(magic) != "MEMAN":
        refuse("header magic")
    print("MEMAN used=%d" % used)
    units = min(used, size // 4)
    offset = first
    seen = 0
    last_nodes = {}
    while offset != 0:
        if offset < 14 or offset + 2 > units:
            refuse("item offset %d outside the segment" % offset)
        nxt, sig = struct.unpack_from("<Ii", data, offset * 4)
        name = unpack_magic(sig)
        if name is None:
            refuse("item signature at %d" % offset)
        line = name
        if name == "ARRAR":
            if offset + 10 > units:
                refuse("array root at %d outside the segment" % offset)
            count, etype = struct.unpack_from("<Ii", data, offset * 4 + 8)
            tname = unpack_magic(etype) or "?"
            line += " %s count=%d" % (tname, count)
            last_nodes[tname] = count
        elif name == "BCNTR":
            line += " counter=%d" % struct.unpack_from("<I", data, offset * 4 + 8)[0]
        elif name == "TREER":
            root = struct.unpack_from("<I", data, offset * 4 + 8)[0]
            if root != 0xFFFFFFFF and root >= last_nodes.get("ARRAE", 0):
                refuse("tree root %d beyond %d nodes" % (root, last_nodes.get("ARRAE", 0)))
        elif name == "STRER":
            for k, what in enumerate(("root", "min", "max")):
                node = struct.unpack_from("<I", data, offset * 4 + 8 + 4 * k)[0]
                if node != 0xFFFFFFFF and node >= last_nodes.get("ARRAQ", 0):
                    refuse("sorted tree %s %d beyond %d nodes" % (what, node, last_nodes.get("ARRAQ", 0)))
        print(line)
        seen += 1
        if nxt == offset:
            break
        # Items are created one after the other: a link never points back.
        if nxt < offset or seen > 100000:
            refuse("item link %d -> %d" % (offset, nxt))
        offset = nxt
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(1)
    sys.exit(main(sys.argv[1]))
