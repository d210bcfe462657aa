"""Counts of a process from exec to exit that load does not change, so that a
change at start-up shows even on a busy machine where wall times wander:
instructions (valgrind --tool=callgrind, total Ir, the dynamic loader's work
included) and page faults, minor and major (the child's resource usage, taken
by wait4; the child is started with posix_spawn, which shares the parent's
memory until exec, so the count starts at exec).

    python3 counts.py RUNS NAME=PROGRAM [ARG...] -- NAME=PROGRAM [ARG...] ...

prints one line per program: its instructions and the median page faults of
RUNS runs with their least and greatest, then their ratio to the last
program's (the baseline). Standard output of the programs goes to /dev/null.
"""
import os
import re
import statistics
import subprocess
import sys
import tempfile


def instructions(argv):
    with tempfile.TemporaryDirectory() as out:
        run = subprocess.run(
            ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}/callgrind.out", *argv],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    found = re.search(r"Collected : (\d+)", run.stderr)
    if run.returncode != 0 or not found:
        sys.exit(f"callgrind of {argv[0]} failed (status {run.returncode}):\n{run.stderr}")
    return int(found.group(1))


def page_faults(argv, runs):
    counts = []
    for _ in range(runs):
        pid = os.posix_spawn(argv[0], argv, os.environ,
                             file_actions=[(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)])
        _, status, usage = os.wait4(pid, 0)
        if status != 0:
            sys.exit(f"{argv[0]} ended with status {status}")
        counts.append(usage.ru_minflt + usage.ru_majflt)
    return statistics.median_low(counts), min(counts), max(counts)


def main():
    runs = int(sys.argv[1])
    programs = []
    words = sys.argv[2:]
    while words:
        end = words.index("--") if "--" in words else len(words)
        name, program = words[0].split("=", 1)
        programs.append((name, [program, *words[1:end]]))
        words = words[end + 1:]

    rows = [(name, instructions(argv), page_faults(argv, runs)) for name, argv in programs]
    width = max(len(name) for name, _, _ in rows)
    print(f"{'':{width}}  {'instructions':>12}  page faults (median of {runs}, least-greatest)")
    for name, count, (median, least, greatest) in rows:
        print(f"{name:{width}}  {count:>12,}  {median} ({least}-{greatest})")
    _, base_count, (base_faults, _, _) = rows[-1]
    for name, count, (median, _, _) in rows[:-1]:
        print(f"{name} / {rows[-1][0]}: instructions {count / base_count:.2f}, page faults {median / base_faults:.2f}")


if __name__ == "__main__":
    main()
