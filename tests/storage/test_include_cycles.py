"""config/'s files include each other in one direction only.

scripts/include_cycles.py reads the includes of a folder; these cases run it
on config/ as it stands, on a scratch copy of config/ with a circle planted,
and on small folders written for each shape of circle.
"""

import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = SOURCE / "scripts" / "include_cycles.py"


def check(root, folder):
    """Exit status and output of the check on `root`/`folder`."""
    run = subprocess.run(
        [sys.executable, str(SCRIPT), str(root), folder],
        capture_output=True,
        text=True,
        timeout=60,
    )
    return run.returncode, run.stdout + run.stderr


class IncludeCyclesTest(unittest.TestCase):
    def test_config_has_no_circle(self):
        status, output = check(SOURCE, "config")
        self.assertEqual(status, 0, output)
        self.assertIn("no include circle", output)

    def test_a_circle_planted_in_a_copy_of_config_is_named(self):
        with tempfile.TemporaryDirectory() as scratch:
            copy = pathlib.Path(scratch) / "config"
            shutil.copytree(SOURCE / "config", copy)
            leaf = copy / "FileNames.cpp"
            leaf.write_text('#include "config/TaskLists.h"\n' + leaf.read_text(encoding="utf-8"))
            status, output = check(scratch, "config")
        self.assertEqual(status, 1, output)
        self.assertIn("include circle among FileNames, GameVerifier, TaskLists", output)
        self.assertIn('config/FileNames.cpp:1: #include "config/TaskLists.h"', output)

    def test_every_shape_of_circle_is_found(self):
        # name, {file: [included headers]}, the circles expected
        rows = [
            ("a chain", {"A.h": ["B.h"], "B.cpp": ["B.h", "C.h"], "C.h": []}, []),
            ("two headers", {"A.h": ["B.h"], "B.h": ["A.h"]}, ["A, B"]),
            (
                "through the sources",
                {"A.cpp": ["A.h", "B.h"], "A.h": [], "B.cpp": ["B.h", "A.h"], "B.h": []},
                ["A, B"],
            ),
            (
                "three units",
                {"A.h": ["B.h"], "B.cpp": ["C.h"], "C.cpp": ["A.h"], "B.h": [], "C.h": []},
                ["A, B, C"],
            ),
            (
                "two circles",
                {"A.h": ["B.h"], "B.h": ["A.h"], "C.h": ["D.h"], "D.cpp": ["C.h"], "D.h": []},
                ["A, B", "C, D"],
            ),
            ("a header outside the folder", {"A.h": ["other/B.h"], "B.h": ["A.h"]}, []),
        ]
        for name, files, expected in rows:
            with self.subTest(name), tempfile.TemporaryDirectory() as scratch:
                folder = pathlib.Path(scratch) / "lib"
                folder.mkdir()
                for file, includes in files.items():
                    lines = [f'#include "{h if "/" in h else "lib/" + h}"' for h in includes]
                    (folder / file).write_text("\n".join(lines) + "\n")
                status, output = check(scratch, "lib")
                self.assertEqual(status, 1 if expected else 0, output)
                found = [
                    line.split("among ")[1].rstrip(":")
                    for line in output.splitlines()
                    if "among" in line
                ]
                self.assertEqual(found, expected, output)


if __name__ == "__main__":
    unittest.main()
