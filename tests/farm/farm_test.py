#!/usr/bin/env python3
"""fendri-farm against one fendri run: every plan run through a runner
(local tasks, or a real Slurm cluster) must give what one fendri run gives:
the same video packets and frame times, the same audio packets, the same
stream metadata and timecode; image frames byte for byte.

  farm_test.py FENDRI FARM SCRATCH local|slurm
(slurm: SLURM_CONF names the running test cluster)."""

import glob
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest

FENDRI, FARM, SCRATCH, RUNNER = sys.argv[1:5]
TIMEOUT = 240


def run(*cmd, check=True, **kw):
    return subprocess.run(cmd, check=check, capture_output=True, text=True, timeout=TIMEOUT, **kw)


def ffmpeg(*args):
    run("ffmpeg", "-nostdin", "-v", "error", "-y", *args)


def packets(path, selector):
    """framemd5 of the stream's packets: times, durations, sizes, hashes."""
    out = run("ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", selector, "-c", "copy", "-f", "framemd5", "-",
              check=False)
    return out.stdout if out.returncode == 0 else ""


def streams(path):
    """Every stream's parameters, dispositions and tags, and the file's tags."""
    info = json.loads(run("ffprobe", "-v", "error", "-of", "json", "-show_streams", "-show_format", path).stdout)
    for s in info["streams"]:
        s.pop("bit_rate", None)  # follows from the file's size, which mov chunking may change
    fmt = {k: v for k, v in info["format"].items() if k in ("format_name", "duration", "start_time", "tags")}
    return info["streams"], fmt


class Farm(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = os.path.join(SCRATCH, RUNNER)
        shutil.rmtree(cls.dir, ignore_errors=True)
        os.makedirs(cls.dir)
        # A clip with AAC (its priming packet before 0), timecode and colour
        # tags, 101 frames: chunks of 24 leave a last one of 5.
        cls.clip = cls.path("clip.mp4")
        ffmpeg("-f", "lavfi", "-i", "testsrc2=size=160x90:rate=24:duration=4.2084", "-f", "lavfi", "-i",
               "sine=frequency=330:sample_rate=44100:duration=4.3", "-c:v", "libx264", "-g", "12", "-bf", "2",
               "-pix_fmt", "yuv420p", "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709",
               "-c:a", "aac", "-shortest", "-timecode", "10:00:00:00", cls.clip)
        cls.prores = cls.path("plate.mov")
        ffmpeg("-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=4", "-f", "lavfi", "-i",
               "sine=frequency=440:sample_rate=48000:duration=4", "-c:v", "prores_ks", "-c:a", "aac",
               "-timecode", "01:00:00:00", cls.prores)

    @classmethod
    def path(cls, name):
        return os.path.join(cls.dir, name)

    def one_piece(self, source, output, *options):
        run(FENDRI, source, output, "-q", "--force", *options)

    def farm(self, inputs, output, chunk, *options, ext=None):
        """Plans, runs through the runner, returns the plan's path."""
        plan = self.path(os.path.basename(output.rstrip("/")) + ".plan.json")
        args = ["plan", *inputs, output, "--chunk", str(chunk), "--cpus", "2", "--mem-per-cpu", "512",
                "--plan", plan, "--force", "--fendri", FENDRI] + (["--ext", ext] if ext else [])
        if options:
            args += ["--", *options]
        run(sys.executable, FARM, *args)
        result = self.runner(plan)
        self.assertEqual(result.returncode, 0, result.stderr)
        return plan

    def runner(self, plan):
        if RUNNER == "local":
            return run(sys.executable, FARM, "local", plan, "3", check=False)
        ids = run(sys.executable, FARM, "slurm", plan, "4").stdout.split()
        return self.wait_slurm(ids)

    def wait_slurm(self, ids):
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            if not run("squeue", "-h", "-j", ",".join(ids), check=False).stdout.strip():
                break
            time.sleep(0.5)
        else:
            run("scancel", *ids, check=False)
            self.fail("the Slurm jobs did not finish in %d s" % TIMEOUT)
        states = [run("scontrol", "show", "job", i, check=False).stdout for i in ids]
        failed = [s for s in states if set(re.findall(r"JobState=(\w+)", s)) != {"COMPLETED"}]
        return subprocess.CompletedProcess(ids, 1 if failed else 0, "", "\n".join(failed))

    def assertSameClip(self, expected, actual):
        self.assertEqual(packets(expected, "0:v"), packets(actual, "0:v"))
        self.assertEqual(packets(expected, "0:a?"), packets(actual, "0:a?"))
        self.assertNotEqual(packets(actual, "0:v"), "")
        want_streams, want_format = streams(expected)
        got_streams, got_format = streams(actual)
        self.assertEqual(want_streams, got_streams)
        self.assertEqual(want_format, got_format)

    def test_clip_into_mov_prores_and_mkv_ffv1(self):
        # And a clip whose sound starts before its picture.
        lead = self.path("lead.mov")
        ffmpeg("-itsoffset", "0.2", "-i", self.prores, "-i", self.prores, "-map", "0:v", "-map", "1:a", "-c", "copy",
               lead)
        # And one at 30000/1001 frames/s, which Matroska's milliseconds cannot count exactly.
        ntsc = self.path("ntsc.mp4")
        ffmpeg("-f", "lavfi", "-i", "testsrc2=size=96x64:rate=30000/1001:duration=2.5", "-f", "lavfi", "-i",
               "sine=sample_rate=48000:duration=2.5", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", ntsc)
        for source, name, codec in ((self.clip, "alpha.mov", "prores"), (self.clip, "alpha.mkv", "ffv1"),
                                    (lead, "lead.mov", "prores"), (ntsc, "ntsc.mkv", "ffv1")):
            with self.subTest(name):
                one, split = self.path("one-" + name), self.path("split-" + name)
                self.one_piece(source, one, "--codec", codec)
                plan = self.farm([source], split, 24, "--codec", codec)
                self.assertSameClip(one, split)
                with open(plan) as f:
                    frames = [t["frames"] for t in json.load(f)["jobs"][0]["tasks"]]
                self.assertEqual(frames[-1][1] + 1, packets(one, "0:v").count("\n0,"))
                self.assertLess(frames[-1][1] - frames[-1][0] + 1, frames[0][1] - frames[0][0] + 1)

    def test_sequence_into_ranges_and_into_a_clip(self):
        frames = self.path("seq")
        os.makedirs(frames)
        ffmpeg("-f", "lavfi", "-i", "testsrc2=size=96x64:rate=24:duration=0.5", "-start_number", "1001",
               os.path.join(frames, "f.%04d.png"))
        pattern = os.path.join(frames, "f.####.png")
        for out in ("one", "split"):
            os.makedirs(self.path(out))
        self.one_piece(pattern, self.path("one/r.####.png"))
        self.farm([pattern], self.path("split/r.####.png"), 5)
        names = sorted(os.listdir(self.path("one")))
        self.assertEqual(len(names), 12)
        self.assertEqual(names, sorted(n for n in os.listdir(self.path("split")) if not n.startswith(".")))
        for n in names:
            with open(self.path("one/" + n), "rb") as a, open(self.path("split/" + n), "rb") as b:
                self.assertEqual(a.read(), b.read(), n)
        self.one_piece(pattern, self.path("seq-one.mov"))
        self.farm([pattern], self.path("seq-split.mov"), 5)
        self.assertSameClip(self.path("seq-one.mov"), self.path("seq-split.mov"))

    def test_batch_of_clips(self):
        batch, one, split = self.path("batch"), self.path("batch-one"), self.path("batch-split")
        for d in (batch, one, split):
            os.makedirs(d)
        shutil.copy(self.prores, os.path.join(batch, "long.mov"))
        ffmpeg("-i", self.clip, "-t", "0.4", "-c", "copy", os.path.join(batch, "short.mp4"))
        ffmpeg("-f", "lavfi", "-i", "testsrc2=size=48x32", "-frames:v", "1", os.path.join(batch, "still.png"))
        for source, out in (("long.mov", "long.mov"), ("short.mp4", "short.mov"), ("still.png", "still.png")):
            self.one_piece(os.path.join(batch, source), os.path.join(one, out))
        plan = self.farm([batch], split, 40, ext="mov")
        with open(plan) as f:
            self.assertEqual([(os.path.basename(j["output"]), len(j["tasks"])) for j in json.load(f)["jobs"]],
                             [("long.mov", 3), ("short.mov", 1), ("still.png", 1)])
        for n in ("long.mov", "short.mov"):
            self.assertSameClip(os.path.join(one, n), os.path.join(split, n))
        with open(os.path.join(one, "still.png"), "rb") as a, open(os.path.join(split, "still.png"), "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_chunk_killed_midway_is_retried_to_the_same_join(self):
        one, split = self.path("kill-one.mov"), self.path("kill-split.mov")
        self.one_piece(self.prores, one)
        plan = self.path("kill.plan.json")
        run(sys.executable, FARM, "plan", self.prores, split, "--chunk", "50", "--cpus", "1", "--plan", plan,
            "--force", "--fendri", FENDRI)
        with open(plan) as f:
            victim = json.load(f)["jobs"][0]["tasks"][1]["output"]
        if RUNNER == "local":
            task = subprocess.Popen([sys.executable, FARM, "task", plan, "1"], stderr=subprocess.DEVNULL)
            self.assertTrue(kill_fendri_writing(victim))
            self.assertNotEqual(task.wait(timeout=TIMEOUT), 0)
            self.assertFalse(os.path.exists(victim))
            result = self.runner(plan)
        else:
            ids = run(sys.executable, FARM, "slurm", plan, "1").stdout.split()
            self.assertTrue(kill_fendri_writing(victim))
            result = self.wait_slurm(ids)
            with open(glob.glob(os.path.join(os.path.dirname(victim), "slurm-*_1.log"))[0]) as f:
                log = f.read()
            self.assertIn("asks Slurm to run it again", log)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertSameClip(one, split)

    def test_join_names_missing_duplicated_and_damaged_chunks(self):
        out = self.path("broken.mov")
        plan = self.farm([self.prores], out, 30)
        with open(plan) as f:
            chunks = [t["output"] for t in json.load(f)["jobs"][0]["tasks"]]
        keep = self.path("chunk-keep")
        shutil.copy(chunks[1], keep)
        os.remove(out)
        cases = (
            ("missing", lambda: os.remove(chunks[1]), "chunk 1 (frames 30-59, %s) is missing" % chunks[1]),
            ("duplicated", lambda: shutil.copy(chunks[0], chunks[1]), "chunk 1 (frames 30-59, %s) is a duplicate "
             "of chunk 0" % chunks[1]),
            ("damaged", lambda: truncate(chunks[1]), "chunk 1 (frames 30-59, %s) is damaged" % chunks[1]),
        )
        for name, spoil, message in cases:
            with self.subTest(name):
                spoil()
                result = run(sys.executable, FARM, "join", plan, check=False)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(out))
                self.assertEqual([n for n in os.listdir(self.dir) if n.startswith(".broken.mov.join")], [])
                shutil.copy(keep, chunks[1])
        result = run(sys.executable, FARM, "join", plan, check=False)
        self.assertEqual(result.returncode, 0, result.stderr)


def truncate(path):
    with open(path, "r+b") as f:
        f.truncate(os.path.getsize(path) // 2)


def kill_fendri_writing(target):
    """Kills (SIGKILL, mid-way) the fendri process whose output is `target`,
    once it is writing; True when it found one."""
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    argv = f.read().split(b"\0")
            except OSError:
                continue
            if len(argv) > 2 and argv[0] == FENDRI.encode() and argv[2] == target.encode():
                time.sleep(0.3)  # let it write some frames
                os.kill(int(pid), signal.SIGKILL)
                return True
        time.sleep(0.01)
    return False


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
