#!/usr/bin/env python3
"""Builds the benchmark, runs it once and writes the README's speed table.

Every figure in the table comes from that one run: the pass times and the
stream limit are medians of the same repetitions, and the ratio, the speed-up
and the pixel rate are all worked out from those medians, so none of them can
disagree with another. The table sits between two markers in README.md and is
only ever written by this script.

  scripts/speed-table.py                   build, run (5 repetitions), write
  scripts/speed-table.py --repetitions 9
  scripts/speed-table.py --from-json FILE  write the table of an earlier run
"""

import argparse
import datetime
import json
import os
import pathlib
import re
import statistics
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
BENCH = ROOT / "build" / "bench" / "bench" / "fendri_bench"
BEGIN = "<!-- speed-table: begin. Written by scripts/speed-table.py from one run; do not edit. -->"
END = "<!-- speed-table: end -->"

LAYOUTS = {
    "argb": "8-bit (module)",
    "ae16": "16-bit (module)",
    "ae32": "float (module)",
    "rgba8": "8-bit RGBA",
    "rgba16": "16-bit RGBA",
    "rgbaf": "float RGBA",
}
FRAMES = {"4k": "4K from memory", "4k-copy": "4K from memory, into another image",
          "l2": "in L2"}


def processor_name():
    """The model name from /proc/cpuinfo, with family and model, which tell
    processors apart whose name a virtual machine shortens."""
    fields = {}
    try:
        for line in pathlib.Path("/proc/cpuinfo").read_text().splitlines():
            key, _, value = line.partition(":")
            key = key.strip()
            if not key:
                break  # the end of the first processor's block
            fields.setdefault(key, value.strip())
    except OSError:
        pass
    name = fields.get("model name", "unknown processor")
    if "cpu family" in fields and "model" in fields:
        name += f" (family {fields['cpu family']}, model {fields['model']})"
    return name


def run_benchmark(repetitions, out):
    subprocess.run(["cmake", "--preset", "bench"], cwd=ROOT, check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "bench", "-j", "6"], cwd=ROOT, check=True)
    load_before = os.getloadavg()
    subprocess.run([str(BENCH), f"--benchmark_repetitions={repetitions}",
                    "--benchmark_counters_tabular=true",
                    f"--benchmark_out={out}", "--benchmark_out_format=json"],
                   cwd=ROOT, check=True)
    load_after = os.getloadavg()
    data = json.loads(pathlib.Path(out).read_text())
    data["context"]["fendri_load"] = [load_before[0], load_after[0]]
    data["context"]["fendri_processor"] = processor_name()
    pathlib.Path(out).write_text(json.dumps(data, indent=1))
    return data


class Figure:
    """One pass of one benchmark: the median of its repetitions' medians and
    the largest distance of a repetition from it, relative to it."""

    def __init__(self, values):
        self.median = statistics.median(values)
        self.spread = max(abs(v - self.median) for v in values) / self.median


def summarise(data):
    """Per benchmark ("argb/4k"): the figures of every pass and kernel."""
    runs = {}
    for b in data["benchmarks"]:
        if b.get("error_occurred"):
            sys.exit(f"speed-table: {b['name']}: {b.get('error_message', 'failed')}")
        if b.get("run_type") != "iteration":
            continue
        name = "/".join(b["run_name"].split("/")[:2])
        runs.setdefault(name, []).append(b)
    result = {}
    for name, reps in runs.items():
        keys = [k for k in reps[0] if isinstance(reps[0][k], float) and k not in (
            "real_time", "cpu_time", "pixels", "bytes", "limit")]
        kernels = {k: min(r[k] for r in reps) for k in keys if k.startswith("xor")}
        medians = {k: Figure([r[k] for r in reps]).median for k in keys
                   if k.startswith("median/")}
        figs = {k: Figure([r[k] for r in reps]) for k in keys
                if k not in kernels and k not in medians}
        best = min(kernels, key=kernels.get)
        result[name] = {
            "pixels": reps[0]["pixels"],
            "bytes": reps[0]["bytes"],
            "repetitions": len(reps),
            "iterations": reps[0]["iterations"],
            "figures": figs,
            "kernel": best,
            "limit": kernels[best],
            # The fastest kernel measured like a pass: the median of its
            # repetitions' medians (absent in runs of an older benchmark).
            "kernel_median": min(medians.values()) if medians else None,
        }
    # Frames of the same size and kind (4K of 8-bit ARGB and of 8-bit RGBA,
    # every L2 frame) share one limit: the fastest kernel run on any of them.
    shared = {}
    for name, run in result.items():
        key = (name.split("/")[1], run["bytes"])
        if key not in shared or run["limit"] < shared[key]["limit"]:
            shared[key] = run
    fastest_median = {}
    for name, run in result.items():
        key = (name.split("/")[1], run["bytes"])
        if run["kernel_median"] is not None:
            fastest_median[key] = min(fastest_median.get(key, run["kernel_median"]),
                                      run["kernel_median"])
    for name, run in result.items():
        key = (name.split("/")[1], run["bytes"])
        best = shared[key]
        run["kernel"], run["limit"] = best["kernel"], best["limit"]
        run["kernel_median"] = fastest_median.get(key)
    return result


def fmt(x, digits=3):
    """Three significant digits, no exponent."""
    if x == 0:
        return "0"
    return f"{x:.{max(0, digits - 1 - int(f'{abs(x):e}'.split('e')[1]))}f}"


def fmt_time(us):
    return f"{fmt(us / 1000)} ms" if us >= 1000 else f"{fmt(us)} µs"


def render(data, summary):
    ctx = data["context"]
    levels = ctx["fendri_levels"].split(",")
    supported = set(ctx["fendri_supported_levels"].split(","))
    when = datetime.datetime.fromisoformat(ctx["date"]).astimezone(datetime.timezone.utc)
    any_run = next(iter(summary.values()))
    iterations = " and ".join(
        f"{run['iterations']} ({FRAMES[name.split('/')[1]]})"
        for name, run in summary.items()
        if name.startswith("argb/") and name.split("/")[1] in FRAMES)
    load = ctx.get("fendri_load")
    load_note = (f", 1-minute load average {load[0]:.1f} before and {load[1]:.1f} after the run"
                 if load else "")

    lines = [BEGIN, ""]
    lines.append(
        f"{ctx.get('fendri_processor', 'unknown processor')}, {ctx['num_cpus']} logical "
        f"processors, {when:%Y-%m-%d %H:%M} UTC{load_note}; {any_run['repetitions']} "
        f"repetitions of {iterations} iterations.")
    lines.append("")
    lines.append("Each cell: the pass's ratio to the stream limit · its ratio to the stream "
                 "median · its speed-up over the scalar pass · million pixels per second, all "
                 "from the median of the repetitions' median times; in brackets the largest "
                 "distance of one repetition from that median. The stream limit is the fastest "
                 "single run of any kernel, in the whole run, on a frame of that size and kind; "
                 "the stream median is the fastest kernel measured like a pass (the median of "
                 "its repetitions' medians), and beside it, over the limit, what a pass that "
                 "runs exactly at the memory's speed shows against the limit in this run.")
    lines.append("")
    lines.append("| layout | frame | path | stream limit | stream median | "
                 + " | ".join(levels) + " |")
    lines.append("|---" * (5 + len(levels)) + "|")

    below_limit = []
    for lname, ltitle in LAYOUTS.items():
        for fname, ftitle in FRAMES.items():
            run = summary.get(f"{lname}/{fname}")
            if not run:
                continue
            figs = run["figures"]
            limit = run["limit"]
            limit_cell = f"{fmt_time(limit)} ({run['kernel']})"
            median = run["kernel_median"]
            bound_cell = (f"{fmt_time(median)} ({median / limit:.2f})" if median else "")
            scalar = figs["scalar"].median
            eight_bit = any(k.endswith("/table") for k in figs)
            paths = [("", "standard table" if eight_bit else "")]
            if eight_bit:
                paths.append(("/table", "other table"))
            for suffix, ptitle in paths:
                cells = []
                for level in levels:
                    f = figs.get(level + suffix)
                    if level not in supported:
                        cells.append("not on this processor")
                        continue
                    if f is None:
                        cells.append("missing")
                        continue
                    ratio = f.median / limit
                    if ratio < 1.0:
                        below_limit.append(f"{lname}/{fname} {level}{suffix}: {ratio:.3f}")
                    to_median = f" · {f.median / median:.2f}" if median else ""
                    cells.append(f"{ratio:.2f}{to_median} · {scalar / f.median:.2f}× · "
                                 f"{fmt(run['pixels'] / f.median)} (±{f.spread * 100:.0f} %)")
                lines.append(f"| {ltitle} | {ftitle} | {ptitle} | {limit_cell} | {bound_cell} | "
                             + " | ".join(cells) + " |")
            if eight_bit:
                cells = []
                for level in levels:
                    a, t = figs.get(level), figs.get(level + "/table")
                    cells.append(f"{t.median / a.median:.2f}×" if a and t else "")
                lines.append(f"| {ltitle} | {ftitle} | standard over other table | | | "
                             + " | ".join(cells) + " |")
    calls = [(ltitle, summary[f"{lname}/call"]) for lname, ltitle in LAYOUTS.items()
             if f"{lname}/call" in summary]
    if calls:
        lines += ["", "The cost of one call at a given level, on a one-pixel frame (µs):", ""]
        lines.append("| layout | " + " | ".join(levels) + " |")
        lines.append("|---" * (1 + len(levels)) + "|")
        for ltitle, run in calls:
            cells = []
            for level in levels:
                f = run["figures"].get(level)
                cells.append("not on this processor" if level not in supported else
                             "missing" if f is None else f"{fmt(f.median, 2)}")
            lines.append(f"| {ltitle} | " + " | ".join(cells) + " |")
    lines += ["", END]
    if below_limit:
        sys.exit("speed-table: a pass came out faster than the stream limit, so the limit is "
                 "not one; README left as it was:\n  " + "\n  ".join(below_limit))
    return "\n".join(lines)


def write_readme(table):
    readme = ROOT / "README.md"
    text = readme.read_text()
    pattern = re.compile(re.escape(BEGIN) + ".*?" + re.escape(END), re.S)
    if not pattern.search(text):
        sys.exit(f"speed-table: README.md has no speed-table markers ({BEGIN!r} ... {END!r})")
    readme.write_text(pattern.sub(lambda _: table, text, count=1))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--repetitions", type=int, default=5)
    ap.add_argument("--from-json", help="use the results of an earlier run instead of running")
    ap.add_argument("--dry-run", action="store_true", help="print the table, leave README.md")
    args = ap.parse_args()
    if args.from_json:
        data = json.loads(pathlib.Path(args.from_json).read_text())
    else:
        out = ROOT / "build" / "bench" / "speed-table.json"
        data = run_benchmark(args.repetitions, out)
        print(f"speed-table: results in {out.relative_to(ROOT)}")
    summary = summarise(data)
    table = render(data, summary)
    print(table)
    worst = max((f.spread, f"{name} {key}") for name, run in summary.items()
                for key, f in run["figures"].items())
    if worst[0] > 0.10:
        print(f"speed-table: a repetition lies {worst[0] * 100:.0f} % from its median "
              f"({worst[1]}); the machine was probably busy, consider running again")
    if not args.dry_run:
        write_readme(table)
        print("speed-table: README.md updated")


if __name__ == "__main__":
    main()
