#!/usr/bin/env python3
"""fendri-farm: one fendri run split into tasks for a farm, and joined exactly.

A plan (JSON) lists the jobs (a clip, an image sequence, or each file of a
batch) and their tasks: a clip into chunks of N frames, a sequence into frame
ranges, a file of a batch as one task (or chunks, when it is a long clip).
Each task is one fendri command line with a frame range; it writes under a
temporary name and renames, so it is complete or absent, and run again it
gives the same bytes. A chunk's record beside it states its range, its frame
count and its SHA-256; the join checks every planned frame is there exactly
once and stream-copies the chunks' video and the source's audio into the
file that one fendri run writes.

  fendri-farm plan INPUT... OUTPUT [--chunk N] [--cpus C] [--mem-per-cpu MB]
                   [--plan FILE] [--ext EXT] [--force] [--fendri PATH]
                   [--slurm [--max-running N] | --local N] [-- FENDRI OPTIONS]
  fendri-farm task PLAN K       render task K
  fendri-farm join PLAN [J]     join every chunked job, or job J
  fendri-farm local PLAN [N]    run the tasks N at a time, then the joins
  fendri-farm slurm PLAN [N]    submit a job array (N tasks at a time) and, for
                                each chunked job, a join after its own tasks

A batch (a folder, or several inputs) goes into a folder: each output has its
input's name, with the extension EXT when --ext is given.
"""

import concurrent.futures
import glob
import hashlib
import json
import math
import os
import re
import shlex
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# Outputs whose every frame stands alone: their chunks join by stream copy.
CHUNKABLE_CODECS = {"prores", "ffv1", "png", "qtrle"}
DEFAULT_CODEC = {".mov": "prores", ".mkv": "ffv1", ".webm": "vp9"}
CLIP_EXTENSIONS = {".mov", ".mkv", ".webm"}
RETRIES = 2


class FarmError(Exception):
    pass


class UsageError(FarmError):
    pass


def say(text):
    print("fendri-farm: " + text, file=sys.stderr, flush=True)


def find_fendri():
    for candidate in (os.path.join(HERE, "fendri"), os.path.join(HERE, "..", "fendri", "fendri")):
        if os.access(candidate, os.X_OK):
            return os.path.abspath(candidate)
    found = shutil.which("fendri")
    if not found:
        raise FarmError("no fendri program beside this script or on PATH (--fendri PATH)")
    return found


def probe(path, *args):
    out = subprocess.run(["ffprobe", "-v", "error", "-of", "json", *args, path],
                         capture_output=True, text=True)
    if out.returncode != 0:
        raise FarmError(path + ": ffprobe: " + out.stderr.strip())
    return json.loads(out.stdout)


def clip_facts(path, options):
    """What the plan needs of a clip: its frames (the packets that are not
    hidden by an edit list), the audio stream fendri copies, where the picture
    starts against the sound, and whether it is a clip at all."""
    info = probe(path, "-show_streams", "-show_format")
    fmt = info.get("format", {}).get("format_name", "")
    streams = info.get("streams", [])
    videos = [s for s in streams if s["codec_type"] == "video" and not s.get("disposition", {}).get("attached_pic")]
    if not videos or fmt.startswith("image2") or fmt.endswith("_pipe"):
        return None
    if "--stream" in options:  # the stream fendri is told to read
        videos = [s for s in streams if str(s["index"]) == options[options.index("--stream") + 1]] or videos
    video = videos[0]
    packets = probe(path, "-select_streams", str(video["index"]), "-show_entries", "packet=flags")
    frames = sum(1 for p in packets.get("packets", []) if "D" not in p.get("flags", ""))
    # FFmpeg's best audio stream: one marked default first, then the highest bit rate.
    audios = [s for s in streams if s["codec_type"] == "audio"]
    audios.sort(key=lambda s: (-s.get("disposition", {}).get("default", 0), -int(s.get("bit_rate", 0) or 0)))
    audio = audios[0] if audios else None
    v_start = float(video.get("start_time", 0) or 0)
    a_start = float(audio.get("start_time", v_start) or v_start) if audio else v_start
    return {"frames": frames, "rate": video.get("r_frame_rate", "0/1"), "audio_stream": audio["index"] if audio else None,
            "video_offset": max(0.0, v_start - min(v_start, a_start))}


SEQUENCE = re.compile(r"(#+|%0?(\d*)d)")


def is_pattern(name):
    return not os.path.exists(name) and SEQUENCE.search(os.path.basename(name)) is not None


def sequence_frames(pattern):
    """The frame numbers of an image sequence found on disk."""
    if not is_pattern(pattern):
        return None
    match = list(SEQUENCE.finditer(pattern))[-1]
    head, tail = pattern[:match.start()], pattern[match.end():]
    numbers = []
    for name in glob.glob(glob.escape(head) + "*" + glob.escape(tail)):
        middle = name[len(head):len(name) - len(tail)]
        if middle.isdigit():
            numbers.append(int(middle))
    if not numbers:
        raise FarmError(pattern + ": no frame of the sequence is there")
    return sorted(numbers)


def ranges(numbers, size):
    """Runs of at most `size` consecutive numbers (a gap starts a new one)."""
    out = []
    for n in numbers:
        if out and n == out[-1][1] + 1 and n - out[-1][0] < size:
            out[-1][1] = n
        else:
            out.append([n, n])
    return out


def aligned_chunk(chunk, output, rate):
    """FFmpeg's concat demuxer starts each file where the one before ends,
    counted in microseconds, and Matroska counts in milliseconds: a chunk
    that starts on a whole unit (every 3 frames at 24 or 30000/1001 frames/s)
    gives its frames the times that one run gives them."""
    unit = 1000 if os.path.splitext(output)[1].lower() in (".mkv", ".webm") else 1000000
    num, _, den = rate.partition("/")
    num, den = int(num), int(den or 1)
    if num <= 0 or den <= 0:
        return chunk
    step = num // math.gcd(num, unit * den)
    return -(-chunk // step) * step


def chunk_tasks(work, index, output, frame_ranges):
    """Tasks that render the ranges into chunks in the work folder, named
    after the job and their frames."""
    stem, ext = os.path.splitext(os.path.basename(output))
    return [{"frames": [a, b], "output": os.path.join(work, "%03d-%s.%06d-%06d%s" % (index, stem, a, b, ext))}
            for a, b in frame_ranges]


def output_codec(output, options):
    if "--codec" in options:
        return options[options.index("--codec") + 1]
    return DEFAULT_CODEC.get(os.path.splitext(output)[1].lower())


def plan_clip_job(source, facts, output, chunk, options, work, index):
    ext = os.path.splitext(output)[1].lower()
    job = {"input": source, "output": output, "kind": "clip"}
    if facts is None:
        job["kind"] = "file"
        job["tasks"] = [{"frames": None, "output": output}]
        return job
    if is_pattern(output):  # frames out as images: each task writes its own files
        job["tasks"] = [{"frames": [a, b], "output": output} for a, b in ranges(range(facts["frames"]), chunk)]
        return job
    if ext not in CLIP_EXTENSIONS or output_codec(output, options) not in CHUNKABLE_CODECS or facts["frames"] <= chunk:
        job["tasks"] = [{"frames": None, "output": output}]
        return job
    job.update(facts)
    job["tasks"] = chunk_tasks(work, index, output, ranges(range(facts["frames"]),
                                                           aligned_chunk(chunk, output, facts["rate"])))
    job["join"] = True
    return job


def plan_sequence_job(pattern, numbers, output, chunk, options, work, index):
    ext = os.path.splitext(output)[1].lower()
    job = {"input": pattern, "output": output, "kind": "sequence"}
    if is_pattern(output):
        job["tasks"] = [{"frames": r, "output": output} for r in ranges(numbers, chunk)]
        return job
    if ext not in CLIP_EXTENSIONS or output_codec(output, options) not in CHUNKABLE_CODECS:
        job["tasks"] = [{"frames": None, "output": output}]
        return job
    rate = options[options.index("--frame-rate") + 1] if "--frame-rate" in options else "24"
    job["tasks"] = chunk_tasks(work, index, output, ranges(numbers, aligned_chunk(chunk, output, rate)))
    job.update({"frames": len(numbers), "audio_stream": None, "video_offset": 0.0, "join": True})
    return job


def batch_inputs(inputs):
    files = []
    for name in inputs:
        if os.path.isdir(name):
            files += sorted(os.path.join(name, n) for n in os.listdir(name)
                            if os.path.isfile(os.path.join(name, n)) and not n.startswith("."))
        else:
            files.append(name)
    return files


def batch_output(folder, source, ext):
    """A batch's output for `source`: its name, a clip's with `ext`."""
    name = os.path.basename(source)
    return os.path.join(folder, os.path.splitext(name)[0] + "." + ext.lstrip(".") if ext else name)


def make_plan(inputs, output, chunk, options, cpus, mem_per_cpu, fendri, work, ext=None):
    inputs = [os.path.abspath(i) for i in inputs]
    output = os.path.abspath(output)
    os.makedirs(work, exist_ok=True)
    jobs = []
    if len(inputs) == 1 and not os.path.isdir(inputs[0]):
        numbers = sequence_frames(inputs[0])
        if numbers is not None:
            jobs.append(plan_sequence_job(inputs[0], numbers, output, chunk, options, work, 0))
        else:
            jobs.append(plan_clip_job(inputs[0], clip_facts(inputs[0], options), output, chunk, options, work, 0))
    else:
        if not os.path.isdir(output):
            raise FarmError(output + ": a batch goes into a folder that is there")
        for i, source in enumerate(batch_inputs(inputs)):
            facts = clip_facts(source, options)
            out = batch_output(output, source, ext if facts else None)
            jobs.append(plan_clip_job(source, facts, out, chunk, options, work, i))
    tasks = [[j, t] for j, job in enumerate(jobs) for t in range(len(job["tasks"]))]
    return {"version": 1, "fendri": fendri, "options": options, "work": work, "cpus": cpus,
            "mem_per_cpu_mb": mem_per_cpu, "jobs": jobs, "tasks": tasks}


def claim_outputs(plan, force):
    for job in plan["jobs"]:
        if is_pattern(job["output"]):
            continue  # fendri claims each frame's file itself
        if os.path.exists(job["output"]) and not force:
            raise FarmError(job["output"] + ": is there already (--force replaces it)")


def load_plan(path):
    with open(path) as f:
        plan = json.load(f)
    if plan.get("version") != 1:
        raise FarmError(path + ": not a fendri-farm plan")
    return plan


def write_atomically(path, data):
    temp = os.path.join(os.path.dirname(path), ".%s.%d.tmp" % (os.path.basename(path), os.getpid()))
    with open(temp, "w") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())
    os.replace(temp, path)


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def slot():
    """The CPUs and megabytes this task may use: Slurm's slot, else the plan's."""
    cpus = os.environ.get("SLURM_CPUS_PER_TASK")
    cpus = int(cpus) if cpus else None
    mem = os.environ.get("SLURM_MEM_PER_NODE")
    if not mem and os.environ.get("SLURM_MEM_PER_CPU") and cpus:
        mem = int(os.environ["SLURM_MEM_PER_CPU"]) * cpus
    return cpus, int(mem) if mem else None


def task_command(plan, k):
    j, t = plan["tasks"][k]
    job, task = plan["jobs"][j], plan["jobs"][j]["tasks"][t]
    cpus, mem = slot()
    cpus = cpus or plan["cpus"]
    mem = mem or plan["cpus"] * plan["mem_per_cpu_mb"]
    # The budget bounds fendri's frames in flight; the codecs' own buffers
    # take about as much again.
    cmd = [plan["fendri"], job["input"], task["output"], "--force", "-q",
           "--jobs", str(cpus), "--max-memory", "%dM" % max(64, mem // 2)]
    if task["frames"]:
        cmd += ["--frames", "%d-%d" % tuple(task["frames"])]
    if job.get("join"):
        cmd.append("--no-audio")  # the join copies the source's audio once
    return cmd + plan["options"], job, task


def record_path(plan, k):
    return os.path.join(plan["work"], "task-%06d.json" % k)


def run_task(plan, k):
    """Renders task K; returns fendri's exit status. The record is written
    last, so a task with a record is complete."""
    cmd, job, task = task_command(plan, k)
    if os.path.exists(record_path(plan, k)):  # until this run's chunk has its own
        os.remove(record_path(plan, k))
    start = time.monotonic()
    child = subprocess.Popen(cmd)  # held, so that no other thread reaps it
    _, wait_status, usage = os.wait4(child.pid, 0)
    child.returncode = status = os.waitstatus_to_exitcode(wait_status)
    if status != 0:
        say("task %d failed (exit status %d): %s" % (k, status, shlex.join(cmd)))
        return status
    record = {"task": k, "frames": task["frames"], "seconds": round(time.monotonic() - start, 3),
              "max_rss_kib": usage.ru_maxrss}
    if job.get("join"):
        record["frame_count"] = count_frames(task["output"])
        record["sha256"] = sha256(task["output"])
    write_atomically(record_path(plan, k), json.dumps(record, indent=1) + "\n")
    return 0


def count_frames(path):
    packets = probe(path, "-select_streams", "v:0", "-show_entries", "packet=flags")
    return len(packets.get("packets", []))


def read_record(plan, k):
    try:
        with open(record_path(plan, k)) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def chunk_name(k, task):
    return "chunk %d (frames %d-%d, %s)" % (k, task["frames"][0], task["frames"][1], task["output"])


def record_problem(plan, k, task):
    """What the chunk's record says is wrong with it, or None."""
    a, b = task["frames"]
    record = read_record(plan, k)
    if record is None or not os.path.exists(task["output"]):
        return chunk_name(k, task) + " is missing"
    if record.get("frames") != [a, b] or record.get("frame_count") != b - a + 1:
        return chunk_name(k, task) + " is damaged: it holds %s frames for %d planned" % (
            record.get("frame_count"), b - a + 1)
    return None


def digest_problems(plan, chunks):
    """Chunks whose bytes are not those their task wrote (and counted), or
    that are one file twice; the chunks are hashed at once."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        digests = list(pool.map(lambda c: sha256(c[1]["output"]), chunks))
    problems, seen = [], {}
    for (k, task), digest in zip(chunks, digests):
        if digest in seen:
            problems.append(chunk_name(k, task) + " is a duplicate of chunk %d" % seen[digest])
        elif digest != read_record(plan, k).get("sha256"):
            problems.append(chunk_name(k, task) + " is damaged: its bytes are not those its task wrote")
        seen.setdefault(digest, k)
    return problems


def record_problems(plan, j):
    """The job's chunks as (task, chunk) in order and what their records say
    is wrong: missing chunks, or not every planned frame exactly once."""
    job = plan["jobs"][j]
    tasks = [(k, job["tasks"][t]) for k, (jj, t) in enumerate(plan["tasks"]) if jj == j]
    problems = [p for p in (record_problem(plan, k, task) for k, task in tasks) if p]
    held = [f for _, task in tasks for f in range(task["frames"][0], task["frames"][1] + 1)]
    if not problems and (len(held) != len(set(held)) or len(held) != job["frames"]):
        problems.append("the chunks hold %d frames, %d different, of the %d planned" %
                        (len(held), len(set(held)), job["frames"]))
    return tasks, problems


def cannot_join(job, problems):
    return FarmError(job["output"] + ": cannot join:\n  " + "\n  ".join(problems))


def concat_line(path):
    return "file '" + path.replace("'", "'\\''") + "'\n"


def chunk_video(chunk):
    """The first chunk's timecode and frame rate, as fendri wrote them."""
    info = probe(chunk, "-select_streams", "v:0", "-show_entries", "stream=r_frame_rate:stream_tags")
    stream = info["streams"][0]
    tags = {k.lower(): v for k, v in stream.get("tags", {}).items()}
    num, _, den = stream.get("r_frame_rate", "0/1").partition("/")
    return tags.get("timecode"), int(num), int(den or 1)


def join_command(job, listing, chunk, temp):
    """ffmpeg: the chunks' video packets and the source's audio, copied."""
    timecode, num, den = chunk_video(chunk)
    cmd = ["ffmpeg", "-nostdin", "-v", "error", "-y"]
    if job["video_offset"] > 0:  # sound before the picture: the picture starts that much later
        cmd += ["-itsoffset", "%.6f" % job["video_offset"]]
    cmd += ["-f", "concat", "-safe", "0", "-i", listing]
    maps = ["-map", "0:v:0"]
    if job["audio_stream"] is not None:
        cmd += ["-i", job["input"]]
        maps += ["-map", "1:%d" % job["audio_stream"], "-disposition:a", "0"]
    cmd += maps + ["-c", "copy", "-map_metadata", "-1", "-disposition:v", "0"]
    if os.path.splitext(temp)[1].lower() in (".mkv", ".webm") and num > 0 and den > 0:
        # Matroska's demuxer gives each frame its time to the millisecond
        # below (41 at 24 frames/s) where fendri hands its muxer the nearest
        # (42), from which the muxer reckons the streams' DURATION tags.
        cmd += ["-bsf:v", "setts=duration=%d" % ((2000 * den + num) // (2 * num))]
    elif job["video_offset"] > 0:
        # fendri lengthens a late picture's last frame by its start, which
        # FFmpeg 5.1's MOV muxer takes off the media again; so does the join.
        cmd += ["-bsf:v", "setts=duration=if(eq(N\\,%d)\\,DURATION+%.6f/TB\\,DURATION)"
                % (job["frames"] - 1, job["video_offset"])]
    if timecode:
        cmd += ["-metadata:s:v:0", "timecode=" + timecode]
    return cmd + [temp]


def join_job(plan, j):
    """The chunks' bytes are checked while ffmpeg copies them into a
    temporary file, which takes the output's name only when both are sound."""
    job = plan["jobs"][j]
    tasks, problems = record_problems(plan, j)
    if problems:
        present = [(k, t) for k, t in tasks if os.path.exists(t["output"]) and read_record(plan, k)]
        raise cannot_join(job, problems + digest_problems(plan, present))
    chunks = [task["output"] for _, task in tasks]
    listing = os.path.join(plan["work"], "join-%03d.txt" % j)
    write_atomically(listing, "ffconcat version 1.0\n" + "".join(concat_line(c) for c in chunks))
    out_dir, out_name = os.path.split(job["output"])
    temp = os.path.join(out_dir, ".%s.join-%d%s" % (out_name, os.getpid(), os.path.splitext(out_name)[1]))
    cmd = join_command(job, listing, chunks[0], temp)
    try:
        copy = subprocess.Popen(cmd)
        problems = digest_problems(plan, tasks)
        if copy.wait() != 0:
            problems.append("ffmpeg failed: " + shlex.join(cmd))
        if problems:
            raise cannot_join(job, problems)
        os.replace(temp, job["output"])
    finally:
        if os.path.exists(temp):
            os.remove(temp)
    say("joined %d chunks into %s" % (len(chunks), job["output"]))


def join_all(plan, only=None):
    failed = 0
    for j, job in enumerate(plan["jobs"]):
        if job.get("join") and only in (None, j):
            try:
                join_job(plan, j)
            except FarmError as e:
                say(str(e))
                failed += 1
    return failed


def run_local(plan, parallel):
    def attempt(k):
        for _ in range(RETRIES + 1):
            if run_task(plan, k) == 0:
                return 0
        return 1
    with concurrent.futures.ThreadPoolExecutor(max_workers=parallel) as pool:
        failed = sum(pool.map(attempt, range(len(plan["tasks"]))))
    if failed:
        say("%d task(s) failed; nothing joined" % failed)
        return 1
    return 1 if join_all(plan) else 0


def sbatch(args):
    out = subprocess.run(["sbatch", "--parsable", *args], capture_output=True, text=True)
    if out.returncode != 0:
        raise FarmError("sbatch: " + out.stderr.strip())
    return out.stdout.strip().split(";")[0]


def submit_slurm(plan_path, plan, max_running):
    """A job array, one task per plan task with its CPUs and memory, and for
    each job in chunks its join, after its own tasks (afterok), so that the
    joins of a library run side by side as their clips finish. A task that
    fails asks Slurm to run it again."""
    me = os.path.abspath(__file__)
    name = "fendri-" + os.path.splitext(os.path.basename(plan["jobs"][0]["output"].rstrip("/")))[0]
    array = "0-%d" % (len(plan["tasks"]) - 1) + ("%%%d" % max_running if max_running else "")
    array_id = sbatch(["--job-name", name, "--array", array, "--requeue", "--cpus-per-task", str(plan["cpus"]),
                       "--mem-per-cpu", "%dM" % plan["mem_per_cpu_mb"], "--open-mode", "append",
                       "--output", os.path.join(plan["work"], "slurm-%A_%a.log"),
                       "--wrap", shlex.join([me, "slurm-task", plan_path])])
    ids = [array_id]
    for j, job in enumerate(plan["jobs"]):
        if not job.get("join"):
            continue
        tasks = [k for k, (jj, _) in enumerate(plan["tasks"]) if jj == j]
        after = ":".join("%s_%d" % (array_id, k) for k in tasks)
        ids.append(sbatch(["--job-name", name + "-join", "--dependency", "afterok:" + after,
                           "--kill-on-invalid-dep=yes", "--cpus-per-task", "2", "--mem", "1G",
                           "--output", os.path.join(plan["work"], "slurm-join-%j.log"),
                           "--wrap", shlex.join([me, "join", plan_path, str(j)])]))
    print(" ".join(ids))
    say("submitted array %s (%d tasks) and %d join(s); progress: squeue -j %s" %
        (array_id, len(plan["tasks"]), len(ids) - 1, ",".join(ids)))
    return 0


def slurm_task(plan):
    k = int(os.environ["SLURM_ARRAY_TASK_ID"])
    status = run_task(plan, k)
    if status != 0 and int(os.environ.get("SLURM_RESTART_COUNT", "0")) < RETRIES:
        me = "%s_%d" % (os.environ["SLURM_ARRAY_JOB_ID"], k)
        say("task %d asks Slurm to run it again (%s)" % (k, me))
        if subprocess.run(["scontrol", "requeue", me]).returncode == 0:
            # Slurm ends this run and queues the task again; exiting first
            # would fail the array, and with it the join's dependency.
            time.sleep(600)
    return status


def parse_plan_args(args):
    options = []
    if "--" in args:
        options = args[args.index("--") + 1:]
        args = args[:args.index("--")]
    named = {"--chunk": 48, "--cpus": 4, "--mem-per-cpu": 1024, "--plan": None, "--fendri": None,
             "--local": None, "--max-running": 0, "--ext": None}
    flags = {"--force": False, "--slurm": False}
    positional = []
    i = 0
    while i < len(args):
        if args[i] in named and i + 1 < len(args):
            named[args[i]] = args[i + 1]
            i += 2
        elif args[i] in flags:
            flags[args[i]] = True
            i += 1
        elif args[i].startswith("--"):
            raise UsageError("unknown option " + args[i])
        else:
            positional.append(args[i])
            i += 1
    if len(positional) < 2:
        raise UsageError("plan needs inputs and an output")
    if any(o.split("=")[0] in ("--frames", "--skip-existing") for o in options):
        raise UsageError("the plan chooses each task's frames: fendri's --frames and --skip-existing are not taken")
    return positional, named, flags, options


def command_plan(args):
    positional, named, flags, options = parse_plan_args(args)
    output = os.path.abspath(positional[-1])
    work = os.path.join(os.path.dirname(output), "." + os.path.basename(output.rstrip("/")) + ".farm")
    plan_path = os.path.abspath(named["--plan"] or os.path.join(work, "plan.json"))
    chunk = int(named["--chunk"])
    if chunk < 1:
        raise UsageError("--chunk needs at least 1 frame")
    plan = make_plan(positional[:-1], output, chunk, options, int(named["--cpus"]), int(named["--mem-per-cpu"]),
                     os.path.abspath(named["--fendri"] or find_fendri()), work, named["--ext"])
    claim_outputs(plan, flags["--force"])
    write_atomically(plan_path, json.dumps(plan, indent=1) + "\n")
    say("%s: %d job(s), %d task(s)" % (plan_path, len(plan["jobs"]), len(plan["tasks"])))
    if flags["--slurm"]:
        return submit_slurm(plan_path, plan, int(named["--max-running"]))
    if named["--local"]:
        return run_local(plan, int(named["--local"]))
    return 0


def optional_int(rest, default):
    return int(rest[0]) if rest else default


# What each command does with its plan (its path and contents) and the
# arguments after it.
COMMANDS = {
    "task": lambda path, plan, rest: run_task(plan, int(rest[0])),
    "join": lambda path, plan, rest: 1 if join_all(plan, optional_int(rest, None)) else 0,
    "local": lambda path, plan, rest: run_local(plan, optional_int(rest, max(1, os.cpu_count() // plan["cpus"]))),
    "slurm": lambda path, plan, rest: submit_slurm(os.path.abspath(path), plan, optional_int(rest, 0)),
    "slurm-task": lambda path, plan, rest: slurm_task(plan),
}


def main(argv):
    if len(argv) < 2 or argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0 if len(argv) >= 2 else 64
    command, args = argv[1], argv[2:]
    try:
        if command == "plan":
            return command_plan(args)
        if command not in COMMANDS:
            raise UsageError("unknown command " + command)
        if not args:
            raise UsageError(command + " needs a plan")
        return COMMANDS[command](args[0], load_plan(args[0]), args[1:])
    except FarmError as e:
        say(str(e))
        return 64 if isinstance(e, UsageError) else 1
    except (OSError, subprocess.CalledProcessError, ValueError, IndexError) as e:
        say(str(e))
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
