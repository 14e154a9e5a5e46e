#!/usr/bin/python3
"""The Python module's speed: a 3840x2160 8-bit RGBA frame (the benchmark's
sample plate) in place, flushed from every cache before each run, in two
buffers (64-byte aligned, as hosts allocate frames and as the benchmark
times them, and numpy.empty's, which numpy aligns to 16 bytes only), through
fendri.remove_black at 1, 2, 4 and 8 threads, against the core's pass as the
OpenFX and frei0r bindings call it and against the benchmark's memory-stream
kernels, all in one process on the same buffer, in an order that turns from
one repetition to the next. Each result is the median of the repetitions;
the stream limit is the fastest single run of any kernel, the stream median
the fastest kernel's median. Every pass's bytes are checked against the
core's first.

  cmake --preset bench && cmake --build --preset bench
  /usr/bin/python3 bench/python_speed.py [--build-dir build/bench] [--repetitions 25]
  /usr/bin/python3 bench/python_speed.py --smoke    # a small frame once, bytes checked
"""
import argparse
import ctypes
import datetime
import os
import statistics
import sys
import time
from pathlib import Path

import numpy as np

THREADS = (1, 2, 4, 8)


def load(build_dir):
    sys.path.insert(0, str(build_dir / 'python' / 'module'))
    import fendri
    lib = ctypes.CDLL(str(build_dir / 'bench' / 'libfendri_bench_core.so'))
    lib.fendri_bench_fill_rgba8.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32]
    lib.fendri_bench_core_rgba8.argtypes = [ctypes.c_void_p, ctypes.c_ssize_t, ctypes.c_int32,
                                            ctypes.c_int32]
    lib.fendri_bench_stream_name.restype = ctypes.c_char_p
    lib.fendri_bench_stream_run.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_size_t]
    lib.fendri_bench_flush.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
    return fendri, lib


def passes(fendri, lib, frame):
    height, width = frame.shape[:2]
    core = ('C++ pass', lambda: lib.fendri_bench_core_rgba8(frame.ctypes.data, frame.strides[0],
                                                            width, height))
    module = [(f'fendri, threads={t}', lambda t=t: fendri.remove_black(frame, frame, threads=t))
              for t in THREADS]
    return [core] + module


def kernels(lib, frame):
    return [(lib.fendri_bench_stream_name(i).decode(),
             lambda i=i: lib.fendri_bench_stream_run(i, frame.ctypes.data, frame.nbytes))
            for i in range(lib.fendri_bench_stream_count())]


def check(runs, frame, source):
    """Every pass gives the C++ pass's bytes; the name of one that does not."""
    results = []
    for name, run in runs:
        np.copyto(frame, source)
        run()
        results.append((name, frame.copy()))
    return [name for name, r in results if not np.array_equal(r, results[0][1])]


def measure(items, frame, source, lib, repetitions):
    times = {name: [] for name, _ in items}
    for rep in range(repetitions):
        for j in range(len(items)):
            name, run = items[(j + rep) % len(items)]
            np.copyto(frame, source)
            lib.fendri_bench_flush(frame.ctypes.data, frame.nbytes)
            start = time.perf_counter()
            run()
            times[name].append(time.perf_counter() - start)
    return times


def processor():
    for line in Path('/proc/cpuinfo').read_text().splitlines():
        if line.startswith('model name'):
            return line.split(':', 1)[1].strip()
    return 'unknown processor'


def aligned_frame(height, width):
    raw = np.empty(height * width * 4 + 64, np.uint8)
    start = -raw.ctypes.data % 64
    return raw[start:start + height * width * 4].reshape(height, width, 4)


def report(title, times, runs, streams, frame):
    median = {name: statistics.median(t) for name, t in times.items()}
    limit_name = min(streams, key=lambda n: min(times[n]))
    limit = min(times[limit_name])
    stream_median = min(median[n] for n in streams)
    core = median[runs[0]]
    pixels = frame.shape[0] * frame.shape[1]
    print(f'{title} (address {frame.ctypes.data % 64} past a 64-byte line): stream limit '
          f'{limit * 1e3:.2f} ms ({limit_name}), stream median {stream_median * 1e3:.2f} ms '
          f'({stream_median / limit:.2f}).\n')
    print('| pass | median | over the C++ pass | over the stream limit | over the stream median '
          '| million pixels/s |')
    print('|---|---|---|---|---|---|')
    for name in runs:
        t = median[name]
        print(f'| {name} | {t * 1e3:.2f} ms | {t / core:.2f} | {t / limit:.2f} | '
              f'{t / stream_median:.2f} | {pixels / t / 1e6:.0f} |')
    print()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--build-dir', type=Path, default=Path('build/bench'))
    parser.add_argument('--repetitions', type=int, default=25)
    parser.add_argument('--smoke', action='store_true')
    args = parser.parse_args()
    fendri, lib = load(args.build_dir)
    width, height = (97, 61) if args.smoke else (3840, 2160)
    source = np.empty((height, width, 4), np.uint8)
    lib.fendri_bench_fill_rgba8(source.ctypes.data, width, height)
    frames = {'64-byte aligned': aligned_frame(height, width),
              'numpy.empty': np.empty_like(source)}
    for title, frame in frames.items():
        wrong = check(passes(fendri, lib, frame), frame, source)
        if wrong:
            sys.exit(f'{title}: not the C++ pass\'s bytes: {", ".join(wrong)}')
    if args.smoke:
        print(f'python_speed: every thread count gives the C++ pass\'s bytes')
        return
    load_before = os.getloadavg()[0]
    results = []
    for title, frame in frames.items():
        runs, streams = passes(fendri, lib, frame), kernels(lib, frame)
        times = measure(runs + streams, frame, source, lib, args.repetitions)
        results.append((title, times, [n for n, _ in runs], [n for n, _ in streams], frame))
    when = datetime.datetime.now(datetime.timezone.utc).strftime('%Y-%m-%d %H:%M UTC')
    print(f'{processor()}, {os.cpu_count()} logical processors, {when}; 1-minute load average '
          f'{load_before:.1f} before and {os.getloadavg()[0]:.1f} after the run; '
          f'{width}x{height} 8-bit RGBA in place from memory, {args.repetitions} '
          'repetitions.\n')
    for result in results:
        report(*result)


if __name__ == '__main__':
    main()
