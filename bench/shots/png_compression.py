#!/usr/bin/python3
"""PNG encoding of a keyed frame: time and size for each zlib level and row filter of
OpenImageIO's PNG writer (the one huesift writes with), against FFmpeg's PNG encoder on the
same pixels, in the same run.

    png_compression.py --huesift PATH [--work DIR] [--json FILE] [--runs R] [--levels 1-9]

The frames are the benchmark's 3840x2160 frame and frame 1 of its 1920x1080 sequence
(shots_common.py), keyed by huesift with the demo's settings. Every encode is checked to read
back to the same pixels. OpenImageIO's encode is timed in this process, from the open to the
close of a file on a memory-backed folder; FFmpeg's is the transcode time it reports itself
(-benchmark: rtime), from raw RGBA on the same folder, so that neither includes start-up or
decoding. Runs with Debian's own python3, where Debian's OpenImageIO bindings are.
"""

import argparse
import re
import tempfile
import time
from pathlib import Path
from statistics import median

import numpy
import OpenImageIO as oiio

import shots_common as common

# libpng's row filters, as png_set_filter takes them: one each, or every one with the choice
# made row by row (libpng's own default, and so OpenImageIO's when no filter is set).
FILTERS = {"none": 0x08, "sub": 0x10, "up": 0x20, "avg": 0x40, "paeth": 0x80, "adaptive": 0xF8}


def read_straight(path):
    config = oiio.ImageSpec()
    config.attribute("oiio:UnassociatedAlpha", 1)
    image = oiio.ImageInput.open(str(path), config)
    if image is None:
        raise SystemExit("png_compression: cannot read %s: %s" % (path, oiio.geterror()))
    pixels = image.read_image(oiio.UINT8)
    image.close()
    return pixels


def oiio_encode(pixels, path, level, png_filter):
    height, width, channels = pixels.shape
    layout = oiio.ImageSpec(width, height, channels, oiio.UINT8)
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


def ffmpeg_encode(raw, width, height, path):
    """FFmpeg's PNG encoder with its defaults on raw RGBA: (its transcode seconds, wall)."""
    args = ["ffmpeg", "-hide_banner", "-nostdin", "-y", "-benchmark", "-f", "rawvideo",
            "-pix_fmt", "rgba", "-s", "%dx%d" % (width, height), "-i", str(raw), "-c:v", "png",
            "-frames:v", "1", "-update", "1", str(path)]
    start = time.perf_counter()
    result = common.run_checked(args)
    wall = time.perf_counter() - start
    found = re.search(r"rtime=([0-9.]+)s", result.stderr)
    if not found:
        raise SystemExit("png_compression: ffmpeg -benchmark printed no rtime")
    return float(found.group(1)), wall


def parse_levels(text):
    first, _, last = text.partition("-")
    return list(range(int(first), int(last or first) + 1))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--huesift", required=True)
    parser.add_argument("--work", default="build/bench-shots")
    parser.add_argument("--json", default="build/bench-png.json")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--levels", default="1-9")
    args = parser.parse_args()

    inputs = common.make_inputs(args.work, args.huesift)
    shm = Path("/dev/shm") if Path("/dev/shm").is_dir() else Path(args.work)
    scratch = Path(tempfile.mkdtemp(prefix="huesift-png-", dir=shm))
    results = {"machine": common.machine(), "runs": args.runs,
               "oiio": oiio.VERSION_STRING, "frames": []}
    try:
        for name, source in (("3840x2160", inputs.uhd), ("1920x1080", inputs.hd_frame)):
            keyed = Path(args.work) / ("keyed_%s.png" % name)
            common.run_checked([args.huesift, "key", str(source), str(keyed)] +
                               common.HUESIFT_KEY_SETTINGS)
            pixels = read_straight(keyed)
            height, width, _ = pixels.shape
            raw = scratch / "keyed.rgba"
            raw.write_bytes(pixels.tobytes())
            out = scratch / "out.png"

            ff = [ffmpeg_encode(raw, width, height, out) for _ in range(args.runs)]
            ff_bytes = out.stat().st_size
            if not numpy.array_equal(read_straight(out), pixels):
                raise SystemExit("png_compression: FFmpeg's PNG does not read back the same")
            frame = {"size": name, "ffmpeg": {"encode_s": median(t for t, _ in ff),
                                              "process_wall_s": median(w for _, w in ff),
                                              "bytes": ff_bytes},
                     "oiio": []}
            print("%s: FFmpeg %.3f s (its process %.3f s), %.2f MB" %
                  (name, frame["ffmpeg"]["encode_s"], frame["ffmpeg"]["process_wall_s"],
                   ff_bytes / 1e6), flush=True)
            for level in parse_levels(args.levels):
                for filter_name, png_filter in FILTERS.items():
                    seconds = median(oiio_encode(pixels, out, level, png_filter)
                                     for _ in range(args.runs))
                    size = out.stat().st_size
                    if not numpy.array_equal(read_straight(out), pixels):
                        raise SystemExit("png_compression: level %d %s does not read back the "
                                         "same" % (level, filter_name))
                    frame["oiio"].append({
                        "level": level, "filter": filter_name, "encode_s": round(seconds, 4),
                        "bytes": size,
                        "x_ffmpeg_time": common.ratio(seconds, frame["ffmpeg"]["encode_s"]),
                        "x_ffmpeg_size": common.ratio(size, ff_bytes)})
                print("  level %d done" % level, flush=True)
            results["frames"].append(frame)
    finally:
        for f in scratch.iterdir():
            f.unlink()
        scratch.rmdir()

    common.write_json(args.json, results)
    for frame in results["frames"]:
        print("\n%s keyed frame: encode seconds / size as a ratio to FFmpeg's (%.3f s, %.2f MB)"
              % (frame["size"], frame["ffmpeg"]["encode_s"], frame["ffmpeg"]["bytes"] / 1e6))
        header = ["level"] + list(FILTERS)
        rows = []
        for level in parse_levels(args.levels):
            cells = {e["filter"]: e for e in frame["oiio"] if e["level"] == level}
            rows.append(["%d" % level] + ["%.3f / %.3f" % (cells[f]["encode_s"],
                                                            cells[f]["x_ffmpeg_size"])
                                          for f in FILTERS])
        common.print_table(header, rows)
        within = [e for e in frame["oiio"] if e["x_ffmpeg_size"] <= 1.10]
        if within:
            best = min(within, key=lambda e: e["encode_s"])
            print("fastest within 10%% of FFmpeg's size: level %d, %s: %.3f s (%.2fx FFmpeg's "
                  "time), %.3fx its size" % (best["level"], best["filter"], best["encode_s"],
                                             best["x_ffmpeg_time"], best["x_ffmpeg_size"]))
    print("\nwritten: %s" % args.json)


if __name__ == "__main__":
    main()
