#!/usr/bin/env python3
"""Checks that what the build ships comes out byte-for-byte the same.

  reproducibility_check.py cpack SOURCE BUILD_DIR SCRATCH CPACK
      Runs cpack on the tree twice, the second time with new modification
      times on the packaged files and a stricter umask, and compares every
      archive; then once more under SOURCE_DATE_EPOCH.
  reproducibility_check.py bundle SOURCE NATIVE_DIR WINDOWS_DIR SCRATCH CMAKE
      The same for the OpenFX bundle's zip (cmake/AssembleOfxBundle.cmake).
  reproducibility_check.py build SOURCE SCRATCH CMAKE PRESET TARGET...
      Builds TARGETs from SOURCE and from a copy of it elsewhere, each in a
      build folder of its own (of another depth and name), and compares the
      binaries.

Every archive is also read back: entries sorted, each with the expected time
(SOURCE_DATE_EPOCH, else the last commit's, else 1980-01-01), owner 0 without
names, mode 0644 or 0755, and nothing else a packer could leak (zip extra
fields, gzip header name and time).
"""
import contextlib
import hashlib
import os
import re
import shutil
import stat
import subprocess
import sys
import tarfile
import time
import zipfile

FALLBACK_EPOCH = 315532800  # 1980-01-01 00:00:00 UTC
FIXED_EPOCH = 1234567890    # the SOURCE_DATE_EPOCH of the third run
ARCHIVE_SUFFIXES = (".zip", ".tar.gz")
# Between two runs, so that a packer's own clock shows in the bytes, and the
# inputs' new times differ from those of the first run.
PAUSE = 2.1


def fail(message):
    sys.stderr.write(f"reproducibility_check.py: {message}\n")
    sys.exit(1)


def run(cmd, env=None, umask=None, cwd=None):
    def set_umask():
        if umask is not None:
            os.umask(umask)
    p = subprocess.run(cmd, env=env, cwd=cwd, preexec_fn=set_umask,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if p.returncode != 0:
        fail(f"{' '.join(cmd)} failed ({p.returncode}):\n{p.stdout}")
    return p.stdout


def expected_epoch(source):
    """Written apart from cmake/ReproducibleArchive.cmake, to hold it to the rule."""
    if os.path.exists(os.path.join(source, ".git")) and shutil.which("git"):
        p = subprocess.run(["git", "-c", f"safe.directory={source}", "-C", source,
                            "log", "-1", "--format=%ct"], capture_output=True, text=True)
        if p.returncode == 0 and p.stdout.strip().isdigit():
            return int(p.stdout.strip())
    return FALLBACK_EPOCH


def env_with_epoch(epoch):
    env = dict(os.environ)
    env.pop("SOURCE_DATE_EPOCH", None)
    if epoch is not None:
        env["SOURCE_DATE_EPOCH"] = str(epoch)
    return env


def archives_in(folder):
    found = sorted(n for n in os.listdir(folder) if n.endswith(ARCHIVE_SUFFIXES))
    if not found:
        fail(f"no archive in {folder}")
    return found


def entries(path, epoch):
    """[(name, is_dir, mode, data)] in archive order, after checking the metadata."""
    out = []
    if path.endswith(".zip"):
        dos = time.gmtime(epoch)[:5] + (time.gmtime(epoch)[5] // 2 * 2,)
        with zipfile.ZipFile(path) as z:
            for i in z.infolist():
                mode = i.external_attr >> 16
                where = f"{path}: {i.filename}"
                if i.date_time != dos:
                    fail(f"{where} has time {i.date_time}, want {dos} (from {epoch})")
                if i.create_system != 3 or i.extra:
                    fail(f"{where}: made on system {i.create_system}, extra {i.extra.hex()}")
                out.append((i.filename, i.is_dir(), mode, b"" if i.is_dir() else z.read(i)))
    else:
        with open(path, "rb") as f:
            head = f.read(10)
        # Magic, deflate, flags (no name, no comment, no extra), time 0.
        if head[:4] != b"\x1f\x8b\x08\x00" or head[4:8] != b"\0\0\0\0":
            fail(f"{path}: gzip header {head.hex()} carries a name, a time or extras")
        with tarfile.open(path, "r:gz") as t:
            for m in t.getmembers():
                where = f"{path}: {m.name}"
                if m.mtime != epoch:
                    fail(f"{where} has time {m.mtime}, want {epoch}")
                if (m.uid, m.gid, m.uname, m.gname) != (0, 0, "", ""):
                    fail(f"{where} belongs to {m.uid}:{m.gid} ({m.uname}:{m.gname})")
                if m.pax_headers:
                    fail(f"{where} has pax headers {m.pax_headers}")
                kind = stat.S_IFDIR if m.isdir() else stat.S_IFREG
                data = b"" if m.isdir() else t.extractfile(m).read()
                out.append((m.name + ("/" if m.isdir() else ""), m.isdir(), kind | m.mode, data))
    names = [e[0] for e in out]
    if names != sorted(names, key=str.encode):
        fail(f"{path}: entries are not sorted: {names}")
    for name, is_dir, mode, _ in out:
        want = {stat.S_IFDIR | 0o755} if is_dir else {stat.S_IFREG | 0o644, stat.S_IFREG | 0o755}
        if mode not in want:
            fail(f"{path}: {name} has mode {oct(mode)}")
    return out


def check_folders(first, second, epoch, what):
    """Both folders hold the same archives, byte for byte, with `epoch` times."""
    a, b = archives_in(first), archives_in(second)
    if a != b:
        fail(f"{what}: the runs made {a} and {b}")
    for name in a:
        x, y = os.path.join(first, name), os.path.join(second, name)
        if open(x, "rb").read() != open(y, "rb").read():
            fail(f"{what}: {name} differs between {x} and {y}")
        entries(x, epoch)
    return a


def same_contents(first, second, epoch_a, epoch_b):
    for name in archives_in(first):
        x = [(n, d) for n, _, _, d in entries(os.path.join(first, name), epoch_a)]
        y = [(n, d) for n, _, _, d in entries(os.path.join(second, name), epoch_b)]
        if x != y:
            fail(f"{name}: SOURCE_DATE_EPOCH changed more than the times")


def packaged_basenames(folder):
    names = set()
    for name in archives_in(folder):
        path = os.path.join(folder, name)
        if name.endswith(".zip"):
            with zipfile.ZipFile(path) as z:
                names |= {os.path.basename(i.filename) for i in z.infolist() if not i.is_dir()}
        else:
            with tarfile.open(path) as t:
                names |= {os.path.basename(m.name) for m in t.getmembers() if m.isfile()}
    return names


@contextlib.contextmanager
def new_times(paths):
    """Gives the files the present time, and their own back afterwards. Never
    an older time: cpack builds the tree first, and would relink."""
    saved = {p: os.stat(p) for p in paths}
    try:
        now = time.time_ns()
        for p in paths:
            os.utime(p, ns=(now, now))
        yield
    finally:
        for p, st in saved.items():
            os.utime(p, ns=(st.st_atime_ns, st.st_mtime_ns))


# What cpack runs: the tree's install script, the scripts it includes, and in
# them the files each install rule copies.
INSTALL_INCLUDE = re.compile(r'include\("([^"]*cmake_install\.cmake)"\)')
INSTALL_FILES = re.compile(r'file\(INSTALL DESTINATION "[^"]*" TYPE \w+(?: \w+)* FILES ((?:"[^"]*"\s*)+)')


def install_inputs(build_dir, basenames):
    """The files the tree's install rules copy into the packages: what cpack
    reads, never the copies other tests make and remove while this one runs."""
    found = {}
    scripts = [os.path.join(build_dir, "cmake_install.cmake")]
    while scripts:
        with open(scripts.pop()) as f:
            text = f.read()
        scripts += INSTALL_INCLUDE.findall(text)
        for group in INSTALL_FILES.findall(text):
            for path in re.findall(r'"([^"]*)"', group):
                if os.path.basename(path) in basenames:
                    found.setdefault(os.path.basename(path), set()).add(path)
    missing = basenames - found.keys()
    if missing:
        fail(f"no install rule of {build_dir} copies the packaged {sorted(missing)}")
    return sorted(p for ps in found.values() for p in ps)


def cmd_cpack(source, build_dir, scratch, cpack):
    shutil.rmtree(scratch, ignore_errors=True)
    epoch = expected_epoch(source)
    first, second, third = (os.path.join(scratch, n) for n in ("first", "second", "epoch"))
    pack = [cpack, "--config", os.path.join(build_dir, "CPackConfig.cmake"), "-B"]
    run(pack + [first], env=env_with_epoch(None), cwd=build_dir)
    inputs = install_inputs(build_dir, packaged_basenames(first))
    time.sleep(PAUSE)
    with new_times(inputs):
        run(pack + [second], env=env_with_epoch(None), umask=0o077, cwd=build_dir)
    made = check_folders(first, second, epoch, "cpack")
    run(pack + [third], env=env_with_epoch(FIXED_EPOCH), cwd=build_dir)
    same_contents(first, third, epoch, FIXED_EPOCH)
    return f"{len(inputs)} inputs retimed; " + report(first, made)


def cmd_bundle(source, native, windows, scratch, cmake):
    shutil.rmtree(scratch, ignore_errors=True)
    epoch = expected_epoch(source)
    assemble = os.path.join(source, "cmake", "AssembleOfxBundle.cmake")
    first, second = os.path.join(scratch, "first"), os.path.join(scratch, "second")

    def make(out, umask=None):
        run([cmake, "-D", f"NATIVE_DIR={native}", "-D", f"WINDOWS_DIR={windows}",
             "-D", f"OUT_DIR={out}", "-P", assemble], env=env_with_epoch(None), umask=umask)
    make(first)
    bundle = next(n for n in os.listdir(first) if n.endswith(".bundle"))
    inputs = []
    for tree in (native, windows):
        for root, _, files in os.walk(os.path.join(tree, bundle)):
            inputs += [os.path.join(root, f) for f in files]
        inputs.append(os.path.join(tree, "ofx", "INSTALL.txt"))
    time.sleep(PAUSE)
    with new_times(inputs):
        make(second, umask=0o077)
    made = check_folders(first, second, epoch, "bundle")
    return f"{len(inputs)} inputs retimed; " + report(first, made)


def cmd_build(source, scratch, cmake, preset, targets):
    shutil.rmtree(scratch, ignore_errors=True)
    copy = os.path.join(scratch, "elsewhere", "source")
    shutil.copytree(source, copy, symlinks=True,
                    ignore=shutil.ignore_patterns("build", ".git", "__pycache__"))
    trees = [(source, os.path.join(scratch, "a")),
             (copy, os.path.join(scratch, "second-folder", "deeper"))]
    products = []
    for src, tree in trees:
        run([cmake, "-S", src, "--preset", preset, "-B", tree,
             "-D", "FENDRI_BUILD_TESTS=OFF", "-D", "FENDRI_BUILD_TOOLS=OFF"], cwd=src)
        run([cmake, "--build", tree, "-j", "6", "--target"] + targets)
        products.append(built_files(tree))
    (a, b) = products
    if sorted(a) != sorted(b) or not a:
        fail(f"the trees built {sorted(a)} and {sorted(b)}")
    lines = []
    for rel in sorted(a):
        x, y = open(a[rel], "rb").read(), open(b[rel], "rb").read()
        if x != y:
            at = next((i for i, (p, q) in enumerate(zip(x, y)) if p != q), min(len(x), len(y)))
            fail(f"{rel} differs between {a[rel]} and {b[rel]} from byte {at:#x}")
        lines.append(f"{rel} {len(x)} bytes sha256 {hashlib.sha256(x).hexdigest()}")
    return "; ".join(lines)


def built_files(tree):
    """The plug-in binaries of a tree (.aex, .ofx, .so), by path below it."""
    out = {}
    for root, dirs, files in os.walk(tree):
        dirs[:] = [d for d in dirs if d != "CMakeFiles"]
        for f in files:
            if f.endswith((".aex", ".ofx", ".so")):
                p = os.path.join(root, f)
                out[os.path.relpath(p, tree)] = p
    return out


def report(folder, names):
    return "; ".join(f"{n} {os.path.getsize(os.path.join(folder, n))} bytes sha256 "
                     f"{hashlib.sha256(open(os.path.join(folder, n), 'rb').read()).hexdigest()}"
                     for n in names)


def main(argv):
    # Command: (function, number of folder arguments, least number of others).
    commands = {"cpack": (cmd_cpack, 3, 1), "bundle": (cmd_bundle, 4, 1),
                "build": (cmd_build, 2, 3)}
    command = commands.get(argv[1] if len(argv) > 1 else None)
    if command and len(argv) >= 2 + command[1] + command[2]:
        function, folders, others = command
        args = [os.path.abspath(a) for a in argv[2:2 + folders]] + argv[2 + folders:]
        if function is cmd_build:
            args = args[:folders + 2] + [args[folders + 2:]]
        print(function(*args))
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
