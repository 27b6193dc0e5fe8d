"""What the shot benchmarks share: their generated inputs, the key settings of both programs,
timing a command from outside, and a description of the machine.

The inputs are made from the green-screen frame that `huesift demo` writes (640x480), scaled
to 1920x1080 and 3840x2160 by FFmpeg's filters, with a different crop for every frame of the
sequence (the figure drifts by up to 44 pixels across and 24 down) and fresh noise in each,
so that no two frames are alike and each costs a real encode; the sequence is also written as
16-bit PNG (FFmpeg), as half-float OpenEXR (oiiotool) and as ProRes 4444, and 1000 frames of
320x180 are made the same way.
"""

import json
import os
import platform
import shutil
import subprocess
import time
from dataclasses import dataclass, field
from pathlib import Path
from statistics import median

# The settings `huesift demo` keys its frame with: the Lab ranges of its lit screen.
HUESIFT_KEY_SETTINGS = ["--space", "lab", "--fuzziness", "40", "--min1", "105", "--max1", "190",
                        "--min2", "0", "--max2", "88", "--min3", "145", "--max3", "185"]
# FFmpeg's colorkey on the same screen: its middle colour, with a similarity and a blend found
# by trying, so that the mean alpha of the keyed 4K frame (0.249) is that of huesift's (0.252).
FFMPEG_COLORKEY = "colorkey=0x219136:0.13:0.08"

FRAME_COUNT = 100
HD = (1920, 1080)
UHD = (3840, 2160)
FPS = 24
TINY_COUNT = 1000
TINY = (320, 180)

# The recipe of the inputs; they are made again whenever it changes.
_SEQUENCE_FILTER = ("scale=2016:1134:flags=bicubic,crop=1920:1080:x='48+44*sin(n/9)':"
                    "y='27+24*sin(n/23)',noise=alls=6:allf=t+u,format=rgb24")
_UHD_FILTER = "scale=4032:2268:flags=bicubic,crop=3840:2160:96:54,noise=alls=6:allf=u,format=rgb24"
_TINY_FILTER = ("scale=336:189:flags=bicubic,crop=320:180:x='8+7*sin(n/9)':y='4+4*sin(n/23)',"
                "noise=alls=6:allf=t+u,format=rgb24")
_PRORES = ["-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le"]
_RECIPE = json.dumps([FRAME_COUNT, _SEQUENCE_FILTER, _UHD_FILTER, _PRORES, FPS, "rgb48be",
                      "exr half", TINY_COUNT, _TINY_FILTER])

FFMPEG = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"]
PRORES_4444 = _PRORES


@dataclass
class Inputs:
    folder: Path
    demo_frame: Path
    sequence: str  # printf pattern, frames 1..FRAME_COUNT
    mov: Path
    uhd: Path
    hd_frame: Path  # frame 1 of the sequence
    sequence16: str = ""  # the sequence's frames as 16-bit PNG
    exr: str = ""  # and as half-float OpenEXR
    tiny: str = ""  # TINY_COUNT frames of TINY, PNG


def cores():
    return len(os.sched_getaffinity(0))


def run_checked(args, **kwargs):
    result = subprocess.run(args, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        raise SystemExit("bench-shots: %s failed (%d): %s" %
                         (" ".join(map(str, args)), result.returncode, result.stderr.strip()))
    return result


def make_inputs(folder, huesift):
    """The benchmark's inputs in `folder`, made once and kept while their recipe stands."""
    folder = Path(folder)
    inputs = Inputs(folder, folder / "demo" / "greenscreen.png", str(folder / "in_%04d.png"),
                    folder / "in.mov", folder / "in_4k.png", folder / "in_0001.png",
                    str(folder / "in16_%04d.png"), str(folder / "in_%04d.exr"),
                    str(folder / "tiny_%04d.png"))
    stamp = folder / "recipe.json"
    if stamp.exists() and stamp.read_text() == _RECIPE and inputs.mov.exists() and \
            inputs.uhd.exists() and Path(inputs.sequence % FRAME_COUNT).exists() and \
            Path(inputs.exr % FRAME_COUNT).exists() and Path(inputs.tiny % TINY_COUNT).exists():
        return inputs
    print("bench-shots: making the inputs in %s" % folder, flush=True)
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    run_checked([huesift, "demo", "--out", str(inputs.demo_frame.parent)])
    run_checked(FFMPEG + ["-loop", "1", "-framerate", str(FPS), "-i", str(inputs.demo_frame),
                          "-vf", _SEQUENCE_FILTER, "-frames:v", str(FRAME_COUNT),
                          "-start_number", "1", inputs.sequence])
    run_checked(FFMPEG + ["-framerate", str(FPS), "-i", inputs.sequence] + _PRORES +
                [str(inputs.mov)])
    run_checked(FFMPEG + ["-i", str(inputs.demo_frame), "-vf", _UHD_FILTER, "-frames:v", "1",
                          "-update", "1", str(inputs.uhd)])
    run_checked(FFMPEG + ["-i", inputs.sequence, "-pix_fmt", "rgb48be", inputs.sequence16])
    for frame in range(1, FRAME_COUNT + 1):
        run_checked(["oiiotool", inputs.sequence % frame, "-d", "half", "-o", inputs.exr % frame])
    run_checked(FFMPEG + ["-loop", "1", "-framerate", str(FPS), "-i", str(inputs.demo_frame),
                          "-vf", _TINY_FILTER, "-frames:v", str(TINY_COUNT), "-start_number", "1",
                          inputs.tiny])
    stamp.write_text(_RECIPE)
    return inputs


@dataclass
class Timing:
    """A command timed from outside: wall and CPU seconds of each run, medians on demand."""
    walls: list = field(default_factory=list)
    users: list = field(default_factory=list)
    systems: list = field(default_factory=list)
    peaks: list = field(default_factory=list)

    def add(self, wall, user, system, peak_kb=0):
        self.walls.append(wall)
        self.users.append(user)
        self.systems.append(system)
        self.peaks.append(peak_kb)

    def summary(self):
        cpu = [u + s for u, s in zip(self.users, self.systems)]
        return {"wall_s": median(self.walls), "cpu_s": median(cpu),
                "user_s": median(self.users), "sys_s": median(self.systems),
                "peak_rss_mb": round(max(self.peaks) / 1024, 1),
                "wall_runs_s": [round(w, 4) for w in self.walls]}


def time_command(args, cwd=None, env=None):
    """Runs a command (no shell unless it is one) and returns its wall, user and system
    seconds, counting every process it waited for, and the peak resident memory in KiB of the
    largest of its processes; raises when it fails."""
    start = time.perf_counter()
    proc = subprocess.Popen(args, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    err = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise SystemExit("bench-shots: %s failed (%d): %s" %
                         (" ".join(map(str, args)), proc.returncode,
                          err.decode(errors="replace").strip()))
    return wall, usage.ru_utime, usage.ru_stime, usage.ru_maxrss


def machine():
    """The machine the figures were measured on, and how busy it was."""
    model = ""
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    pages = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    ffmpeg_version = subprocess.run(["ffmpeg", "-version"], capture_output=True,
                                    text=True).stdout.split("\n")[0]
    return {"cpu": model, "cores": cores(), "memory_gib": round(pages / 2**30, 1),
            "kernel": platform.release(), "load_average": [round(x, 2) for x in os.getloadavg()],
            "ffmpeg": ffmpeg_version, "date": time.strftime("%Y-%m-%d %H:%M %Z")}


def ratio(a, b):
    return round(a / b, 3) if a is not None and b else None


def write_json(path, data):
    Path(path).parent.mkdir(parents=True, exist_ok=True)
    Path(path).write_text(json.dumps(data, indent=2) + "\n")


def print_table(header, rows):
    """A plain-text table, right-aligned but for the first columns of text."""
    cells = [[("" if c is None else str(c)) for c in row] for row in [header] + rows]
    widths = [max(len(r[i]) for r in cells) for i in range(len(header))]
    for n, row in enumerate(cells):
        print("  ".join(c.ljust(w) if isinstance(([header] + rows)[n][i], str) else c.rjust(w)
                        for i, (c, w) in enumerate(zip(row, widths))))
        if n == 0:
            print("  ".join("-" * w for w in widths))

