#!/usr/bin/env python3
"""Tells whether every test that failed in a ctest run failed only because
LeakSanitizer's own stop-the-world tracer crashed at exit.

That crash ("Tracer caught signal 11", then "LeakSanitizer has encountered a
fatal error") is a known rare fault of the sanitizer runtime: it happens after
the test's body passed and before any leak is looked for, so it says nothing
about the code under test. The test command runs such tests once more; any
other failure (a failed case, a leak report, a sanitizer finding) is never
retried.

Usage: lsan_tracer_crash.py BUILD_DIR
Exit 0 (and the tests' names on stdout) when every failed test is such a crash,
1 otherwise or when the logs cannot be read.
"""

import re
import sys
from pathlib import Path

CRASH_MARKS = ("Tracer caught signal", "LeakSanitizer has encountered a fatal error")
REAL_FAULTS = (
    "ERROR: LeakSanitizer: detected memory leaks",
    "ERROR: AddressSanitizer",
    "runtime error:",
    "WARNING: ThreadSanitizer",
    "[  FAILED  ]",
)


def failed_tests(temporary: Path) -> list:
    """The names in LastTestsFailed.log ("N:name" lines)."""
    lines = (temporary / "LastTestsFailed.log").read_text(errors="replace").splitlines()
    return [line.split(":", 1)[1] for line in lines if ":" in line]


def outputs_by_test(temporary: Path) -> dict:
    """Each test's output, from the blocks of LastTest.log."""
    log = (temporary / "LastTest.log").read_text(errors="replace")
    block = re.compile(
        r"^\d+/\d+ Test: (?P<name>.+?)\n.*?^Output:\n-+\n(?P<output>.*?)^<end of output>",
        re.M | re.S,
    )
    return {m["name"]: m["output"] for m in block.finditer(log)}


def is_tracer_crash(output: str) -> bool:
    if not all(mark in output for mark in CRASH_MARKS):
        return False
    return not any(fault in output for fault in REAL_FAULTS)


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 1
    temporary = Path(sys.argv[1]) / "Testing" / "Temporary"
    try:
        failed = failed_tests(temporary)
        outputs = outputs_by_test(temporary)
    except OSError as error:
        print(f"lsan_tracer_crash: {error}", file=sys.stderr)
        return 1
    if not failed or not all(is_tracer_crash(outputs.get(name, "")) for name in failed):
        return 1
    for name in failed:
        print(f"LeakSanitizer's tracer crashed at the exit of {name}; running it again")
    return 0


if __name__ == "__main__":
    sys.exit(main())
