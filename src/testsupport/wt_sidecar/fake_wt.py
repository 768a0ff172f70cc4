#!/usr/bin/env python3
"""The suite's tallowfen-wt: the engine's side of the contract and nothing of WebTransport.

It is installed as <folder>/tallowfen-wt and reads what to do from <folder>/tallowfen-wt.json,
which the test writes:

  {"runs": [<run>, ...]}   run n (from 0) of this folder takes runs[n], later ones the last

Each run records itself as one JSON line in <folder>/tallowfen-wt.records:
  {"run": n, "pid": ..., "argv": [...], "stdin": "<first line>", "line_feed": true|false}
then, as its <run> object asks:
  "stderr": [text, ...]    written to standard error
  "stdout": [text, ...]    written to standard output, one line each
  "ready": {"cert_sha256": ..., "not_after": ...}
                           then the ready line for the --port it was given
  "ready_when": path       hold the ready line back until that file exists
  "exit": n                exit with n at once (after the lines above)
  "exit_when": path        exit with "exit" (default 1) once that file exists
  "signal": n              end by signal n (after the lines above)
  "ignore_eof": true       keep running when standard input ends (until killed)
Without "exit", "exit_when" or "signal" it waits for the end of standard input (--watch-stdin)
and exits with 0, writing {"run": n, "eof": true} to the records first.

A command line or first line the contract does not allow is refused with status 2, after a
record with "refused" and the reason, as a sidecar refuses its configuration.
"""

import json
import os
import re
import signal
import sys
import time


def folder_files():
    program = os.path.abspath(sys.argv[0])
    return program + ".json", program + ".records"


def append_record(path, record):
    with open(path, "a", encoding="utf-8") as f:
        f.write(json.dumps(record) + "\n")
        f.flush()


def run_index(records):
    try:
        with open(records, encoding="utf-8") as f:
            return sum(1 for line in f if '"argv"' in line)
    except FileNotFoundError:
        return 0


def check_argv(argv):
    """The options of the contract, in its order; the port, or a reason to refuse."""
    if len(argv) not in (8, 10) or argv[0] != "run" or argv[1] != "--port" \
            or argv[3] != "--engine-port" or argv[5] != "--engine-cert-sha256" \
            or argv[7] != "--watch-stdin":
        return None, "command line"
    if len(argv) == 10 and (argv[8] != "--bind" or not argv[9]):
        return None, "--bind"
    for value in (argv[2], argv[4]):
        if not value.isdigit() or not 1 <= int(value) <= 65535:
            return None, "port"
    if not re.fullmatch(r"[0-9a-f]{64}", argv[6]):
        return None, "--engine-cert-sha256"
    return int(argv[2]), None


def check_secret(line):
    try:
        doc = json.loads(line)
    except ValueError:
        return "configuration line"
    if not isinstance(doc, dict) or list(doc) != ["secret"] \
            or not isinstance(doc["secret"], str) \
            or not re.fullmatch(r"[0-9a-f]{64}", doc["secret"]):
        return "secret"
    return None


def main():
    script_path, records = folder_files()
    with open(script_path, encoding="utf-8") as f:
        runs = json.load(f)["runs"]
    n = run_index(records)
    run = runs[min(n, len(runs) - 1)]
    argv = sys.argv[1:]

    raw = sys.stdin.buffer.readline()
    first = raw.decode("utf-8", "replace")
    record = {"run": n, "pid": os.getpid(), "argv": argv,
              "stdin": first.rstrip("\n"), "line_feed": first.endswith("\n")}
    port, reason = check_argv(argv)
    if reason is None:
        reason = check_secret(first)
    if reason is not None:
        record["refused"] = reason
    append_record(records, record)
    if reason is not None:
        print("tallowfen-wt: refused: " + reason, file=sys.stderr, flush=True)
        sys.exit(2)

    for text in run.get("stderr", []):
        print(text, file=sys.stderr, flush=True)
    for text in run.get("stdout", []):
        print(text, flush=True)
    if "ready" in run:
        while "ready_when" in run and not os.path.exists(run["ready_when"]):
            time.sleep(0.02)
        ready = {"type": "ready", "port": port}
        ready.update(run["ready"])
        print(json.dumps(ready), flush=True)

    if "signal" in run:
        if run["signal"] not in (signal.SIGKILL, signal.SIGSTOP):
            signal.signal(run["signal"], signal.SIG_DFL)
        os.kill(os.getpid(), run["signal"])
        time.sleep(60)
    if "exit_when" in run:
        while not os.path.exists(run["exit_when"]):
            time.sleep(0.02)
        sys.exit(run.get("exit", 1))
    if "exit" in run:
        sys.exit(run["exit"])

    while sys.stdin.buffer.read(4096):
        pass
    append_record(records, {"run": n, "eof": True})
    if run.get("ignore_eof"):
        while True:
            time.sleep(60)
    sys.exit(0)


if __name__ == "__main__":
    main()
