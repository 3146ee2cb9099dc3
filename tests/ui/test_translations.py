"""Every text the player can see has both translations.

The message ids are extracted from the code and the skin exactly as the
build's template is (po/extract_msgids.py); each must have a translation in
po/zh_CN.po and po/en.po, none marked fuzzy, and the English one must hold no
Chinese. A missing one fails with its id and where it comes from.
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get(
    "FERROVANE_SOURCE", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
)
LANGUAGES = ("zh_CN", "en")
CJK = re.compile("[\u3000-\u303f\u3400-\u9fff\uff00-\uffef]")


def read_po(path):
    """{msgid: (msgstr, flags, places)} of a .po or .pot file (header left out)."""
    entries = {}
    flags, places, current, field = set(), [], None, None

    def finish():
        if current is not None and current["msgid"]:
            entries[current["msgid"]] = (current["msgstr"], current["flags"], current["places"])

    with open(path, encoding="utf-8") as po:
        for line in po:
            line = line.rstrip("\n")
            if line.startswith("#,"):
                flags |= {flag.strip() for flag in line[2:].split(",")}
            elif line.startswith("#:"):
                places += line[2:].split()
            elif line.startswith("msgid "):
                finish()
                current = {"msgid": eval(line[6:]), "msgstr": "", "flags": flags, "places": places}
                flags, places, field = set(), [], "msgid"
            elif line.startswith("msgstr "):
                current["msgstr"], field = eval(line[7:]), "msgstr"
            elif line.startswith('"') and current is not None:
                current[field] += eval(line)
    finish()
    return entries


class EveryMessageTranslated(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with tempfile.TemporaryDirectory() as scratch:
            pot = os.path.join(scratch, "ferrovane.pot")
            subprocess.run(
                [sys.executable, os.path.join(SOURCE, "po", "extract_msgids.py"), SOURCE, pot],
                check=True,
            )
            cls.template = read_po(pot)
        cls.catalogues = {
            lang: read_po(os.path.join(SOURCE, "po", lang + ".po")) for lang in LANGUAGES
        }

    def test_the_code_and_the_skin_have_messages(self):
        places = " ".join(place for _, _, where in self.template.values() for place in where)
        for source in ("ui/cli/", "ui/desktop/", "ui/common/", "skin/src/", "download/"):
            self.assertIn(source, places)

    def test_every_message_has_both_translations(self):
        for lang, catalogue in self.catalogues.items():
            missing = [
                (msgid, where)
                for msgid, (_, _, where) in self.template.items()
                if msgid not in catalogue or not catalogue[msgid][0]
            ]
            fuzzy = [msgid for msgid, (_, flags, _) in catalogue.items() if "fuzzy" in flags]
            self.assertEqual(
                missing,
                [],
                "po/%s.po has no translation for these message ids (from "
                "where they are used); add them (docs/TRANSLATION.md): %s"
                % (lang, "; ".join("%r (%s)" % (m, " ".join(w)) for m, w in missing)),
            )
            self.assertEqual(
                fuzzy, [], "po/%s.po: fuzzy translations are not used; check them" % lang
            )

    def test_every_chinese_text_of_the_code_is_a_message(self):
        # A Chinese text written without Tr()/N_() would show in Chinese in an
        # English run: every Chinese string literal must be (part of) an id.
        sys.path.insert(0, os.path.join(SOURCE, "po"))
        import extract_msgids

        literal = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
        ids = list(self.template)
        unmarked = []
        for path in extract_msgids.code_files(SOURCE):
            with open(os.path.join(SOURCE, path), encoding="utf-8") as source:
                for number, line in enumerate(source, 1):
                    code = line.split("//", 1)[0] if not line.lstrip().startswith("//") else ""
                    for text in literal.findall(code):
                        text = (
                            text.encode().decode("unicode_escape").encode("latin-1").decode("utf-8")
                        )
                        if CJK.search(text) and not any(text in msgid for msgid in ids):
                            unmarked.append("%s:%d %r" % (path, number, text))
        self.assertEqual(
            unmarked,
            [],
            "Chinese texts shown without Tr()/TrFormat()/N_() "
            '(docs/TRANSLATION.md, "Adding a text")',
        )

    def test_no_translation_is_left_over(self):
        for lang, catalogue in self.catalogues.items():
            stale = sorted(set(catalogue) - set(self.template))
            self.assertEqual(
                stale,
                [],
                "po/%s.po translates ids no code or skin uses any more: " "remove them" % lang,
            )

    def test_english_is_english_and_chinese_is_chinese(self):
        for msgid, (msgstr, _, _) in self.catalogues["en"].items():
            self.assertIsNone(CJK.search(msgstr), "po/en.po: Chinese in the English of %r" % msgid)
        for msgid, (msgstr, _, _) in self.catalogues["zh_CN"].items():
            if re.search(r"[A-Za-z]{3,}", msgid) and not CJK.search(msgid):
                self.assertRegex(
                    msgstr, CJK, "po/zh_CN.po: %r is not translated into Chinese" % msgid
                )

    def test_the_catalogues_compile_with_their_formats_checked(self):
        for lang in LANGUAGES:
            result = subprocess.run(
                ["msgfmt", "--check", "-o", os.devnull, os.path.join(SOURCE, "po", lang + ".po")],
                capture_output=True,
                text=True,
            )
            self.assertEqual(result.returncode, 0, result.stderr)


if __name__ == "__main__":
    unittest.main()
