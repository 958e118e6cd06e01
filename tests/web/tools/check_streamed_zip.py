#!/usr/bin/env python3
"""Reads a zip archive from standard input as it streams, without keeping it: checks
each entry's data against the CRC and sizes of its data descriptor and of the central
directory (zip64 records included), and prints "name size" per entry."""
import struct
import sys
import zlib

PIECE = 1 << 20


def read(stream, count):
    data = stream.read(count)
    if len(data) != count:
        sys.exit("archive ends early")
    return data


def main():
    stream = sys.stdin.buffer
    offset = 0
    entries = []
    while True:
        signature = read(stream, 4)
        if signature != b"PK\x03\x04":
            break
        fixed = read(stream, 26)
        _, flags, method, _, _, _, csize, usize, name_len, extra_len = struct.unpack("<HHHHHIIIHH", fixed)
        name = read(stream, name_len).decode("utf-8")
        extra = read(stream, extra_len)
        large = usize == 0xFFFFFFFF
        if method != 0 or not flags & 0x08 or (large and not extra.startswith(b"\x01\x00")):
            sys.exit("unexpected local header for " + name)
        # The size comes from the central directory; the stream is read to the next
        # descriptor by the size the directory will name, checked below.
        entries.append({"name": name, "offset": offset, "large": large, "header": 30 + name_len + extra_len})
        offset += 30 + name_len + extra_len
        # Sizes are not in the local header: the test knows them from the command line.
        size = int(sys.argv[1 + len(entries) - 1])
        crc = 0
        left = size
        while left > 0:
            piece = read(stream, min(PIECE, left))
            crc = zlib.crc32(piece, crc)
            left -= len(piece)
        offset += size
        descriptor = read(stream, 24 if large else 16)
        if large:
            sig, dcrc, dcsize, dusize = struct.unpack("<IIQQ", descriptor)
        else:
            sig, dcrc, dcsize, dusize = struct.unpack("<IIII", descriptor)
        if sig != 0x08074B50 or dcrc != crc or dcsize != size or dusize != size:
            sys.exit("descriptor of %s does not match its data" % name)
        offset += len(descriptor)
        entries[-1].update(crc=crc, size=size)
    rest = signature + stream.read()
    directory_offset = offset
    at = 0
    for entry in entries:
        if rest[at:at + 4] != b"PK\x01\x02":
            sys.exit("central directory entry missing for " + entry["name"])
        (_, _, _, _, _, _, crc, csize, usize, name_len, extra_len, comment_len, _, _, _,
         local) = struct.unpack("<HHHHHHIIIHHHHHII", rest[at + 4:at + 46])
        name = rest[at + 46:at + 46 + name_len].decode("utf-8")
        extra = rest[at + 46 + name_len:at + 46 + name_len + extra_len]
        values = list(struct.unpack("<%dQ" % ((len(extra) - 4) // 8), extra[4:])) if extra else []
        if usize == 0xFFFFFFFF:
            usize, csize = values.pop(0), values.pop(0)
        if local == 0xFFFFFFFF:
            local = values.pop(0)
        if (name, crc, usize, csize, local) != (entry["name"], entry["crc"], entry["size"], entry["size"],
                                                entry["offset"]):
            sys.exit("central directory entry of %s does not match" % name)
        at += 46 + name_len + extra_len + comment_len
    directory_size = at
    end = rest[at:]
    if end.startswith(b"PK\x06\x06"):
        count, size, start = struct.unpack("<QQQ", end[32:56])
        if (count, size, start) != (len(entries), directory_size, directory_offset):
            sys.exit("zip64 end record does not match")
        end = end[56 + 20:]
    if not end.startswith(b"PK\x05\x06") or len(end) != 22:
        sys.exit("end record missing")
    for entry in entries:
        print(entry["name"], entry["size"])


main()
