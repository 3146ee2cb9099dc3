#!/usr/bin/env python3
"""Builds the skin archive: every file of the skin source folder except the
SVG drawings, plus the PNG images rendered from them, into one zip file.

    make_archive.py <source folder> <rendered folder> <archive>
"""

import os
import sys
import zipfile


def files_under(root, skip_svg):
    for folder, _, names in os.walk(root):
        for name in sorted(names):
            if skip_svg and name.endswith(".svg"):
                continue
            path = os.path.join(folder, name)
            yield os.path.relpath(path, root).replace(os.sep, "/"), path


def main():
    source, rendered, archive = sys.argv[1:4]
    entries = dict(files_under(source, skip_svg=True))
    entries.update(files_under(rendered, skip_svg=False))
    os.makedirs(os.path.dirname(archive), exist_ok=True)
    temporary = archive + ".part"
    with zipfile.ZipFile(temporary, "w", zipfile.ZIP_DEFLATED) as zf:
        for name in sorted(entries):
            info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(entries[name], "rb") as f:
                zf.writestr(info, f.read())
    os.replace(temporary, archive)


if __name__ == "__main__":
    main()
