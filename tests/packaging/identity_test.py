#!/usr/bin/env python3
"""Every product, package, resource and script agrees with
resources/fendri_identity.h, the one place the identity is written.

Usage: identity_test.py SOURCE_DIR OUTPUTS_FILE

OUTPUTS_FILE (written by CMake, see cmake/FendriIdentity.cmake) lists what
the build made from the identity, one `kind=value` a line. Each kind has a
check below (`check_<kind>`); a product that takes its identity from the
header registers its files with `fendri_identity_output(kind file)` in CMake
and adds its check here. A registered kind without a check fails the test.
"""
import re
import struct
import sys
import unittest
from pathlib import Path

SOURCE = None
OUTPUTS = []  # (kind, value)

DEFINE = re.compile(r'^#define (FENDRI_[A-Z0-9_]+) (.+?)\s*$')


def read_identity(path: Path) -> dict:
    """The header's plain strings and integers, read independently of CMake."""
    ident = {}
    for line in path.read_text().splitlines():
        m = DEFINE.match(line)
        if not m:
            continue
        name, value = m.groups()
        if re.fullmatch(r'"[^"\\]*"', value):
            ident[name] = value[1:-1]
        elif re.fullmatch(r'(0x[0-9A-Fa-f]+|[0-9]+)L?', value):
            ident[name] = int(value.rstrip('L'), 0)
    return ident


def version_of(ident: dict) -> str:
    return '{}.{}.{}'.format(ident['FENDRI_VERSION_MAJOR'], ident['FENDRI_VERSION_MINOR'],
                             ident['FENDRI_VERSION_BUGFIX'])


VERSIONS = re.compile(r'(?<![0-9.])[0-9]+\.[0-9]+\.[0-9]+(?![0-9.])')


class Identity(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.id = read_identity(SOURCE / 'resources' / 'fendri_identity.h')
        cls.version = version_of(cls.id)

    # --- the header itself -------------------------------------------------

    def test_version_word_packs_the_parts(self):
        i = self.id
        word = (i['FENDRI_VERSION_MAJOR'] << 19 | i['FENDRI_VERSION_MINOR'] << 15 |
                i['FENDRI_VERSION_BUGFIX'] << 11 | i['FENDRI_VERSION_STAGE'] << 9 |
                i['FENDRI_VERSION_BUILD'])
        self.assertEqual(word, i['FENDRI_VERSION_WORD'])

    # --- sources that must take the identity rather than repeat it ---------

    def assert_repeats_nothing(self, path: Path, *, names=True):
        text = path.read_text()
        self.assertNotIn(self.version, text, f'{path} writes the version out')
        self.assertNotIn(f'{self.id["FENDRI_VERSION_WORD"]:#010x}'.lower(), text.lower(),
                         f'{path} writes the version word out')
        self.assertNotIn(str(self.id['FENDRI_VERSION_WORD']), text,
                         f'{path} writes the version word out')
        if names:
            for key in ('FENDRI_NAME', 'FENDRI_CATEGORY', 'FENDRI_MATCH_NAME',
                        'FENDRI_MODULE_NAME', 'FENDRI_ENTRY_POINT'):
                self.assertNotIn(f'"{self.id[key]}"', text, f'{path} writes {key} out')

    def test_resource_script_and_host_take_the_identity(self):
        self.assert_repeats_nothing(SOURCE / 'resources' / 'Fendri.rc')
        self.assert_repeats_nothing(SOURCE / 'host' / 'identity.h')
        stated_lengths = re.findall(r'"(?:eman|gtac|4668|ANMe)", 0L, ([^,]+),',
                                    (SOURCE / 'resources' / 'Fendri.rc').read_text())
        self.assertEqual(len(stated_lengths), 4, 'string properties not found')
        for stated in stated_lengths:
            self.assertRegex(stated.strip(), r'^FENDRI_PIPL_[A-Z_]+_LENGTH$',
                             'a string property states its length by hand')

    def test_ofx_binding_takes_the_identity(self):
        for path in sorted((SOURCE / 'ofx').glob('*.[ch]*')):
            with self.subTest(file=path.name):
                self.assert_repeats_nothing(path)

    def test_scripts_write_no_version(self):
        for script in sorted((SOURCE / 'scripts').glob('*.sh')):
            with self.subTest(script=script.name):
                self.assert_repeats_nothing(script, names=False)

    def test_build_files_write_no_version(self):
        build_files = [SOURCE / 'CMakeLists.txt'] + [
            f for top in sorted(SOURCE.iterdir())
            if top.is_dir() and top.name not in ('build', '.git')
            for f in sorted(top.glob('**/CMakeLists.txt'))] + sorted(
            (SOURCE / 'cmake').glob('*.cmake')) + [SOURCE / 'CMakePresets.json']
        for cmake in build_files:
            with self.subTest(file=str(cmake.relative_to(SOURCE))):
                text = cmake.read_text()
                self.assertIsNone(re.search(r'\bVERSION\s+' + re.escape(self.version), text),
                                  'a project or package version written out')
                self.assertNotIn(f'-{self.version}-', text, 'a package name written out')

    def test_readme_names_the_current_version(self):
        text = (SOURCE / 'README.md').read_text()
        name = re.escape(self.id['FENDRI_NAME'])
        for found in re.findall(rf'{name}[- ]v?({VERSIONS.pattern})', text):
            self.assertEqual(found, self.version)

    # --- what the build made ------------------------------------------------

    def test_every_output_agrees(self):
        kinds = {k for k, _ in OUTPUTS}
        self.assertIn('project_version', kinds)
        self.assertIn('derived_header', kinds)
        for kind, value in OUTPUTS:
            with self.subTest(kind=kind, value=value):
                check = getattr(self, f'check_{kind}', None)
                self.assertIsNotNone(check, f'no check for identity output "{kind}"')
                check(value)

    def check_project_version(self, value):
        self.assertEqual(value, self.version)

    def check_derived_header(self, path):
        text = Path(path).read_text()
        self.assertIn(f'#define FENDRI_VERSION_STRING "{self.version}"', text)

    def check_module(self, path):
        self.assertEqual(Path(path).name, self.id['FENDRI_MODULE_NAME'])
        data = Path(path).read_bytes()
        self.assertEqual(data[:2], b'MZ')
        # The export directory's name is the module name; the PiPL's strings
        # and version word come from the header.
        self.assertIn(self.id['FENDRI_MODULE_NAME'].encode() + b'\0', data)
        for key, form in (('FENDRI_NAME', 'pascal'), ('FENDRI_CATEGORY', 'pascal'),
                          ('FENDRI_MATCH_NAME', 'pascal'), ('FENDRI_ENTRY_POINT', 'c')):
            text = self.id[key].encode()
            body = bytes([len(text)]) + text if form == 'pascal' else text + b'\0'
            self.assertIn(body, data, f'{key} missing from the module')
        self.assertIn(b'MIB8REVe\0\0\0\0\x04\0\0\0' +
                      struct.pack('<I', self.id['FENDRI_VERSION_WORD']), data)

    def check_export_definition(self, path):
        lines = [l.split() for l in Path(path).read_text().splitlines() if l.strip()]
        self.assertEqual(lines, [['LIBRARY', f'"{self.id["FENDRI_MODULE_NAME"]}"'], ['EXPORTS'],
                                 [self.id['FENDRI_ENTRY_POINT'], '@1']])

    def check_install_note(self, path):
        text = Path(path).read_text()
        self.assertTrue(text.startswith(f'{self.id["FENDRI_NAME"]} {self.version} '), text[:40])
        self.assertIn(self.id['FENDRI_MODULE_NAME'], text)
        self.assertIn(f'"{self.id["FENDRI_NAME"]}"', text)
        self.assertIn(f'"{self.id["FENDRI_CATEGORY"]}"', text)
        self.assertNotIn('@', text, 'a placeholder left unfilled')
        self.assertEqual(set(VERSIONS.findall(text)), {self.version})

    def check_package(self, path):
        text = Path(path).read_text()
        setting = dict(re.findall(r'^set\((CPACK_[A-Z_]+) "([^"]*)"\)$', text, re.M))
        self.assertEqual(setting['CPACK_PACKAGE_NAME'], self.id['FENDRI_NAME'])
        self.assertEqual(setting['CPACK_PACKAGE_VERSION'], self.version)
        self.assertTrue(setting['CPACK_PACKAGE_FILE_NAME'].startswith(
            f'{self.id["FENDRI_NAME"]}-{self.version}-'), setting['CPACK_PACKAGE_FILE_NAME'])

    # The frei0r filter: hosts know it by its file name, and read the name,
    # grouping and explanation from the info record it fills.
    def check_frei0r_filter(self, path):
        self.assertEqual(Path(path).name, self.id['FENDRI_NAME'].lower() + '.so')
        data = Path(path).read_bytes()
        self.assertEqual(data[:4], b'\x7fELF')
        for key in ('FENDRI_NAME', 'FENDRI_CATEGORY', 'FENDRI_DESCRIPTION'):
            self.assertIn(self.id[key].encode() + b'\0', data, f'{key} missing from the filter')

    def check_frei0r_install_note(self, path):
        text = Path(path).read_text()
        self.assertTrue(text.startswith(f'{self.id["FENDRI_NAME"]} {self.version} '), text[:40])
        self.assertIn(self.id['FENDRI_NAME'].lower() + '.so', text)
        self.assertIn(f'frei0r={self.id["FENDRI_NAME"].lower()}', text)
        self.assertNotIn('@', text, 'a placeholder left unfilled')
        self.assertEqual(set(VERSIONS.findall(text)), {self.version})

    def check_frei0r_package(self, path):
        text = Path(path).read_text()
        setting = dict(re.findall(r'^set\((CPACK_[A-Z0-9_]+) "([^"]*)"\)$', text, re.M))
        self.assertEqual(setting['CPACK_PACKAGE_NAME'], self.id['FENDRI_NAME'])
        self.assertEqual(setting['CPACK_PACKAGE_VERSION'], self.version)
        self.assertTrue(setting['CPACK_ARCHIVE_FREI0R_FILE_NAME'].startswith(
            f'{self.id["FENDRI_NAME"]}-{self.version}-'), setting['CPACK_ARCHIVE_FREI0R_FILE_NAME'])

    def check_ofx_binary(self, path):
        name = self.id['FENDRI_NAME']
        binary = Path(path)
        # <name>.ofx.bundle/Contents/<platform>/<name>.ofx: hosts build the
        # binary's path from the bundle's name.
        self.assertEqual(binary.name, f'{name}.ofx')
        self.assertEqual(binary.parent.parent.name, 'Contents')
        self.assertEqual(binary.parent.parent.parent.name, f'{name}.ofx.bundle')
        data = binary.read_bytes()
        for key in ('FENDRI_IDENTIFIER', 'FENDRI_NAME', 'FENDRI_CATEGORY', 'FENDRI_DESCRIPTION'):
            self.assertIn(self.id[key].encode() + b'\0', data, f'{key} missing from the binary')
        self.assertIn(b'\0' + self.version.encode() + b'\0', data)

    def check_ofx_install_note(self, path):
        text = Path(path).read_text()
        self.assertTrue(text.startswith(f'{self.id["FENDRI_NAME"]} {self.version} '), text[:40])
        self.assertIn(f'{self.id["FENDRI_NAME"]}.ofx.bundle', text)
        self.assertIn(f'"{self.id["FENDRI_NAME"]}"', text)
        self.assertIn(f'"{self.id["FENDRI_CATEGORY"]}"', text)
        self.assertNotIn('@', text, 'a placeholder left unfilled')
        self.assertEqual(set(VERSIONS.findall(text)), {self.version})


if __name__ == '__main__':
    SOURCE = Path(sys.argv.pop(1))
    for line in Path(sys.argv.pop(1)).read_text().splitlines():
        if line.strip():
            kind, _, value = line.partition('=')
            OUTPUTS.append((kind, value))
    unittest.main(verbosity=2)
