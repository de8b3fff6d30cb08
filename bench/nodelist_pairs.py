#!/usr/bin/env python3
"""Our nodelist load (parse and index, bench_nodelist_load_bench) against crashlist (crashmail)
compiling the same list, as whole processes on one core, in interleaved pairs.

    python3 bench/nodelist_pairs.py BUILD_DIR [--pairs 20] [--core 3] [--answers DIR]

Two lists: the generated one (tools/gen_nodelist.py, about 15,000 entries) and a real-shaped one
(bench/nodelist_real_shaped.py: 15,057 nodes with long flag strings and 25,000 points). Each pair
runs both programs once, the order alternating from pair to pair. Prints per list and program
the median wall time with its range and peak RSS, the ratio crashlist / ours of the medians (at
or above 1.0: ours is at least as fast), the same for our later start that reads the index kept
beside the list (--kept) instead of parsing, our peak RSS above a process that only reads the file,
as a multiple of the file's size, the time of that process (what ours costs before it parses)
with the parse and index times measured inside ours, and the machine's load average before and
after. With
--answers, our program also writes every lookup's and search's answer to DIR/<list>.answers.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)


def run(cmd, core):
    """Wall seconds and peak RSS (KiB) of one whole process pinned to `core`."""
    # /usr/bin/time reports the peak of the program itself (a forked Python would count in
    # the program's own rusage).
    start = time.perf_counter()
    p = subprocess.run(["/usr/bin/time", "-f", "%M", "taskset", "-c", str(core)] + cmd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    wall = time.perf_counter() - start
    if p.returncode != 0:
        sys.exit("failed: %s" % " ".join(cmd))
    return wall, int(p.stderr.strip().splitlines()[-1])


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
    crashlist = shutil.which("crashlist")
    if not os.path.exists(ours) or not crashlist:
        sys.exit("needs %s (cmake --build %s --target bench_nodelist_load_bench) and crashlist"
                 % (ours, args.build))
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
            times = {"ours": [], "crashlist": [], "kept": []}
            rss = {"ours": [], "crashlist": [], "base": [], "kept": []}
            commands = {"ours": [ours, path], "kept": [ours, path, "--kept"],
                        "crashlist": [crashlist, folder]}
            for i in range(args.pairs):
                order = ["ours", "kept", "crashlist"] if i % 2 == 0 else ["crashlist", "kept", "ours"]
                for who in order:
                    wall, peak = run(commands[who], args.core)
                    times[who].append(wall)
                    rss[who].append(peak)
                base_wall, base_peak = run([ours, path, "--baseline"], args.core)
                times.setdefault("base", []).append(base_wall)
                rss["base"].append(base_peak)
            ratio = statistics.median(times["crashlist"]) / statistics.median(times["ours"])
            over = (statistics.median(rss["ours"]) - statistics.median(rss["base"])) * 1024 / size
            print("%-11s %6.2f MB  ours %s %6.1f MiB peak | crashlist %s %6.1f MiB peak | "
                  "crashlist/ours %.2fx | our peak above a file-reading process %.2fx the "
                  "list" % (name, size / 1e6, summary(times["ours"]),
                            statistics.median(rss["ours"]) / 1024, summary(times["crashlist"]),
                            statistics.median(rss["crashlist"]) / 1024, ratio, over))
            kept_ratio = statistics.median(times["crashlist"]) / statistics.median(times["kept"])
            kept_over = ((statistics.median(rss["kept"]) - statistics.median(rss["base"])) * 1024
                         / size)
            print("%-11s kept index: ours %s %6.1f MiB peak | crashlist/ours %.2fx | our peak "
                  "above a file-reading process %.2fx the list"
                  % ("", summary(times["kept"]), statistics.median(rss["kept"]) / 1024,
                     kept_ratio, kept_over))
            inside = subprocess.run(["taskset", "-c", str(args.core), ours, path],
                                    capture_output=True, text=True).stdout.strip()
            inside += "; " + subprocess.run(["taskset", "-c", str(args.core), ours, path, "--kept"],
                                            capture_output=True, text=True).stdout.strip()
            print("%-11s our process alone (start, read the file, exit) %s; inside it: %s"
                  % ("", summary(times["base"]), inside))
        print("load average after:  %.2f %.2f %.2f" % os.getloadavg())
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
