#!/usr/bin/env python3
"""Our nodelist load (parse and index, bench_nodelist_load_bench) against crashlist (crashmail)
compiling the same list, as whole processes on one core, in interleaved pairs.

    python3 bench/nodelist_pairs.py BUILD_DIR [--pairs 20] [--core 3] [--answers DIR]

Two lists: the generated one (tools/gen_nodelist.py, about 15,000 entries) and a real-shaped one
(bench/nodelist_real_shaped.py: 15,057 nodes with long flag strings and 25,000 points). Each pair
runs, once each and in an order that reverses from pair to pair: our load, our later start that
reads the index kept beside the list (--kept) instead of parsing, crashlist, and two processes
that do nothing: a C program linked like crashlist (the C library alone,
bench_nodelist_bare_start) and our load bench itself returning first thing in main
(--start-only: the same binary, so the same libraries loaded and bound). After them comes our
process that only starts and reads the file (--baseline). Every time is the wall time of a
whole process pinned to the core, timed the same way for all, so the cost of the timer and
taskset is in every figure and cancels in the differences below.

Printed per list:
- whole processes: each program's median wall time with its range and peak RSS, and
  crashlist / ours, the ratio of the two medians (at or above 1.0: ours is at least as fast).
  This charges ours with the start-up of a process that links Qt6Core, which crashlist, a plain
  C program, does not pay;
- past start-up: (crashlist - bare C start) / (ours - bare Qt start), each difference taken
  within its pair and the ratio that of the differences' medians, with each floor's median and
  range. What is left on our side is what the running program pays to load a list: read the
  file, parse, build the index, free it all at exit; on crashlist's side its whole compile (read
  its prefs and the list, write its index file). Neither side's start-up is in it;
- the same two ratios for the kept index (--kept in place of the parse);
- our peak RSS above the file-reading process, as a multiple of the list's size;
- the file-reading process's time (what ours costs before it parses), and the parse and index
  times measured inside ours by its own clock (which starts after the file is read), medians
  over the pairs, for the parse and for the kept index.
And the machine's load average before and after. With --answers, our program also writes every
lookup's and search's answer to DIR/<list>.answers.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)

# Our load bench's own clock: "N entries: parse|read kept X ms, index Y ms, ...".
INSIDE = re.compile(r"(?:parse|read kept) ([0-9.]+) ms, index ([0-9.]+) ms")


def run(cmd, core):
    """Wall seconds, peak RSS (KiB) and standard output of one whole process pinned to `core`."""
    # /usr/bin/time reports the peak of the program itself (a forked Python would count in
    # the program's own rusage).
    start = time.perf_counter()
    p = subprocess.run(["/usr/bin/time", "-f", "%M", "taskset", "-c", str(core)] + cmd,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    wall = time.perf_counter() - start
    if p.returncode != 0:
        sys.exit("failed: %s" % " ".join(cmd))
    return wall, int(p.stderr.strip().splitlines()[-1]), p.stdout


def inside_ms(stdout):
    """The parse (or kept read) and index milliseconds our load bench printed."""
    m = INSIDE.search(stdout)
    if not m:
        sys.exit("no in-process times in: %r" % stdout)
    return float(m.group(1)), float(m.group(2))


def summary(values):
    return "%7.1f ms (%.1f-%.1f)" % (statistics.median(values) * 1000, min(values) * 1000,
                                     max(values) * 1000)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--pairs", type=int, default=20)
    ap.add_argument("--core", type=int, default=3)
    ap.add_argument("--answers")
    args = ap.parse_args()
    ours = os.path.join(os.path.abspath(args.build), "bench", "bench_nodelist_load_bench")
    bare = os.path.join(os.path.abspath(args.build), "bench", "bench_nodelist_bare_start")
    crashlist = shutil.which("crashlist")
    if not os.path.exists(ours) or not os.path.exists(bare) or not crashlist:
        sys.exit("needs %s and %s (cmake --build %s --target bench_nodelist_load_bench "
                 "bench_nodelist_bare_start) and crashlist" % (ours, bare, args.build))
    work = tempfile.mkdtemp(prefix="nodelist-pairs-")
    try:
        subprocess.run([sys.executable, os.path.join(SOURCE, "tools", "gen_nodelist.py"),
                        "--out", os.path.join(work, "gen")], check=True,
                       stdout=subprocess.DEVNULL)
        lists = {"generated": (os.path.join(work, "gen", "nodelist.005"), "nodelist.005")}
        real = os.path.join(work, "real", "nodelist.122")
        os.makedirs(os.path.dirname(real))
        subprocess.run([sys.executable, os.path.join(HERE, "nodelist_real_shaped.py"), real],
                       check=True, stdout=subprocess.DEVNULL)
        lists["real-shaped"] = (real, "nodelist.122")
        print("load average before: %.2f %.2f %.2f" % os.getloadavg())
        for name, (path, base) in lists.items():
            folder = os.path.dirname(path)
            with open(os.path.join(folder, "cmnodelist.prefs"), "w") as f:
                f.write("%s 2\n" % base)
            size = os.path.getsize(path)
            if args.answers:
                os.makedirs(args.answers, exist_ok=True)
                subprocess.run([ours, path, "--answers",
                                os.path.join(args.answers, name + ".answers")], check=True,
                               stdout=subprocess.DEVNULL)
            subprocess.run([ours, path, "--keep"], check=True, stdout=subprocess.DEVNULL)
            commands = {"ours": [ours, path], "kept": [ours, path, "--kept"],
                        "crashlist": [crashlist, folder], "bare C": [bare],
                        "bare Qt": [ours, "--start-only"], "base": [ours, path, "--baseline"]}
            times = {who: [] for who in commands}
            rss = {who: [] for who in commands}
            inside = {"ours": [], "kept": []}
            for i in range(args.pairs):
                order = ["bare Qt", "ours", "kept", "crashlist", "bare C"]
                if i % 2:
                    order.reverse()
                for who in order + ["base"]:
                    wall, peak, out = run(commands[who], args.core)
                    times[who].append(wall)
                    rss[who].append(peak)
                    if who in inside:
                        inside[who].append(inside_ms(out))
            med = {who: statistics.median(v) for who, v in times.items()}
            peak = {who: statistics.median(v) for who, v in rss.items()}
            crash_net = statistics.median(
                [c - b for c, b in zip(times["crashlist"], times["bare C"])])

            def net(who):
                return statistics.median([o - b for o, b in zip(times[who], times["bare Qt"])])

            def over(who):
                return (peak[who] - peak["base"]) * 1024 / size

            print("%-11s %6.2f MB  ours %s %6.1f MiB peak | crashlist %s %6.1f MiB peak | "
                  "crashlist/ours %.2fx | our peak above a file-reading process %.2fx the "
                  "list" % (name, size / 1e6, summary(times["ours"]), peak["ours"] / 1024,
                            summary(times["crashlist"]), peak["crashlist"] / 1024,
                            med["crashlist"] / med["ours"], over("ours")))
            print("%-11s past start-up: crashlist - bare C %.1f ms, ours - bare Qt %.1f ms | "
                  "(crashlist - bare C)/(ours - bare Qt) %.2fx | floors: bare C %s, bare Qt %s"
                  % ("", crash_net * 1000, net("ours") * 1000, crash_net / net("ours"),
                     summary(times["bare C"]), summary(times["bare Qt"])))
            print("%-11s kept index: ours %s %6.1f MiB peak | crashlist/ours %.2fx | past "
                  "start-up: ours - bare Qt %.1f ms, (crashlist - bare C)/(ours - bare Qt) "
                  "%.2fx | our peak above a file-reading process %.2fx the list"
                  % ("", summary(times["kept"]), peak["kept"] / 1024,
                     med["crashlist"] / med["kept"], net("kept") * 1000,
                     crash_net / net("kept"), over("kept")))

            def clock(who):
                return (statistics.median([p for p, _ in inside[who]]),
                        statistics.median([x for _, x in inside[who]]))

            parse, index = clock("ours")
            read, kept_index = clock("kept")
            print("%-11s our process alone (start, read the file, exit) %s; inside ours "
                  "(medians): parse %.2f ms, index %.2f ms; kept: read %.2f ms, index %.2f ms"
                  % ("", summary(times["base"]), parse, index, read, kept_index))
        print("load average after:  %.2f %.2f %.2f" % os.getloadavg())
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
