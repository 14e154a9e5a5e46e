#!/usr/bin/env python3
"""How fast the processor can issue the operations of a pass's vector loop.

Takes the hot loop of a row kernel out of the bench build's object files,
replays its vector operations in a loop of their own with every dependency and
every load and store taken out (each operation writes a register nothing else
reads soon, and reads two that never change), and times that. No schedule of
the real loop can beat the replay, so its cycles per pixel are a lower bound
for the pass on this processor; the ratio to the stream limit that a target
asks for can be checked against it:

  scripts/loop-bound.py                 build the bench preset, print every kernel
  scripts/loop-bound.py --limit-ns 0.145 --target 1.4
                                        also the cycles a target leaves a pixel
  scripts/loop-bound.py --build-dir build/ci-bench --no-build

Cycles are counted by timing a chain of dependent integer adds, one a cycle.
Kernels of levels this processor lacks are left out, and so are the SSE
levels: their two-operand forms tie each result to a source, so their replay
would not be free of dependencies.
"""

import argparse
import collections
import pathlib
import re
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent

# (level, object, kernel function, pixels per iteration of its vector loop,
# vector width of that loop)
KERNELS = [
    ("avx512", "remove_black_avx512", "Row8Exact<fendri::Pixel8>", 16, "z"),
    ("avx512", "remove_black_avx512", "Row16<fendri::Pixel16>", 32, "z"),
    ("avx512", "remove_black_avx512", "RowFloat<fendri::PixelFloat>", 16, "z"),
    ("avx2", "remove_black_avx2", "Row8Exact<fendri::Pixel8>", 16, "y"),
    ("avx2", "remove_black_avx2", "Row16<fendri::Pixel16>", 16, "y"),
    ("avx2", "remove_black_avx2", "RowFloat<fendri::PixelFloat>", 8, "y"),
]
CPU_FLAGS = {"avx512": {"avx512f", "avx512bw", "avx512vl"}, "avx2": {"avx2"}}

INSN = re.compile(r"\s+([0-9a-f]+):\s+(\S+)\s*(.*)$")
VREG = re.compile(r"%([xyz])mm\d+")
MEMORY = re.compile(r"(-?0x[0-9a-f]+)?\((%r[a-z0-9]+)?(,%r[a-z0-9]+,\d)?\)(\{1to\d+\})?")
WIDE = {"x": "xmm", "y": "ymm", "z": "zmm"}


def disassemble(obj):
    out = subprocess.run(["objdump", "-d", "--no-show-raw-insn", "-C", str(obj)],
                         capture_output=True, text=True, check=True).stdout
    functions, name = {}, None
    for line in out.splitlines():
        head = re.match(r"^[0-9a-f]+ <(.*)>:$", line)
        if head:
            name = head.group(1)
            functions[name] = []
            continue
        m = INSN.match(line)
        if m and name:
            functions[name].append((int(m.group(1), 16), m.group(2), m.group(3).split("#")[0].strip()))
    return functions


def hot_loop(insns):
    """The backward branch whose body holds the most vector operations."""
    best = []
    for addr, mnemonic, args in insns:
        target = re.match(r"([0-9a-f]+) <", args)
        if not mnemonic.startswith("j") or not target:
            continue
        start = int(target.group(1), 16)
        if start >= addr:
            continue
        body = [i for i in insns if start <= i[0] < addr]
        if sum(1 for i in body if VREG.search(i[2])) > sum(1 for i in best if VREG.search(i[2])):
            best = body
    return best


def replay(body, width):
    """The loop's vector operations with fresh destinations and fixed sources."""
    ops, left_out, rot, krot = [], 0, 0, 0
    regs = 26 if width == "z" else 14
    for _, mnemonic, args in body:
        if not (VREG.search(args) or mnemonic.startswith("k")):
            continue  # pointer arithmetic and the branch
        if "(%r" in args and "rip" not in args and "mov" in mnemonic:
            left_out += 1  # a plain load or store
            continue
        args = MEMORY.sub("%MEM", args)
        parts = [p.strip() for p in re.split(r",(?![^{]*\})", args)]
        dest, sources = parts[-1], parts[:-1]
        kind = VREG.match(dest).group(1) if VREG.match(dest) else width
        fixed = []
        for i, p in enumerate(sources):
            if p == "%MEM" or VREG.fullmatch(p):
                reg_kind = VREG.fullmatch(p).group(1) if p != "%MEM" else kind
                if p == "%MEM" and "broadcast" in mnemonic:
                    reg_kind = "x"  # a broadcast's register source is the narrowest
                p = f"%{WIDE[reg_kind]}{i % 2}"
            fixed.append(re.sub(r"%k[2-7]", "%k1", p))
        d = VREG.match(dest)
        if d:
            dest = f"%{WIDE[d.group(1)]}{2 + rot % regs}" + re.sub(r"\{%k\d\}", "{%k1}", dest[d.end():])
            rot += 1
        elif dest.startswith("%k"):
            dest = f"%k{2 + krot % 5}"
            krot += 1
        ops.append(f"  {mnemonic} " + ", ".join(fixed + [dest]))
    return ops, left_out


DRIVER = r"""
#include <chrono>
#include <cstdio>
extern "C" void replay_loop(long n);
static double seconds(void (*f)(long), long n) {
  auto t0 = std::chrono::steady_clock::now();
  f(n);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}
static void adds(long n) {
  asm volatile("1:\n add $1,%%rax\n add $1,%%rax\n add $1,%%rax\n add $1,%%rax\n dec %0\n jnz 1b"
               : "+r"(n) :: "rax");
}
int main() {
  // The best of seven: the machine may be shared.
  double best = 1e30, clock = 0;
  for (int k = 0; k < 7; ++k) {
    const double hz = 4.0 * 20000000 / seconds(adds, 20000000);
    const double cycles = seconds(replay_loop, 2000000) * hz / 2000000;
    if (cycles < best) best = cycles, clock = hz;
  }
  std::printf("%.3f %.3f\n", best, clock / 1e9);
}
"""


def measure(ops, width, work):
    init = ("  vpxord %zmm0, %zmm0, %zmm0\n  vpternlogd $0xff, %zmm1, %zmm1, %zmm1\n"
            if width == "z" else "  vpxor %ymm0, %ymm0, %ymm0\n  vpcmpeqd %ymm1, %ymm1, %ymm1\n")
    asm = ("  .text\n  .globl replay_loop\nreplay_loop:\n" + init +
           ("  kxnorq %k1, %k1, %k1\n" if width == "z" else "") + "1:\n" + "\n".join(ops) +
           "\n  dec %rdi\n  jnz 1b\n  vzeroupper\n  ret\n  .section .note.GNU-stack,\"\",@progbits\n")
    (work / "loop.s").write_text(asm)
    (work / "driver.cpp").write_text(DRIVER)
    exe = work / "replay"
    subprocess.run(["g++", "-O2", str(work / "driver.cpp"), str(work / "loop.s"), "-o", str(exe)],
                   check=True)
    cycles, ghz = subprocess.run([str(exe)], capture_output=True, text=True, check=True).stdout.split()
    return float(cycles), float(ghz)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--no-build", action="store_true", help="use the build as it is")
    parser.add_argument("--build-dir", default=str(ROOT / "build" / "bench"),
                        help="a release build of the core (default: the bench preset's)")
    parser.add_argument("--limit-ns", type=float, help="the stream limit per pixel, in ns")
    parser.add_argument("--target", type=float, help="a ratio to that limit")
    args = parser.parse_args()
    if not args.no_build:
        subprocess.run(["cmake", "--preset", "bench"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", "--preset", "bench", "--target", "fendri_core"],
                       cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    objects = pathlib.Path(args.build_dir) / "core" / "CMakeFiles" / "fendri_core.dir"
    flags = set()
    for line in pathlib.Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("flags"):
            flags = set(line.split(":", 1)[1].split())
            break
    print("| level | kernel | vector operations | left out (loads, stores) | busiest kinds |"
          " cycles per iteration | pixels | cycles per pixel |")
    print("|---|---|---|---|---|---|---|---|")
    found, clocks = 0, []
    with tempfile.TemporaryDirectory() as tmp:
        for level, obj, function, pixels, width in KERNELS:
            if not CPU_FLAGS[level] <= flags:
                continue
            functions = disassemble(objects / f"{obj}.cpp.o")
            # The kernel itself, or a helper the compiler kept apart that
            # carries its name (a clone, or a template instantiated for it):
            # whichever holds the loop with the most vector operations.
            loops = [hot_loop(functions[n]) for n in functions if function in n]
            if not loops:
                sys.exit(f"{function} is not in {obj}.cpp.o")
            body = max(loops, key=lambda b: sum(1 for i in b if VREG.search(i[2])))
            ops, left_out = replay(body, width)
            if not ops:
                sys.exit(f"no vector loop found in {function}")
            kinds = collections.Counter(op.split()[0] for op in ops).most_common(4)
            cycles, ghz = measure(ops, width, pathlib.Path(tmp))
            found += 1
            clocks.append(ghz)
            print(f"| {level} | {function.split('<')[0]} {function.split('::')[-1].rstrip('>')} |"
                  f" {len(ops)} | {left_out} | {', '.join(f'{k} {n}' for k, n in kinds)} |"
                  f" {cycles:.2f} | {pixels} | {cycles / pixels:.3f} |")
    if args.limit_ns and args.target and clocks:
        ghz = round(sum(clocks) / len(clocks), 2)
        print(f"\nA ratio of {args.target} to a limit of {args.limit_ns} ns a pixel leaves "
              f"{args.target * args.limit_ns * ghz:.3f} cycles a pixel at {ghz} GHz (the clock measured with the replays).")
    if not found:
        print("(this processor has none of the levels replayed here)")


if __name__ == "__main__":
    main()
