#!/usr/bin/env python3
"""Rewrites zip and gzip'ed tar archives so that the same files always give
the same bytes, whoever packs them, wherever and whenever.

Usage: reproducible_archive.py EPOCH ARCHIVE...

Each archive keeps its entries and their contents; everything else is fixed:
entries sorted by name, every time set to EPOCH (seconds since 1970), owner
and group 0 with no names, modes 0755 for directories and for files with any
execute bit, 0644 for other files, no extra fields, no access or change times,
and fixed compression settings (gzip header without name or time). Archives
are rewritten beside themselves and moved into place, so a failure leaves the
original.
"""
import gzip
import io
import os
import stat
import sys
import tarfile
import time
import zipfile

LEVEL = 9
# What a zip can store: DOS dates run from 1980 to 2107.
ZIP_FIRST, ZIP_LAST = 315532800, 4354819198


def file_mode(mode):
    return 0o755 if mode & 0o111 else 0o644


def read_zip(path):
    """(name, kind, mode, data) for each entry; kind is 'dir' or 'file'."""
    entries = []
    with zipfile.ZipFile(path) as z:
        for info in z.infolist():
            unix = info.external_attr >> 16 if info.create_system == 3 else 0
            if info.is_dir():
                entries.append((info.filename.rstrip("/") + "/", "dir", 0o755, b""))
            elif unix and stat.S_IFMT(unix) not in (0, stat.S_IFREG):
                raise ValueError(f"{path}: {info.filename} is not a plain file")
            else:
                entries.append((info.filename, "file", file_mode(unix), z.read(info)))
    return entries


def write_zip(path, entries, epoch):
    when = time.gmtime(min(max(epoch, ZIP_FIRST), ZIP_LAST))[:6]
    with zipfile.ZipFile(path, "w") as z:
        for name, kind, mode, data in entries:
            info = zipfile.ZipInfo(name, when)
            info.create_system = 3  # Unix, so that the modes below are read
            if kind == "dir":
                info.external_attr = ((stat.S_IFDIR | mode) << 16) | 0x10
                info.compress_type = zipfile.ZIP_STORED
            else:
                info.external_attr = (stat.S_IFREG | mode) << 16
                info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data, compresslevel=LEVEL)


def read_tar(path):
    entries = []
    with tarfile.open(path, "r:*") as t:
        for m in t.getmembers():
            name = m.name.rstrip("/")
            if m.isdir():
                entries.append((name + "/", "dir", 0o755, b""))
            elif m.issym():
                entries.append((name, "symlink", 0o777, m.linkname))
            elif m.isreg():
                entries.append((name, "file", file_mode(m.mode), t.extractfile(m).read()))
            else:
                raise ValueError(f"{path}: {m.name} is not a file, folder or link")
    return entries


def write_tar(path, entries, epoch):
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.PAX_FORMAT) as t:
        for name, kind, mode, data in entries:
            info = tarfile.TarInfo(name.rstrip("/"))
            info.mtime, info.mode = epoch, mode
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            if kind == "dir":
                info.type = tarfile.DIRTYPE
                t.addfile(info)
            elif kind == "symlink":
                info.type, info.linkname = tarfile.SYMTYPE, data
                t.addfile(info)
            else:
                info.size = len(data)
                t.addfile(info, io.BytesIO(data))
    with open(path, "wb") as f:
        # No file name and time 0 in the gzip header, as `gzip -n` writes it.
        with gzip.GzipFile(filename="", mode="wb", fileobj=f, compresslevel=LEVEL, mtime=0) as g:
            g.write(raw.getvalue())


FORMATS = {".zip": (read_zip, write_zip), ".tar.gz": (read_tar, write_tar),
           ".tgz": (read_tar, write_tar)}


def normalise(path, epoch):
    for suffix, (read, write) in FORMATS.items():
        if path.endswith(suffix):
            break
    else:
        raise ValueError(f"{path}: not a .zip, .tar.gz or .tgz archive")
    entries = read(path)
    names = [e[0] for e in entries]
    if len(set(names)) != len(names):
        raise ValueError(f"{path}: holds an entry twice")
    entries.sort(key=lambda e: e[0].encode())
    partial = path + ".partial"
    try:
        write(partial, entries, epoch)
        os.replace(partial, path)
    finally:
        if os.path.exists(partial):
            os.remove(partial)


def main(argv):
    if len(argv) < 3 or not argv[1].isdigit():
        sys.stderr.write(__doc__)
        return 2
    epoch = int(argv[1])
    for path in argv[2:]:
        try:
            normalise(path, epoch)
        except (OSError, ValueError, zipfile.BadZipFile, tarfile.TarError) as e:
            sys.stderr.write(f"reproducible_archive.py: {e}\n")
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
