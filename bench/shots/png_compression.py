#!/usr/bin/python3
"""PNG encoding and decoding of keyed frames: the program's own codec (media/png_codec.h) at
every --compression level, with the SUB filter (the default) and with adaptive filters (what a
level given with --compression gets), on every core and on one; against the path PNG files
took before it (OpenImageIO's writer and reader: libpng with zlib, level 1 with SUB, and level
6 with adaptive filters) and FFmpeg's PNG encoder, on the same pixels, in the same run.

    png_compression.py --huesift PATH --png-bench PATH [--work DIR] [--json FILE] [--runs R]

The frames are the benchmark's 3840x2160 frame and frame 1 of its 1920x1080 sequence
(shots_common.py), keyed by huesift with the demo's settings, and a 16-bit 1920x1080 frame made
from the same green screen. Every file is checked to read back to the same pixels through
OpenImageIO. Our codec is timed by huesift_png_bench (bench/media/png_codec_bench.cpp) in its
own process, from raw samples in memory to the file's bytes in memory and back; OpenImageIO's
in this process, from the open to the close of a file on a memory-backed folder; FFmpeg's is
the transcode time it reports itself (-benchmark: rtime), from raw samples on the same folder,
so that none includes start-up or decoding the input. Runs with Debian's own python3, where
Debian's OpenImageIO bindings are.
"""

import argparse
import json
import re
import tempfile
import time
from pathlib import Path
from statistics import median

import numpy
import OpenImageIO as oiio

import shots_common as common

# libpng's row filters, as png_set_filter takes them: SUB alone, or every one with the choice
# made row by row (libpng's own default).
OLD_PATHS = [("zlib level 1, sub", 1, 0x10), ("zlib level 6, adaptive", 6, 0xF8)]
FILTERS = ["sub", "adaptive"]
LEVELS = range(0, 10)
# The 16-bit frame: the demo's green screen scaled at 16 bits with fresh noise.
_DEEP_FILTER = ("format=rgb48le,scale=2016:1134:flags=bicubic,crop=1920:1080:48:27,"
                "noise=alls=6:allf=u,format=rgb48le")


def read_straight(path):
    config = oiio.ImageSpec()
    config.attribute("oiio:UnassociatedAlpha", 1)
    image = oiio.ImageInput.open(str(path), config)
    if image is None:
        raise SystemExit("png_compression: cannot read %s: %s" % (path, oiio.geterror()))
    pixels = image.read_image(image.spec().format)
    image.close()
    return pixels


def oiio_encode(pixels, path, level, png_filter):
    height, width, channels = pixels.shape
    deep = pixels.dtype == numpy.uint16
    layout = oiio.ImageSpec(width, height, channels, oiio.UINT16 if deep else oiio.UINT8)
    layout.attribute("oiio:UnassociatedAlpha", 1)
    layout.attribute("png:compressionLevel", level)
    layout.attribute("png:filter", png_filter)
    start = time.perf_counter()
    out = oiio.ImageOutput.create(str(path))
    ok = out.open(str(path), layout) and out.write_image(pixels)
    ok = out.close() and ok
    seconds = time.perf_counter() - start
    if not ok:
        raise SystemExit("png_compression: cannot write %s: %s" % (path, out.geterror()))
    return seconds


def oiio_decode(path):
    start = time.perf_counter()
    read_straight(path)
    return time.perf_counter() - start


def ffmpeg_encode(raw, pixels, path):
    """FFmpeg's PNG encoder with its defaults on the raw samples: (its transcode seconds, wall)."""
    height, width, _ = pixels.shape
    pix_fmt = "rgba64be" if pixels.dtype == numpy.uint16 else "rgba"
    args = ["ffmpeg", "-hide_banner", "-nostdin", "-y", "-benchmark", "-f", "rawvideo",
            "-pix_fmt", pix_fmt, "-s", "%dx%d" % (width, height), "-i", str(raw), "-c:v", "png",
            "-frames:v", "1", "-update", "1", str(path)]
    start = time.perf_counter()
    result = common.run_checked(args)
    wall = time.perf_counter() - start
    found = re.search(r"rtime=([0-9.]+)s", result.stderr)
    if not found:
        raise SystemExit("png_compression: ffmpeg -benchmark printed no rtime")
    return float(found.group(1)), wall


def codec(png_bench, raw, pixels, level, png_filter, threads, runs, path):
    """Our codec on the raw samples: its median encode and decode seconds and the file's size."""
    height, width, channels = pixels.shape
    depth = 16 if pixels.dtype == numpy.uint16 else 8
    result = common.run_checked([png_bench, str(raw), str(width), str(height), str(channels),
                                 str(depth), str(level), png_filter, str(threads), str(runs),
                                 str(path)])
    return json.loads(result.stdout)


def keyed_frames(args, inputs):
    """(name, keyed PNG) of each frame, keyed with the demo's settings."""
    deep_input = Path(args.work) / "in_deep.png"
    if not deep_input.exists():
        common.run_checked(common.FFMPEG + ["-i", str(inputs.demo_frame), "-vf", _DEEP_FILTER,
                                            "-frames:v", "1", "-update", "1", str(deep_input)])
    frames = []
    for name, source in (("3840x2160", inputs.uhd), ("1920x1080", inputs.hd_frame),
                         ("1920x1080 16-bit", deep_input)):
        keyed = Path(args.work) / ("keyed_%s.png" % name.replace(" ", "_"))
        common.run_checked([args.huesift, "key", str(source), str(keyed)] +
                           common.HUESIFT_KEY_SETTINGS)
        frames.append((name, keyed))
    return frames


def measure_frame(args, name, keyed, scratch):
    pixels = read_straight(keyed)
    raw = scratch / "keyed.raw"
    raw.write_bytes(pixels.astype(pixels.dtype.newbyteorder(">")).tobytes())
    out = scratch / "out.png"

    def check(what):
        if not numpy.array_equal(read_straight(out), pixels):
            raise SystemExit("png_compression: %s, %s does not read back the same" % (name, what))

    ff = [ffmpeg_encode(raw, pixels, out) for _ in range(args.runs)]
    check("FFmpeg's PNG")
    frame = {"size": name, "ffmpeg": {"encode_s": median(t for t, _ in ff),
                                      "process_wall_s": median(w for _, w in ff),
                                      "bytes": out.stat().st_size},
             "old": [], "codec": []}
    ff_s, ff_bytes = frame["ffmpeg"]["encode_s"], frame["ffmpeg"]["bytes"]
    print("%s: FFmpeg %.3f s (its process %.3f s), %.2f MB" %
          (name, ff_s, frame["ffmpeg"]["process_wall_s"], ff_bytes / 1e6), flush=True)
    for what, level, png_filter in OLD_PATHS:
        encode_s = median(oiio_encode(pixels, out, level, png_filter) for _ in range(args.runs))
        check(what)
        decode_s = median(oiio_decode(out) for _ in range(args.runs))
        size = out.stat().st_size
        frame["old"].append({"path": what, "encode_s": round(encode_s, 4),
                             "decode_s": round(decode_s, 4), "bytes": size,
                             "x_ffmpeg_time": common.ratio(encode_s, ff_s),
                             "x_ffmpeg_size": common.ratio(size, ff_bytes)})
    for level in LEVELS:
        for png_filter in FILTERS:
            for threads in (0, 1) if level == 1 else (0,):
                got = codec(args.png_bench, raw, pixels, level, png_filter, threads, args.runs,
                            out)
                check("level %d %s" % (level, png_filter))
                frame["codec"].append({
                    "level": level, "filter": png_filter, "threads": got["threads"],
                    "encode_s": got["encode_s"], "decode_s": got["decode_s"],
                    "bytes": got["bytes"],
                    "x_ffmpeg_time": common.ratio(got["encode_s"], ff_s),
                    "x_ffmpeg_size": common.ratio(got["bytes"], ff_bytes)})
        print("  level %d done" % level, flush=True)
    return frame


def print_frame(frame):
    ff = frame["ffmpeg"]
    print("\n%s keyed frame: encode and decode ms, size as a ratio to FFmpeg's (%.1f ms, %.2f MB)"
          % (frame["size"], ff["encode_s"] * 1e3, ff["bytes"] / 1e6))
    rows = [["FFmpeg", "", "%.1f" % (ff["encode_s"] * 1e3), "", "1.000"]]
    for e in frame["old"]:
        rows.append(["OpenImageIO, " + e["path"], "1", "%.1f" % (e["encode_s"] * 1e3),
                     "%.1f" % (e["decode_s"] * 1e3), "%.3f" % e["x_ffmpeg_size"]])
    for e in frame["codec"]:
        rows.append(["codec, level %d, %s" % (e["level"], e["filter"]), "%d" % e["threads"],
                     "%.1f" % (e["encode_s"] * 1e3), "%.1f" % (e["decode_s"] * 1e3),
                     "%.3f" % e["x_ffmpeg_size"]])
    common.print_table(["path", "threads", "encode ms", "decode ms", "x FFmpeg size"], rows)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--huesift", required=True)
    parser.add_argument("--png-bench", required=True)
    parser.add_argument("--work", default="build/bench-shots")
    parser.add_argument("--json", default="build/bench-png.json")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()

    inputs = common.make_inputs(args.work, args.huesift)
    frames = keyed_frames(args, inputs)
    shm = Path("/dev/shm") if Path("/dev/shm").is_dir() else Path(args.work)
    scratch = Path(tempfile.mkdtemp(prefix="huesift-png-", dir=shm))
    results = {"machine": common.machine(), "runs": args.runs, "oiio": oiio.VERSION_STRING,
               "frames": []}
    try:
        for name, keyed in frames:
            results["frames"].append(measure_frame(args, name, keyed, scratch))
    finally:
        for f in scratch.iterdir():
            f.unlink()
        scratch.rmdir()

    common.write_json(args.json, results)
    for frame in results["frames"]:
        print_frame(frame)
    print("\nwritten: %s" % args.json)


if __name__ == "__main__":
    main()
