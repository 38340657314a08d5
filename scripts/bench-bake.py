#!/usr/bin/env python3
"""Times the main job at scale: the light-map bake of the example room with
every face split into n x n quads, on one thread and on all threads.

    python3 scripts/bench-bake.py [--runs R] [SIZE ...]

SIZE is a triangle count (30, 123k, 1M, ...; default 30 123k 1M), met by the
nearest n (30 n^2 triangles). Builds thequarn and make_meshes in ./build (or
$BUILD_DIR), writes the meshes and the outputs into a temporary folder and
runs `thequarn examples/room.xml <meshes> -b -x <bake.xml> -q -d -rt <t>`
with the example configuration, whose benchmark lines it turns on. Prints
one row per run: wall time, CPU use, and the phases in seconds, from the
program's timing lines:
  load     "Mesh loading time"
  grid     "Building ADS"
  search   the total of "Mesh Search Creation" (every build of the run)
  pre1     the commands of the first prepass (path tracer and its finalize)
  pre2     the commands of the second prepass (irradiance cache)
  pass     the light map's render command
  filters  the filter commands after it
  write    from the last filter to "Done rendering!" (the light map written
           and the pass's mesh search freed), from the arrival of the lines
  other    the wall time none of these covers (start, scene set-up, exit)
  outside  the share of the wall time outside the render commands
and the 1-minute load average at the start of the run.
"""

import argparse
import math
import os
import re
import resource
import statistics
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("BUILD_DIR", os.path.join(ROOT, "build"))
TOOL = os.path.join(BUILD, "src", "app", "thequarn")
MAKE_MESHES = os.path.join(BUILD, "examples", "make_meshes")
MESHES = ("room.qtm", "tallBox.qtm", "shortBox.qtm")
FACES = 15  # of the example room's three meshes, two triangles each unsplit

COLUMNS = ("load", "grid", "search", "pre1", "pre2", "pass", "filters", "write", "other")
RENDER_PHASES = ("pre1", "pre2", "pass", "filters")


def parse_size(text):
    """A triangle count such as 30, 123k or 1M; its subdivision count."""
    match = re.fullmatch(r"(\d+(?:\.\d+)?)([kKmM]?)", text)
    if not match:
        raise argparse.ArgumentTypeError("invalid size %r: expected a triangle count like 30, 123k or 1M" % text)
    triangles = float(match.group(1)) * {"": 1, "k": 1e3, "m": 1e6}[match.group(2).lower()]
    n = max(1, round(math.sqrt(triangles / (2 * FACES))))
    if n > 4096:
        raise argparse.ArgumentTypeError("size %s is too large (at most %d triangles)" % (text, 2 * FACES * 4096**2))
    return n


def seconds(text):
    """Seconds of a program duration "HH:MM:SS.hh"."""
    h, m, s = text.split(":")
    return int(h) * 3600 + int(m) * 60 + float(s)


def build():
    if not os.path.exists(os.path.join(BUILD, "CMakeCache.txt")):
        subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo"],
                       check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "--target", "thequarn", "make_meshes"], check=True,
                   stdout=subprocess.DEVNULL)


def write_configuration(path):
    """The example configuration with the benchmark lines turned on."""
    tree = ET.parse(os.path.join(ROOT, "examples", "bake.xml"))
    frame = tree.getroot().find("FrameSettings")
    verbosity = frame.find("outputVerbosity")
    if verbosity is None:
        verbosity = ET.SubElement(frame, "outputVerbosity")
    flag = verbosity.find("benchmarkPrint")
    if flag is None:
        flag = ET.SubElement(verbosity, "benchmarkPrint")
    flag.text = "true"
    tree.write(path, encoding="ISO-8859-1", xml_declaration=True)


def run_bake(meshes, configuration, threads, work):
    """One bake; its wall time, CPU use and phase times, or exits on failure."""
    out = tempfile.mkdtemp(dir=work)
    command = [TOOL, os.path.join(ROOT, "examples", "room.xml")] + [os.path.join(meshes, m) for m in MESHES]
    command += ["-b", "-x", configuration, "-od", out + "/", "-o", "room", "-q", "-d", "-rt", str(threads)]
    load = os.getloadavg()[0]
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    # Each line with the moment it arrived: the program flushes every line.
    lines = [(time.monotonic() - start, raw.decode("latin-1").rstrip("\n")) for raw in process.stdout]
    status = process.wait()
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if status != 0:
        sys.stdout.write("".join(text + "\n" for _, text in lines[-30:]))
        sys.exit("thequarn failed with status %d: %s" % (status, " ".join(command)))
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)

    phases = dict.fromkeys(COLUMNS, 0.0)
    phase = None  # the prepass or pass whose commands follow
    prepasses = 0
    last_command = done = None
    search_total = False
    for stamp, text in lines:
        if m := re.search(r"\[BENCH\]\s+Mesh loading time: (\S+)", text):
            phases["load"] += seconds(m.group(1))
        elif m := re.search(r"\[BENCH\]\s+Building ADS: (\S+)", text):
            phases["grid"] += seconds(m.group(1))
        elif "Benchmark for Mesh Search Creation:" in text:
            search_total = True
        elif search_total and (m := re.search(r"\[BENCH\]\s+Total:\s+(\S+)", text)):
            phases["search"] = seconds(m.group(1))
            search_total = False
        elif m := re.search(r"Rendering prepass (\d+) / \d+", text):
            prepasses = int(m.group(1))
            phase = "pre%d" % prepasses
        elif re.search(r"\] Rendering .* \[Target \d+/\d+\]", text):
            phase = "pass"
        elif m := re.search(r"Successfully executed command (.+) \(execution time (\S+)\)", text):
            if phase is None or phase not in phases:
                sys.exit("unexpected command outside the two prepasses and the pass: " + text)
            kind = "filters" if phase == "pass" and m.group(1).endswith("Filter") else phase
            phases[kind] += seconds(m.group(2))
            last_command = stamp
        elif "Done rendering!" in text:
            done = stamp
    if prepasses != 2 or done is None or last_command is None:
        sys.exit("the log of %s lacks its two prepasses, its pass or \"Done rendering!\"" % " ".join(command))
    phases["write"] = done - last_command
    phases["other"] = wall - sum(phases[c] for c in COLUMNS if c != "other")
    outside = (wall - sum(phases[c] for c in RENDER_PHASES)) / wall
    return {"wall": wall, "cpu": cpu / wall, "phases": phases, "outside": outside, "load": load}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("sizes", nargs="*", type=parse_size, metavar="SIZE",
                        help="triangle counts (default: 30 123k 1M)")
    parser.add_argument("--runs", type=int, default=1, help="runs of each size and thread count (default 1)")
    args = parser.parse_args()
    if args.runs < 1:
        parser.error("--runs must be at least 1")
    sizes = args.sizes or [parse_size(s) for s in ("30", "123k", "1M")]
    cores = len(os.sched_getaffinity(0))
    thread_counts = [1] if cores == 1 else [1, cores]

    build()
    header = "%9s %3s %8s %5s" % ("triangles", "thr", "wall", "cpu%")
    header += "".join(" %7s" % c for c in COLUMNS) + " %7s %5s" % ("outside", "load")
    print("thequarn light-map bake of the example room, -rt 1 and -rt %d; times in seconds" % cores)
    print(header, flush=True)
    walls = {}
    with tempfile.TemporaryDirectory(prefix="bench-bake-") as work:
        configuration = os.path.join(work, "bake.xml")
        write_configuration(configuration)
        for n in sizes:
            meshes = os.path.join(work, "n%d" % n)
            os.makedirs(meshes, exist_ok=True)
            subprocess.run([MAKE_MESHES, meshes, str(n)], check=True)
            triangles = 2 * FACES * n * n
            for _ in range(args.runs):
                for threads in thread_counts:
                    r = run_bake(meshes, configuration, threads, work)
                    walls.setdefault((n, threads), []).append(r["wall"])
                    row = "%9d %3d %8.2f %5.0f" % (triangles, threads, r["wall"], 100 * r["cpu"])
                    row += "".join(" %7.2f" % r["phases"][c] for c in COLUMNS)
                    row += " %6.0f%% %5.2f" % (100 * r["outside"], r["load"])
                    print(row, flush=True)
    if len(thread_counts) == 2:
        for n in sizes:
            one = statistics.median(walls[(n, 1)])
            many = statistics.median(walls[(n, cores)])
            print("%d triangles: %d threads %.2fx as fast as 1 (median wall times)" % (2 * FACES * n * n, cores,
                                                                                       one / many))


if __name__ == "__main__":
    main()
