"""The test command retries a sanitizer test only when LeakSanitizer's tracer
crashed at its exit; every other failure stands.

Each case writes ctest's two logs (LastTest.log, LastTestsFailed.log) into a
scratch build tree and runs scripts/lsan_tracer_crash.py on it.
"""

import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "lsan_tracer_crash.py"

PASSED_BODY = "[==========] 1 test from 1 test suite ran.\n[  PASSED  ] 1 test.\n"
TRACER_CRASH = (
    "Tracer caught signal 11: addr=0x370 pc=0x7f232d8e80f0 sp=0x7f23291fed10\n"
    "==7411==LeakSanitizer has encountered a fatal error.\n"
    "==7411==HINT: LeakSanitizer does not work under ptrace (strace, gdb, etc)\n"
)
LEAK = "==12==ERROR: LeakSanitizer: detected memory leaks\nDirect leak of 8 byte(s)\n"
FAILED_CASE = "[  FAILED  ] Suite.Case (3 ms)\n"


def block(number, name, output, passed):
    return (
        f"{number}/9 Testing: {name}\n{number}/9 Test: {name}\n"
        f'Command: "/bin/{name}"\nDirectory: /tmp\n'
        f'"{name}" start time: Dec 14 01:42 UTC\nOutput:\n'
        + "-" * 58
        + f"\n{output}<end of output>\nTest time =   0.02 sec\n"
        + "-" * 58
        + ("\nTest Passed.\n" if passed else "\nTest Failed.\n")
        + "-" * 58
        + "\n\n"
    )


def judge(tests):
    """The script's exit status on a tree whose tests are (name, output, passed)."""
    with tempfile.TemporaryDirectory() as tree:
        temporary = pathlib.Path(tree) / "Testing" / "Temporary"
        temporary.mkdir(parents=True)
        log = "Start testing: Dec 14 01:42 UTC\n" + "-" * 58 + "\n"
        failed = ""
        for number, (name, output, passed) in enumerate(tests, start=1):
            log += block(number, name, output, passed)
            if not passed:
                failed += f"{number}:{name}\n"
        (temporary / "LastTest.log").write_text(log)
        (temporary / "LastTestsFailed.log").write_text(failed)
        done = subprocess.run(
            [sys.executable, str(SCRIPT), tree], capture_output=True, text=True, timeout=60
        )
        return done.returncode


class TracerCrashTest(unittest.TestCase):
    def test_only_a_tracer_crash_after_a_passed_body_is_retried(self):
        cases = [
            ("a tracer crash after the body passed", [("A", PASSED_BODY + TRACER_CRASH, False)], 0),
            (
                "two crashes among passed tests",
                [("A", PASSED_BODY, True), ("B", TRACER_CRASH, False), ("C", TRACER_CRASH, False)],
                0,
            ),
            ("a leak report", [("A", PASSED_BODY + LEAK + TRACER_CRASH, False)], 1),
            ("a failed case", [("A", FAILED_CASE + TRACER_CRASH, False)], 1),
            ("a crash beside a plain failure", [("A", TRACER_CRASH, False), ("B", "", False)], 1),
            ("half the marks", [("A", PASSED_BODY + TRACER_CRASH.splitlines()[0], False)], 1),
            ("nothing failed", [("A", PASSED_BODY, True)], 1),
        ]
        for what, tests, expected in cases:
            with self.subTest(what):
                self.assertEqual(judge(tests), expected)

    def test_a_tree_without_logs_is_never_retried(self):
        with tempfile.TemporaryDirectory() as tree:
            done = subprocess.run(
                [sys.executable, str(SCRIPT), tree], capture_output=True, text=True, timeout=60
            )
            self.assertEqual(done.returncode, 1)


if __name__ == "__main__":
    unittest.main()
