#!/usr/bin/env python3
"""Writes the message template (ferrovane.pot) of every text the player sees.

The code's texts are found by xgettext (marked with Tr(), TrFormat() or
N_()); the skin's texts (text, tooltip, title and each of a combo's items) by
reading the skin's XML: every one with a Chinese character is a message (the
others are symbols, units or the name, shown as they stand).

    extract_msgids.py SOURCE_DIR OUTPUT.pot
"""
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

# The folders whose code the programs ship (tests and tools are not shown to players).
CODE_FOLDERS = [
    "platform",
    "core",
    "model",
    "system",
    "storage",
    "config",
    "download",
    "net",
    "login",
    "ui/common",
    "ui/cli",
    "ui/desktop",
    "skinlib",
    "webview",
]
CJK = re.compile("[\u3000-\u303f\u3400-\u9fff\uff00-\uffef]")
SKIN_ATTRIBUTES = ("text", "tooltip", "title", "accname")


def code_files(source):
    found = []
    for folder in CODE_FOLDERS:
        for root, _, names in os.walk(os.path.join(source, folder)):
            found += [
                os.path.relpath(os.path.join(root, name), source)
                for name in names
                if name.endswith((".cpp", ".h"))
            ]
    return sorted(found)


def skin_texts(source):
    """(text, "file:line") of every skin text to translate, in file order."""
    skin = os.path.join(source, "skin", "src")
    texts = []
    for root, _, names in sorted(os.walk(skin)):
        for name in sorted(names):
            if not name.endswith(".xml"):
                continue
            path = os.path.join(root, name)
            where = os.path.relpath(path, source)
            with open(path, encoding="utf-8") as xml:
                # Comments dropped: the skin's reader takes "--" in them, this one would not.
                text = re.sub(r"<!--.*?-->", "", xml.read(), flags=re.S)
            for element in ElementTree.fromstring(text.split("?>", 1)[-1]).iter():
                values = [element.get(a) for a in SKIN_ATTRIBUTES if element.get(a)]
                if element.get("items"):
                    values += element.get("items").split(";")
                texts += [(v, where) for v in values if CJK.search(v)]
    return texts


def po_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


def main():
    source, output = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as scratch:
        code_pot = os.path.join(scratch, "code.pot")
        skin_pot = os.path.join(scratch, "skin.pot")
        subprocess.run(
            [
                "xgettext",
                "--from-code=UTF-8",
                "--language=C++",
                "--no-wrap",
                "--add-location=file",
                "--keyword=Tr",
                "--keyword=N_",
                "--flag=TrFormat:1:c-format",
                "--keyword=TrFormat",
                "--sort-by-file",
                "--package-name=ferrovane",
                "-o",
                code_pot,
            ]
            + code_files(source),
            cwd=source,
            check=True,
        )
        with open(skin_pot, "w", encoding="utf-8") as out:
            out.write('msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n\n')
            seen = {}
            for text, where in skin_texts(source):
                seen.setdefault(text, []).append(where)
            for text, places in seen.items():
                out.write(
                    '#: %s\nmsgid %s\nmsgstr ""\n\n'
                    % (" ".join(sorted(set(places))), po_string(text))
                )
        subprocess.run(
            ["msgcat", "--use-first", "--no-wrap", "-o", output, code_pot, skin_pot], check=True
        )


if __name__ == "__main__":
    main()
