"""The table of who publishes and who handles each event stays what the code says.

scripts/event_table.py reads the registrations and publications of every id
of core/EventIds.h; these cases run it on the tree as it stands and on
scratch copies with a handler, a publisher or an unreadable use planted.
"""

import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = SOURCE / "scripts" / "event_table.py"
COPIED = ["core", "config", "download", "net", "login", "ui", "docs"]


def run(source, *args):
    """Exit status and output of the script on `source`."""
    done = subprocess.run(
        [sys.executable, str(SCRIPT), "--source", str(source), *args],
        capture_output=True,
        text=True,
        timeout=120,
    )
    return done.returncode, done.stdout + done.stderr


class EventTableTest(unittest.TestCase):
    def test_the_documented_table_is_what_the_code_says(self):
        status, output = run(SOURCE)
        self.assertEqual(status, 0, output)

    def test_a_change_in_the_code_is_found_until_the_table_follows(self):
        # what is planted in download/DownloadModule.cpp, what the check says
        rows = [
            (
                "a new handler",
                (
                    "    Handle(ev::kDownloadUrlMissing,",
                    "    Handle(ev::kClearDirtyFlag, "
                    "&CDownloadModule::OnConfigLoaded);\n    Handle(ev::kDownloadUrlMissing,",
                ),
                "+| 0x3209 | `ClearDirtyFlag` | `Bare` | - | `CDownloadModule::OnConfigLoaded`, "
                "`CZELConfigModule::OnClearDirtyFlag` |",
            ),
            (
                "a new publisher",
                (
                    "void CDownloadModule::RelayToUi(const PayloadPtr& payload) {",
                    "void CDownloadModule::RelayToUi(const PayloadPtr& payload) {\n"
                    "    CEventHub::Instance().Publish(MakeEvent<ev::kOpenDownloadFolder>());",
                ),
                "+| 0x3212 | `OpenDownloadFolder` | `Bare` | `CDownloadModule::RelayToUi` |",
            ),
        ]
        for name, (old, new), expected in rows:
            with self.subTest(name), tempfile.TemporaryDirectory() as scratch:
                copy = self.copy_tree(scratch)
                line = self.plant(copy / "download" / "DownloadModule.cpp", old, new)
                status, output = run(copy)
                self.assertEqual(status, 1, output)
                self.assertIn(expected.format(line=line), output)
                self.assertEqual(run(copy, "--write")[0], 0)
                status, output = run(copy)
                self.assertEqual(status, 0, output)

    def test_a_use_it_cannot_read_fails(self):
        rows = [
            (
                "an id from elsewhere",
                (
                    "    Handle(ev::kConfigLoaded,",
                    "    for (auto id : {ev::kConfigLoaded}) Handle(id, &CDownloadModule::OnX);\n"
                    "    Handle(id, &CDownloadModule::OnConfigLoaded);\n"
                    "    Handle(ev::kConfigLoaded,",
                ),
                "cannot tell which id `id` registers",
            ),
            (
                "an id kept aside",
                (
                    "    Handle(ev::kConfigLoaded,",
                    "    const auto id = ev::kConfigLoaded;\n" "    Handle(ev::kConfigLoaded,",
                ),
                "download/DownloadModule.cpp:{line}: cannot tell what `ev::kConfigLoaded` is used for",
            ),
            (
                "an id the table does not hold",
                (
                    "    Handle(ev::kConfigLoaded,",
                    "    Handle(ev::kNoSuchEvent, "
                    "&CDownloadModule::OnConfigLoaded);\n    Handle(ev::kConfigLoaded,",
                ),
                "`ev::kNoSuchEvent` is used but core/EventIds.h does not hold it",
            ),
        ]
        for name, (old, new), expected in rows:
            with self.subTest(name), tempfile.TemporaryDirectory() as scratch:
                copy = self.copy_tree(scratch)
                line = self.plant(copy / "download" / "DownloadModule.cpp", old, new)
                status, output = run(copy)
                self.assertEqual(status, 1, output)
                self.assertIn(expected.format(line=line), output)

    def copy_tree(self, scratch):
        copy = pathlib.Path(scratch) / "tree"
        for folder in COPIED:
            shutil.copytree(SOURCE / folder, copy / folder)
        return copy

    def plant(self, path, old, new):
        text = path.read_text(encoding="utf-8")
        self.assertIn(old, text, f"{path.name} changed: the planted line needs a new anchor")
        path.write_text(text.replace(old, new, 1), encoding="utf-8")
        return text[: text.index(old)].count("\n") + 1  # line of the planted text


if __name__ == "__main__":
    unittest.main()
