#!/usr/bin/python3
"""huesift against FFmpeg's colorkey on the same shot jobs, side by side in one run.

    bench_shots.py --huesift PATH [--work DIR] [--json FILE] [--runs R] [--jobs N]
                   [--no-core-for-core]

Jobs, on the inputs of shots_common.py, every one with all cores (N, default: the cores this
process may run on):
  png_sequence    100 frames of 1920x1080 PNG to PNG
  png16_sequence  the same frames as 16-bit PNG, to 16-bit PNG
  exr_sequence    the same frames as half-float OpenEXR, to OpenEXR
  prores_mov      the same frames as a ProRes 4444 .mov, to ProRes 4444 .mov
  tiny_sequence   1000 frames of 320x180 PNG to PNG
  uhd_png         one 3840x2160 PNG to PNG, a still (-j leaves it one)
and then each of them core for core: huesift at -j 1 against FFmpeg on one thread.
FFmpeg runs `ffmpeg -threads N -i IN -filter_threads N -vf colorkey=... -threads N OUT`.
huesift runs what the program takes: before each run the harness tries a two-frame sequence
and a two-frame .mov, and when the program keys them it runs

  huesift key in_%04d.png out_%04d.png --frames 1-100 -j N ...
  huesift key in.mov out.mov --codec prores4444 -j N ...
  huesift key in_4k.png out_4k.png -j N ...

A program that keys one still at a time runs the sequence as 100 single-frame commands, one
after another and N at once (`xargs -P N`), the baseline of old, and its video job is
marked as not supported.

Each command runs R times (default 3), FFmpeg's and huesift's in turn, with its output folder
emptied before each run; the figures are medians of wall and CPU seconds (user plus system, of
every process the command waited for), frames a second, the bytes written, the peak resident
memory of the largest process (the highest of the runs), and the ratios huesift/FFmpeg. The
JSON (default build/bench-shots.json) holds them with the machine, the date and every command
line; a table closes the console output.
"""

import argparse
import shlex
import shutil
import subprocess
from pathlib import Path

import shots_common as common

# What each job aims at against FFmpeg: throughput ratio at least (fps), wall ratio at most
# (wall), and files at most 10% larger.
GOALS = {"png_sequence": ("fps", 2.5), "png16_sequence": ("fps", 3.0),
         "exr_sequence": ("fps", 1.5), "prores_mov": ("fps", 1.5), "tiny_sequence": ("fps", 2.0),
         "uhd_png": ("wall", 0.4)}
SIZE_GOAL = 1.10


def try_run(args):
    return subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True).returncode == 0


def frame_count(video):
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames",
                            "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0",
                            str(video)], capture_output=True, text=True)
    return int(probe.stdout.strip() or 0) if probe.returncode == 0 else 0


def detect(huesift, inputs, folder):
    """What the program takes: frame patterns, video, -j. Tried on two small frames."""
    folder = Path(folder)
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    small = str(folder / "in_%04d.png")
    common.run_checked(common.FFMPEG + ["-i", inputs.sequence, "-vf", "scale=64:36",
                                        "-frames:v", "2", small])
    common.run_checked(common.FFMPEG + ["-framerate", str(common.FPS), "-i", small] +
                       common.PRORES_4444 + [str(folder / "in.mov")])
    settings = common.HUESIFT_KEY_SETTINGS
    sequences = try_run([huesift, "key", small, str(folder / "out_%04d.png"), "--frames", "1-2",
                         "-j", "2"] + settings) and \
        all((folder / ("out_%04d.png" % f)).is_file() for f in (1, 2))
    video = try_run([huesift, "key", str(folder / "in.mov"), str(folder / "out.mov"),
                     "--codec", "prores4444", "-j", "2"] + settings) and \
        frame_count(folder / "out.mov") == 2
    workers = try_run([huesift, "key", str(folder / "in_0001.png"), str(folder / "one.png"),
                       "-j", "2"] + settings)
    return {"sequences": sequences, "video": video, "workers_flag": workers}


def mean_alpha(path):
    stats = subprocess.run(["oiiotool", str(path), "--ch", "A", "--printstats"],
                           capture_output=True, text=True).stdout
    for line in stats.splitlines():
        if "Stats Avg:" in line:
            return round(float(line.split(":")[1].split()[0]), 4)
    return None


def folder_bytes(folder):
    return sum(f.stat().st_size for f in Path(folder).iterdir())


def jobs(huesift, inputs, out, supports, n):
    """Each job: its FFmpeg command, huesift's variants, its frame count and the output whose
    mean alpha is recorded."""
    threads = ["-threads", str(n)]

    def ffmpeg(source, target, codec=()):
        return common.FFMPEG + threads + ["-i", str(source), "-filter_threads", str(n), "-vf",
                                          common.FFMPEG_COLORKEY] + threads + list(codec) + \
            [str(target)]

    settings = common.HUESIFT_KEY_SETTINGS
    workers = ["-j", str(n)]

    def sequence_job(name, what, source, target, frames, ffmpeg_codec=()):
        out_pattern = str(out / target)
        command = [huesift, "key", source, out_pattern, "--frames", "1-%d" % frames] + \
            workers + settings
        return {"name": name, "what": what, "frames": frames,
                "alpha_of": out / (target % 1), "ffmpeg": ffmpeg(source, out_pattern, ffmpeg_codec),
                "huesift": [("sequence, -j %d" % n, command)] if supports["sequences"] else [],
                "command_when_supported": command}

    seq_out = str(out / "out_%04d.png")
    sequence = [huesift, "key", inputs.sequence, seq_out, "--frames",
                "1-%d" % common.FRAME_COUNT] + workers + settings
    video = [huesift, "key", str(inputs.mov), str(out / "out.mov"), "--codec", "prores4444"] + \
        workers + settings
    uhd = [huesift, "key", str(inputs.uhd), str(out / "out_4k.png")] + \
        (workers if supports["workers_flag"] else []) + settings

    # The sequence of old: one command a frame, the frame numbers from seq.
    def numbered(pattern, field):
        head, tail = pattern.split("%04d")
        return shlex.quote(head) + field + shlex.quote(tail)

    numbers = "seq -f %%04g 1 %d" % common.FRAME_COUNT
    serial = ["sh", "-c", "for f in $(%s); do \"$0\" key %s %s \"$@\" || exit; done" %
              (numbers, numbered(inputs.sequence, '"$f"'), numbered(seq_out, '"$f"')),
              huesift] + settings
    at_once = ["sh", "-c", "%s | xargs -P %d -I{} \"$0\" key %s %s \"$@\"" %
               (numbers, n, numbered(inputs.sequence, "{}"), numbered(seq_out, "{}")),
               huesift] + settings
    png = sequence_job("png_sequence", "100 x 1920x1080 PNG to PNG", inputs.sequence,
                       "out_%04d.png", common.FRAME_COUNT)
    if not supports["sequences"]:
        png["huesift"] = [("old: 100 single-frame runs, one after another", serial),
                          ("old: 100 single-frame runs, %d at once (xargs -P)" % n, at_once)]
    return [
        png,
        sequence_job("png16_sequence", "100 x 1920x1080 16-bit PNG to 16-bit PNG",
                     inputs.sequence16, "out16_%04d.png", common.FRAME_COUNT,
                     ["-pix_fmt", "rgba64be"]),
        # FFmpeg's files as OpenImageIO writes them: half floats, zip in blocks of 16 rows.
        sequence_job("exr_sequence", "100 x 1920x1080 half OpenEXR to OpenEXR", inputs.exr,
                     "out_%04d.exr", common.FRAME_COUNT,
                     ["-format", "half", "-compression", "zip16"]),
        {"name": "prores_mov", "what": "100 x 1920x1080 ProRes 4444 .mov to ProRes 4444 .mov",
         "frames": common.FRAME_COUNT, "alpha_of": None,
         "ffmpeg": ffmpeg(inputs.mov, out / "out.mov", common.PRORES_4444),
         "huesift": [("video, -j %d" % n, video)] if supports["video"] else [],
         "command_when_supported": video},
        sequence_job("tiny_sequence", "1000 x 320x180 PNG to PNG", inputs.tiny,
                     "tiny_%04d.png", common.TINY_COUNT),
        {"name": "uhd_png", "what": "1 x 3840x2160 PNG to PNG", "frames": 1,
         "alpha_of": out / "out_4k.png",
         "ffmpeg": ffmpeg(inputs.uhd, out / "out_4k.png", ["-frames:v", "1", "-update", "1"]),
         "huesift": [("a still" + (", -j %d" % n if supports["workers_flag"] else ""), uhd)],
         "command_when_supported": uhd},
    ]


def measure(command, out, timing):
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)
    timing.add(*common.time_command(command))
    return folder_bytes(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--huesift", required=True)
    parser.add_argument("--work", default="build/bench-shots")
    parser.add_argument("--json", default="build/bench-shots.json")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--jobs", type=int, default=common.cores())
    parser.add_argument("--no-core-for-core", action="store_true",
                        help="skip the jobs at -j 1 against FFmpeg on one thread")
    args = parser.parse_args()
    work = Path(args.work)
    huesift = str(Path(args.huesift).resolve())

    inputs = common.make_inputs(work, huesift)
    supports = detect(huesift, inputs, work / "detect")
    print("bench-shots: huesift takes frame patterns: %s, video: %s, -j: %s" %
          tuple("yes" if supports[k] else "no"
                for k in ("sequences", "video", "workers_flag")), flush=True)
    out = work / "out"
    version = subprocess.run([huesift, "--version"], capture_output=True, text=True).stdout
    report = {"machine": common.machine(), "runs": args.runs, "jobs": args.jobs,
              "huesift": version.strip().splitlines(), "huesift_supports": supports,
              "key_settings": {"huesift": common.HUESIFT_KEY_SETTINGS,
                               "ffmpeg": common.FFMPEG_COLORKEY},
              "results": []}
    rows = []
    rounds = [(args.jobs, "")] + ([] if args.no_core_for_core else [(1, "_1core")])
    for n, suffix in rounds:
        for job in jobs(huesift, inputs, out, supports, n):
            entry, job_rows = run_job(job, n, suffix, out, args.runs)
            report["results"].append(entry)
            rows.extend(job_rows)
            common.write_json(args.json, report)

    m = report["machine"]
    print("\n%s, %d cores, load %s, %s; medians of %d runs" %
          (m["cpu"], m["cores"], "/".join(map(str, m["load_average"])), m["date"], args.runs))
    common.print_table(["job", "program", "how", "wall s", "CPU s", "fps", "out MB", "peak MB",
                        "x wall", "x fps", "x size", "x peak", "goal"], rows)
    if not supports["sequences"]:
        print("\n'old' rows: the program takes no frame patterns, so its sequence is keyed "
              "one frame a command.\nOnce it does, this harness runs instead:\n  %s" %
              " ".join(map(str, report["results"][0]["huesift_command_when_supported"])))
    if not supports["video"]:
        print("The program keys no video; once it does, this harness runs:\n  %s" %
              " ".join(map(str, report["results"][3]["huesift_command_when_supported"])))
    print("\nwritten: %s" % args.json)


def run_job(job, n, suffix, out, runs):
    """Runs a job's commands `runs` times in turn; its JSON entry and its table rows. The
    goals are those of the jobs on every core; core for core, the ratios alone."""
    name = job["name"] + suffix
    print("bench-shots: %s (%s)" % (name, job["what"]), flush=True)
    ff_timing = common.Timing()
    hs_timings = [common.Timing() for _ in job["huesift"]]
    ff_bytes = 0
    hs_bytes = [0] * len(job["huesift"])
    ff_alpha = hs_alpha = None
    for run in range(runs):
        ff_bytes = measure(job["ffmpeg"], out, ff_timing)
        if run == runs - 1 and job["alpha_of"]:
            ff_alpha = mean_alpha(job["alpha_of"])
        for i, (_, command) in enumerate(job["huesift"]):
            hs_bytes[i] = measure(command, out, hs_timings[i])
            if run == runs - 1 and job["alpha_of"]:
                hs_alpha = mean_alpha(job["alpha_of"])
    shutil.rmtree(out, ignore_errors=True)

    ff = ff_timing.summary()
    ff.update(fps=round(job["frames"] / ff["wall_s"], 3), output_bytes=ff_bytes,
              mean_alpha=ff_alpha, command=job["ffmpeg"])
    entry = {"job": name, "what": job["what"], "frames": job["frames"], "threads": n,
             "ffmpeg": ff, "huesift": [],
             "huesift_command_when_supported": job["command_when_supported"]}
    goal_kind, goal = GOALS[job["name"]] if not suffix else (None, None)
    rows = [[name, "ffmpeg", "colorkey, %d thread%s" % (n, "" if n == 1 else "s"),
             round(ff["wall_s"], 3), round(ff["cpu_s"], 2), ff["fps"], round(ff_bytes / 1e6, 1),
             ff["peak_rss_mb"], None, None, None, None, None]]
    if not job["huesift"]:
        entry["huesift"].append({"how": "not supported: the program keys no video",
                                 "supported": False})
        rows.append([name, "huesift", "not supported", None, None, None, None, None, None,
                     None, None, None, None])
    for (how, command), timing, size in zip(job["huesift"], hs_timings, hs_bytes):
        hs = timing.summary()
        hs.update(how=how, supported=True, fps=round(job["frames"] / hs["wall_s"], 3),
                  output_bytes=size, mean_alpha=hs_alpha, command=command)
        hs["x_ffmpeg"] = {"wall": common.ratio(hs["wall_s"], ff["wall_s"]),
                          "cpu": common.ratio(hs["cpu_s"], ff["cpu_s"]),
                          "fps": common.ratio(hs["fps"], ff["fps"]),
                          "output_bytes": common.ratio(size, ff_bytes),
                          "peak_rss": common.ratio(hs["peak_rss_mb"], ff["peak_rss_mb"])}
        x = hs["x_ffmpeg"]
        verdict = None
        if goal_kind:
            speed_met = x[goal_kind] >= goal if goal_kind == "fps" else x[goal_kind] <= goal
            hs["goal"] = {"%s_x_ffmpeg" % goal_kind: (">= " if goal_kind == "fps" else "<= ") +
                          str(goal), "output_bytes_x_ffmpeg": "<= %.2f" % SIZE_GOAL,
                          "met": bool(speed_met and x["output_bytes"] <= SIZE_GOAL)}
            verdict = "met" if hs["goal"]["met"] else "not met"
        entry["huesift"].append(hs)
        rows.append([name, "huesift", how, round(hs["wall_s"], 3), round(hs["cpu_s"], 2),
                     hs["fps"], round(size / 1e6, 1), hs["peak_rss_mb"], x["wall"], x["fps"],
                     x["output_bytes"], x["peak_rss"], verdict])
    return entry, rows


if __name__ == "__main__":
    main()
