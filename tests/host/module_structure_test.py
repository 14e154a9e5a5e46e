#!/usr/bin/env python3
"""Structure of the built Fendri_64.aex: PE headers, exports, imports,
resources, and the PiPL against a golden byte table.

Usage: module_structure_test.py PATH/TO/Fendri_64.aex
"""
import struct
import sys
import unittest

import pefile

MODULE = None

# The PiPL as the host must see it, written out property by property from the
# property table (vendor and key stored reversed, id 0, stated length, data).
GOLDEN_PIPL = b"".join([
    b"\x01\x00", b"\x00\x00\x00\x00", b"\x0c\x00\x00\x00",
    b"MIB8", b"dnik", b"\0\0\0\0", b"\x04\0\0\0", b"TKFe",
    b"MIB8", b"eman", b"\0\0\0\0", b"\x08\0\0\0", b"\x06Fendri\0",
    b"MIB8", b"gtac", b"\0\0\0\0", b"\x08\0\0\0", b"\x05Bezil\0\0",
    b"MIB8", b"4668", b"\0\0\0\0", b"\x10\0\0\0", b"EntryPointFunc\0\0",
    b"MIB8", b"RVPe", b"\0\0\0\0", b"\x04\0\0\0", b"\x02\x00\x00\x00",
    b"MIB8", b"RVSe", b"\0\0\0\0", b"\x04\0\0\0", b"\x0d\x00\x00\x00",
    b"MIB8", b"REVe", b"\0\0\0\0", b"\x04\0\0\0", b"\x01\x8e\x08\x00",
    b"MIB8", b"FNIe", b"\0\0\0\0", b"\x02\0\0\0", b"\x00\x00\x00\x00",
    b"MIB8", b"OLGe", b"\0\0\0\0", b"\x04\0\0\0", b"\x40\x04\x80\x02",
    b"MIB8", b"2LGe", b"\0\0\0\0", b"\x04\0\0\0", b"\x08\x14\x00\x00",
    b"MIB8", b"ANMe", b"\0\0\0\0", b"\x0c\0\0\0", b"\x0bQTRX Fendri",
    b"MIB8", b"LFea", b"\0\0\0\0", b"\x04\0\0\0", b"\x08\x00\x00\x00",
])

RUN_TIME_OUT_FLAGS = 0x02000441   # what GLOBAL_SETUP writes
RUN_TIME_OUT_FLAGS2 = 0x00001408
RUN_TIME_VERSION = 0x00088E01

SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll"}


def hexdump_pair(a: bytes, b: bytes) -> str:
    lines = []
    for off in range(0, max(len(a), len(b)), 16):
        x, y = a[off:off + 16], b[off:off + 16]
        mark = "  " if x == y else "!!"
        lines.append(f"{mark} {off:04x}  {x.hex(' '):<47}  |  {y.hex(' ')}")
    return "\n".join(lines)


def parse_pipl(data: bytes):
    """Yields (vendor, key, id, data) with characters in reading order."""
    one, version, count = struct.unpack_from("<HII", data, 0)
    assert (one, version) == (1, 0), "bad PiPL header"
    at, props = 10, []
    for _ in range(count):
        vendor, key, pid, length = struct.unpack_from("<4s4sII", data, at)
        at += 16
        padded = (length + 3) & ~3
        body = data[at:at + padded]
        assert len(body) == padded, "property runs past the resource"
        assert body[length:] == b"\0" * (padded - length), "fill is not zero"
        props.append((vendor[::-1].decode(), key[::-1].decode(), pid, body[:length]))
        at += padded
    assert at == len(data), "bytes after the last property"
    return props


class ModuleStructure(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(MODULE)

    def resources(self):
        """(type, id, language, codepage, bytes) of every resource."""
        out = []
        for rtype in self.pe.DIRECTORY_ENTRY_RESOURCE.entries:
            tname = str(rtype.name) if rtype.name is not None else rtype.id
            for rid in rtype.directory.entries:
                for lang in rid.directory.entries:
                    d = lang.data.struct
                    data = self.pe.get_data(d.OffsetToData, d.Size)
                    out.append((tname, rid.id, lang.id, d.CodePage, data))
        return out

    def test_is_a_64_bit_dll(self):
        self.assertEqual(self.pe.FILE_HEADER.Machine, 0x8664)
        self.assertTrue(self.pe.FILE_HEADER.Characteristics & 0x2000, "not a DLL")
        self.assertEqual(self.pe.OPTIONAL_HEADER.Magic, 0x20B, "not PE32+")

    def test_exports_exactly_the_entry_point(self):
        exp = self.pe.DIRECTORY_ENTRY_EXPORT
        self.assertEqual(self.pe.get_string_at_rva(exp.struct.Name), b"Fendri_64.aex")
        self.assertEqual(exp.struct.Base, 1)
        self.assertEqual([(s.name, s.ordinal) for s in exp.symbols], [(b"EntryPointFunc", 1)])

    def test_ships_without_symbols_or_debug_information(self):
        # The static runtime is built with DWARF; the module must not carry
        # it. Long section names ("/4") live in the COFF string table.
        fh = self.pe.FILE_HEADER
        self.assertEqual((fh.PointerToSymbolTable, fh.NumberOfSymbols), (0, 0), "COFF symbols")
        names = [s.Name.rstrip(b"\0").decode() for s in self.pe.sections]
        self.assertEqual([n for n in names if n.startswith((".debug", "/"))], [])

    def test_imports_only_system_dlls(self):
        names = {e.dll.decode().lower() for e in self.pe.DIRECTORY_ENTRY_IMPORT}
        self.assertTrue(names <= SYSTEM_DLLS, f"imports {sorted(names - SYSTEM_DLLS)}")
        self.assertIn("kernel32.dll", names)

    def test_resources_are_the_pipl_and_the_manifest(self):
        res = self.resources()
        keys = sorted((str(t), i, l, c) for t, i, l, c, _ in res)
        self.assertEqual(keys, sorted([("24", 2, 1033, 1252), ("PIPL", 16000, 1033, 1252)]))
        self.assertNotIn(16, [t for t, *_ in res], "a version resource is present")
        manifest = next(d for t, *_, d in res if t == 24).decode()
        self.assertIn('level="asInvoker"', manifest)
        self.assertIn('uiAccess="false"', manifest)

    def pipl(self):
        return next(d for t, *_, d in self.resources() if str(t) == "PIPL")

    def test_pipl_matches_the_golden_bytes(self):
        self.assertEqual(len(GOLDEN_PIPL), 278)
        got = self.pipl()
        self.assertEqual(got, GOLDEN_PIPL,
                         "\n   off   built" + " " * 43 + "|  golden\n" + hexdump_pair(got, GOLDEN_PIPL))

    def test_pipl_parses_and_agrees_with_the_run_time_words(self):
        props = parse_pipl(self.pipl())
        self.assertEqual([(v, k, i, len(d)) for v, k, i, d in props], [
            ("8BIM", "kind", 0, 4), ("8BIM", "name", 0, 8), ("8BIM", "catg", 0, 8),
            ("8BIM", "8664", 0, 16), ("8BIM", "ePVR", 0, 4), ("8BIM", "eSVR", 0, 4),
            ("8BIM", "eVER", 0, 4), ("8BIM", "eINF", 0, 2), ("8BIM", "eGLO", 0, 4),
            ("8BIM", "eGL2", 0, 4), ("8BIM", "eMNA", 0, 12), ("8BIM", "aeFL", 0, 4)])
        word = {k: struct.unpack("<I", d)[0] for _, k, _, d in props if len(d) == 4}
        self.assertEqual(props[0][3][::-1], b"eFKT")
        self.assertEqual(word["eVER"], RUN_TIME_VERSION)
        self.assertEqual(word["eGL2"], RUN_TIME_OUT_FLAGS2)
        diff = word["eGLO"] ^ RUN_TIME_OUT_FLAGS
        self.assertEqual(diff, (1 << 0) | (1 << 23), f"flag words differ in {diff:#010x}")


if __name__ == "__main__":
    MODULE = sys.argv.pop(1)
    unittest.main(verbosity=2)
