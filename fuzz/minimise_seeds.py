#!/usr/bin/env python3
"""Refreshes a target's committed seeds from what make fuzz kept: the fewest inputs that reach
every edge the kept inputs reach (a greedy cover of libFuzzer's per-input coverage), written to
fuzz/corpus/TARGET/ as TARGET-NNN in place of the seeds there.

    fuzz/minimise_seeds.py TARGET [FUZZ_BUILD]     (FUZZ_BUILD defaults to build-fuzz)

libFuzzer's own merge keeps every input that adds a feature (an edge at a new hit count), many
more than the seeds need to start a run from everywhere a run has been.
"""
import os
import shutil
import subprocess
import sys
import tempfile


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: fuzz/minimise_seeds.py TARGET [FUZZ_BUILD]")
    target = sys.argv[1]
    build = sys.argv[2] if len(sys.argv) == 3 else "build-fuzz"
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    program = os.path.join(root, build, "bin", "fuzz_" + target)
    seeds = os.path.join(root, "fuzz", "corpus", target)
    kept = os.path.join(root, build, "corpus", target)
    with tempfile.TemporaryDirectory() as scratch:
        control = os.path.join(scratch, "control")
        merged = os.path.join(scratch, "merged")
        os.mkdir(merged)
        # The control file lists the inputs, then for each one the edges it reaches ("COV i ...").
        subprocess.run([program, "-merge=1", "-detect_leaks=0", "-merge_control_file=" + control,
                        merged, kept, seeds], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        lines = open(control).read().split("\n")
        count = int(lines[0])
        inputs = lines[2:2 + count]
        edges = {}
        for line in lines[2 + count:]:
            fields = line.split()
            if fields and fields[0] == "COV":
                edges[int(fields[1])] = set(fields[2:])
        wanted = set().union(*edges.values()) if edges else set()
        chosen, covered = [], set()
        while covered != wanted:
            best = max(edges, key=lambda i: len(edges[i] - covered))
            chosen.append(best)
            covered |= edges[best]
        contents = [open(inputs[i], "rb").read() for i in chosen]
    for name in os.listdir(seeds):
        os.remove(os.path.join(seeds, name))
    for n, data in enumerate(contents):
        with open(os.path.join(seeds, "%s-%03d" % (target, n)), "wb") as out:
            out.write(data)
    print("%s: %d seeds reach the %d edges of %d inputs" % (target, len(contents), len(wanted),
                                                           count))


if __name__ == "__main__":
    main()
