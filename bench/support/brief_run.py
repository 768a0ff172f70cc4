#!/usr/bin/env python3
"""Runs one benchmark program once, briefly, as the test run's check that it still works.

    brief_run.py PROGRAM [ARGUMENT...]   run it (its own arguments first)
    brief_run.py --ratios FILE           the ratio lines of a run's output kept in FILE

One repetition and the least time per case: the figures of such a run mean nothing (scripts/bench
measures). Fails when the program does not end well (an exit status, a signal, a sanitizer's
report) or prints no ratio line: a comparison "ours / reference" ending in its figure, the
line every benchmark ends with. With --ratios, fails when FILE has none.
"""
import re
import subprocess
import sys

NUMBER = r"-?\d+(?:\.\d+)?(?:e[-+]?\d+)?"
# "a / b = 0.5", "... / bare decode, median time: 1.10", "presented / received: 100.0 %", and
# rows that end in their figure, with or without a remark in brackets.
RATIO = re.compile(r" / .*(?:= ?" + NUMBER + r"|[\s:]" + NUMBER + r"\s*%?(?:\s*\(.*\))?\s*$)")
COLOUR = re.compile(r"\x1b\[[0-9;]*m")
BRIEF = ["--benchmark_min_time=0.001", "--benchmark_repetitions=1"]


def ratio_lines(text):
    return [line for line in COLOUR.sub("", text).splitlines() if RATIO.search(line)]


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    if sys.argv[1] == "--ratios":
        with open(sys.argv[2], encoding="utf-8", errors="replace") as f:
            ratios = ratio_lines(f.read())
        print("\n".join(ratios))
        return 0 if ratios else 1
    program = sys.argv[1]
    # A program's own arguments come first: the one plain program among them takes its length
    # in seconds as its first argument and ignores the rest.
    run = subprocess.run([program, *sys.argv[2:], *BRIEF], stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True, errors="replace")
    sys.stdout.write(run.stdout)
    ratios = ratio_lines(run.stdout)
    if run.returncode != 0:
        how = f"signal {-run.returncode}" if run.returncode < 0 else f"status {run.returncode}"
        print(f"brief run: {program} ended with {how}", file=sys.stderr)
        return 1
    if not ratios:
        print(f"brief run: {program} printed no ratio line", file=sys.stderr)
        return 1
    print(f"brief run: {len(ratios)} ratio line(s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
