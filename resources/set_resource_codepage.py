#!/usr/bin/env python3
"""Sets the code page of every resource data entry in a COFF resource object.

windres always writes code page 0 into the resource data entries; the host
and Windows tools expect the entries to name the code page their strings were
written in. Usage: set_resource_codepage.py IN.o OUT.o CODEPAGE
"""
import struct
import sys


def patch(data: bytearray, codepage: int) -> int:
    (_machine, nsections, _stamp, _symptr, _nsyms, optsize, _chars) = struct.unpack_from(
        "<HHIIIHH", data, 0)
    section_table = 20 + optsize
    for i in range(nsections):
        header = section_table + 40 * i
        name = bytes(data[header:header + 8]).rstrip(b"\0")
        if not name.startswith(b".rsrc"):
            continue
        size, raw = struct.unpack_from("<II", data, header + 16)
        return patch_tree(data, raw, size, codepage)
    raise SystemExit("no .rsrc section")


def patch_tree(data: bytearray, base: int, size: int, codepage: int) -> int:
    patched = 0
    pending = [0]
    seen = set()
    while pending:
        directory = pending.pop()
        if directory in seen or directory + 16 > size:
            raise SystemExit("malformed resource directory")
        seen.add(directory)
        named, ids = struct.unpack_from("<HH", data, base + directory + 12)
        for e in range(named + ids):
            _name, target = struct.unpack_from("<II", data, base + directory + 16 + 8 * e)
            if target & 0x80000000:
                pending.append(target & 0x7FFFFFFF)
            else:
                if target + 16 > size:
                    raise SystemExit("malformed resource data entry")
                struct.pack_into("<I", data, base + target + 8, codepage)
                patched += 1
    return patched


def main() -> None:
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    data = bytearray(open(sys.argv[1], "rb").read())
    if patch(data, int(sys.argv[3])) == 0:
        raise SystemExit("no resource data entries found")
    with open(sys.argv[2], "wb") as out:
        out.write(data)


if __name__ == "__main__":
    main()
