#!/usr/bin/env python3
"""Who publishes and who handles each event, read from the code.

The ids come from core/EventIds.h, the one table of them. The product's
sources (not tests, tools or benchmarks) are read for what each id is used
for; every mention of an id must be one of these, or the check fails:

  handler      Handle(ev::kX, &C::M)                  a module's worker
               RegisterModuleHandler(ev::kX, r, &C::M) a UI-side controller
               RegisterUIHandler(ui::kX, r, &C::M)
               ... also with the id from `for (auto id : {ev::kA, ...})`
  publisher    MakeEvent<ev::kX>, MakeRawEvent(ev::kX, MakePolicyPayload(ev::kX,
               PostRequest(ev::kX, `->id = ev::kX;`, MakeUiMessage<ui::kX>, and
               any other mention of a UI message (posted, or handed to what
               posts it: a skin name's map, a dialog's close message)
  reader       EventValue<ev::kX>, UiArgs<ui::kX>, Wait(ev::kX, `case ev::kX:`,
               `== ev::kX`, `!= ev::kX`, DispatchModuleEvent(ev::kX (the
               base window delivering what it made)

Some are not named at the site: a handler that passes the payload it got on
(PostToUI(payload), Publish(payload)) publishes that id again; what is sent
to the root (PostRequest, PostToRoot) is handled on the root's window; and
the network client answers a request id with the reply id one above it.

Publishers and handlers are named by the function the site is in
(`CClass::Method`, or `file: Function` for a free function).

    scripts/event_table.py [--source DIR] [--doc FILE] [--write]

Without --write: exits 1 and shows the difference when the table in the
document (between its event-table markers) is not what the code says.
With --write: puts the code's table there.
"""

import argparse
import difflib
import pathlib
import re
import sys

FOLDERS = [
    "core",
    "config",
    "download",
    "net",
    "login",
    "storage",
    "system",
    "ui",
    "skinlib",
    "webview",
    "platform",
    "model",
    "components",
]
TABLE_FILES = {"core/EventIds.h", "core/EventIds.cpp"}
BEGIN = "<!-- event-table: begin (scripts/event_table.py --write) -->"
END = "<!-- event-table: end -->"

ID = r"(?:ev|ui)::k\w+"
MEMBER = r"&\s*(?P<cls>[\w:]+)::(?P<method>~?\w+)"
HANDLE = re.compile(r"\bHandle\(\s*(?P<id>[\w:]+)\s*,\s*" + MEMBER + r"\s*\)")
REGISTER = re.compile(
    r"\bRegister(?:Module|UI)Handler\(\s*(?P<id>[\w:]+)\s*,\s*[^,()]+?\s*,\s*" + MEMBER + r"\s*\)"
)
LOOP = re.compile(r"for\s*\(\s*auto\s+(?P<var>\w+)\s*:\s*\{(?P<ids>[^}]*)\}\s*\)")
PUBLISHED = [
    re.compile(r"MakeEvent<\s*(?P<id>ev::k\w+)\s*>"),
    re.compile(r"MakeRawEvent\(\s*(?P<id>ev::k\w+)"),
    re.compile(r"MakePolicyPayload\(\s*(?P<id>ev::k\w+)"),
    re.compile(r"PostRequest\(\s*(?P<id>ev::k\w+)"),
    re.compile(r"->\s*id\s*=\s*(?P<id>ev::k\w+)\s*;"),
    re.compile(r"MakeUiMessage<\s*(?P<id>ui::k\w+)\s*>"),
]
READ = [
    re.compile(r"EventValue<\s*(?P<id>ev::k\w+)\s*>"),
    re.compile(r"UiArgs<\s*(?P<id>ui::k\w+)\s*>"),
    re.compile(r"\bWait\(\s*(?P<id>ev::k\w+)"),
    re.compile(r"\bcase\s+(?P<id>ev::k\w+)\s*:"),
    re.compile(r"[=!]=\s*(?P<id>ev::k\w+)"),
    re.compile(r"DispatchModuleEvent\(\s*(?P<id>ev::k\w+)"),
]
PASSED_ON = re.compile(
    r"\b(?:PostToUI|Publish|PublishToAll|PublishToOthers|PublishExcept)\(\s*payload\s*\)"
)
# A function definition starts at the left margin (the code is clang-formatted).
DEFINITION = re.compile(r"^(?!\s)(?!namespace\b|using\b|struct\b|class\b|enum\b|#|//|}).*?\(")
MEMBER_DEFINITION = re.compile(r"(?P<cls>\w+)::(?P<method>~?\w+)\s*\($")
FREE_DEFINITION = re.compile(r"(?P<name>\w+)\s*\($")
TABLE_ROW = re.compile(r"^\s*X\((?P<name>\w+),\s*(?P<value>0x[0-9A-Fa-f]+|\d+),\s*(?P<kind>.+?)\)")


class Unread(Exception):
    """A mention of an id the reader cannot classify."""


def strip_comments(text):
    """`text` with // and /* */ comments blanked (line numbers kept)."""
    out = []
    i = 0
    quote = None
    while i < len(text):
        c = text[i]
        if quote:
            out.append(c)
            if c == "\\" and i + 1 < len(text):
                out.append(text[i + 1])
                i += 1
            elif c == quote:
                quote = None
        elif c in "\"'":
            quote = c
            out.append(c)
        elif text.startswith("//", i):
            while i < len(text) and text[i] != "\n":
                i += 1
            continue
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = len(text) if end < 0 else end + 2
            out.append("".join("\n" if ch == "\n" else " " for ch in text[i:end]))
            i = end
            continue
        else:
            out.append(c)
        i += 1
    return "".join(out)


def read_ids(source):
    """(module events, UI events) as lists of (name, id text, value, payload)."""
    text = (source / "core" / "EventIds.h").read_text(encoding="utf-8")
    tables = {}
    for macro in ("FERROVANE_MODULE_EVENTS", "FERROVANE_UI_EVENTS"):
        start = text.index(f"#define {macro}(X)")
        rows = []
        for line in text[start:].splitlines()[1:]:
            match = TABLE_ROW.match(line)
            if not match:
                break
            rows.append((match["name"], match["value"], int(match["value"], 0), match["kind"]))
        tables[macro] = rows
    return tables["FERROVANE_MODULE_EVENTS"], tables["FERROVANE_UI_EVENTS"]


class Definitions:
    """The function each line of a source file belongs to."""

    def __init__(self, path, lines):
        self.names = []
        current = f"{path}: (file scope)"
        pending = None  # (the name before, the statement so far)
        for line in lines:
            if pending is None and DEFINITION.match(line):
                named = self.defined(path, line)
                if named:
                    pending = (current, "")
                    current = named
            if pending is not None:
                statement = pending[1] + line
                if "{" in statement:
                    pending = None
                elif ";" in statement:  # a declaration: the name before holds
                    current, pending = pending[0], None
                else:
                    pending = (pending[0], statement)
            self.names.append(current)

    @staticmethod
    def defined(path, line):
        """The function a definition starting on `line` defines, if it is one."""
        head = line[: line.index("(") + 1]
        if "=" in head:  # a variable made by a call
            return None
        member = MEMBER_DEFINITION.search(head)
        if member:
            return f"{member['cls']}::{member['method']}"
        free = FREE_DEFINITION.search(head)
        return f"{path}: {free['name']}" if free else None

    def at(self, line_number):
        return self.names[line_number - 1]


def enclosing_loop(text, call):
    """The `for (auto id : {...})` whose body `call` is, if it is one."""
    loops = [m for m in LOOP.finditer(text, 0, call.start()) if m["var"] == call["id"]]
    if not loops:
        return None
    gap = text[loops[-1].end() : call.start()]
    in_body = "}" not in gap and (";" not in gap or gap.lstrip().startswith("{"))
    return loops[-1] if in_body else None


def line_of(text, offset):
    return text.count("\n", 0, offset) + 1


def scan(source):
    """Per id name: the publishers and the handlers the code has."""
    publishers = {}
    handlers = {}
    passing_on = {}  # Class::Method of a handler -> publishes what it got
    requests = set()  # names of the ids sent to the network client
    to_root = set()  # ids sent to the root's window (PostToRoot)
    errors = []
    files = []
    for folder in FOLDERS:
        root = source / folder
        if root.is_dir():
            files += sorted(p for p in root.rglob("*") if p.suffix in {".h", ".cpp"})
    for path in files:
        relative = path.relative_to(source).as_posix()
        if relative in TABLE_FILES:
            continue
        text = strip_comments(path.read_text(encoding="utf-8"))
        if not re.search(ID, text):
            continue
        lines = text.splitlines()
        definitions = Definitions(relative, lines)
        aliases = dict(re.findall(r"using\s+(\w+)\s*=\s*([\w:]+)\s*;", text))
        claimed = set()

        def claim(start, end):
            for found in re.finditer(ID, text[start:end]):
                claimed.add(start + found.start())

        for pattern in (HANDLE, REGISTER):
            for call in pattern.finditer(text):
                cls = aliases.get(call["cls"], call["cls"]).split("::")[-1]
                name = f"{cls}::{call['method']}"
                ids = [call["id"]]
                if not re.fullmatch(ID, call["id"]):
                    loop = enclosing_loop(text, call)
                    if not loop:
                        errors.append(
                            f"{relative}:{line_of(text, call.start())}: cannot tell "
                            f"which id `{call['id']}` registers"
                        )
                        continue
                    ids = re.findall(ID, loop["ids"])
                    claim(loop.start(), loop.end())
                claim(call.start(), call.end())
                for event in ids:
                    handlers.setdefault(event, set()).add(name)
        for site in re.finditer(r"PostRequest\(\s*ev::k(\w+)", text):
            requests.add(site.group(1))
            to_root.add(f"ev::k{site.group(1)}")
        for site in re.finditer(r"PostToRoot\(\s*MakeEvent<\s*(ev::k\w+)", text):
            to_root.add(site.group(1))
        for pattern in PUBLISHED:
            for site in pattern.finditer(text):
                claim(site.start(), site.end())
                where = definitions.at(line_of(text, site.start()))
                publishers.setdefault(site["id"], set()).add(where)
        for pattern in READ:
            for site in pattern.finditer(text):
                claim(site.start(), site.end())
        for mention in re.finditer(ID, text):
            if mention.start() in claimed:
                continue
            where = line_of(text, mention.start())
            if mention.group().startswith("ui::"):
                # Posted, or handed to what posts it.
                publishers.setdefault(mention.group(), set()).add(definitions.at(where))
            else:
                errors.append(
                    f"{relative}:{where}: cannot tell what `{mention.group()}` "
                    "is used for (see scripts/event_table.py)"
                )
        for number, line in enumerate(lines, 1):
            if PASSED_ON.search(line):
                passing_on.setdefault(definitions.at(number), True)
    for event, names in handlers.items():
        for name in names:
            if name in passing_on:
                publishers.setdefault(event, set()).add(f"{name} (passes it on)")
    for event in to_root:
        handlers.setdefault(event, set()).add("CZELCRoot::HandleRequest (the root's window)")
    return publishers, handlers, requests, errors


def qualified(kind, name):
    return f"{'ev' if kind == 'module' else 'ui'}::k{name}"


def cell(names):
    """`Name` each, a note in parentheses after it outside the code span."""
    shown = []
    for name in sorted(names):
        named, _, note = name.partition(" (")
        shown.append(f"`{named}` ({note}" if note else f"`{named}`")
    return ", ".join(shown) if shown else "-"


def table(source):
    """The Markdown of both tables, and the errors of the reading."""
    module_events, ui_events = read_ids(source)
    publishers, handlers, requests, errors = scan(source)
    known = {qualified("module", n) for n, *_ in module_events}
    known |= {qualified("ui", n) for n, *_ in ui_events}
    for constant in ("ui::kFirst", "ui::kLast"):  # the range of UI messages
        publishers.pop(constant, None)
    for event in sorted((set(publishers) | set(handlers)) - known):
        errors.append(f"`{event}` is used but core/EventIds.h does not hold it")
    by_value = {value: name for name, _, value, _ in module_events}
    network_requests = {name for name in requests}
    lines = [
        "Module events (`ev::k…`): published on the bus, handled on a module's",
        "worker (`Handle`) or, posted to the UI, by a controller",
        "(`RegisterModuleHandler`).",
        "",
        "| Id | Event | Payload | Published by | Handled by |",
        "|---|---|---|---|---|",
    ]
    for name, text, value, payload in module_events:
        event = qualified("module", name)
        found = set(publishers.get(event, set()))
        request = by_value.get(value - 1, "")
        if request in network_requests:
            found.add(f"CNetClient (the reply to {request})")
        lines.append(
            f"| {text} | `{name}` | `{payload}` | {cell(found)} | "
            f"{cell(handlers.get(event, set()))} |"
        )
    lines += [
        "",
        "UI events (`ui::k…`, window messages on the UI thread): posted by a",
        "window, the skin, the tray or the engine's notifications, handled by",
        "controllers (`RegisterUIHandler`).",
        "",
        "| Message | Event | Arguments | Posted by | Handled by |",
        "|---|---|---|---|---|",
    ]
    for name, text, _, args in ui_events:
        event = qualified("ui", name)
        lines.append(
            f"| {text} | `{name}` | `{args}` | {cell(publishers.get(event, set()))} | "
            f"{cell(handlers.get(event, set()))} |"
        )
    return "\n".join(lines) + "\n", errors


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = pathlib.Path(__file__).resolve().parents[1]
    parser.add_argument("--source", type=pathlib.Path, default=here)
    parser.add_argument("--doc", type=pathlib.Path)
    parser.add_argument("--write", action="store_true")
    args = parser.parse_args(argv[1:])
    doc = args.doc or args.source / "docs" / "ARCHITECTURE.md"
    generated, errors = table(args.source)
    if errors:
        print("\n".join(errors))
        return 1
    text = doc.read_text(encoding="utf-8")
    if BEGIN not in text or END not in text:
        print(f"{doc}: no event-table markers ({BEGIN} … {END})")
        return 1
    before, rest = text.split(BEGIN, 1)
    documented, after = rest.split(END, 1)
    documented = documented.strip("\n") + "\n"
    if args.write:
        doc.write_text(f"{before}{BEGIN}\n{generated}{END}{after}", encoding="utf-8")
        return 0
    if documented == generated:
        print(f"{doc.name}: the event table is what the code says")
        return 0
    print(
        f"{doc}: the event table differs from the code "
        "(scripts/event_table.py --write puts the code's table there):"
    )
    sys.stdout.writelines(
        difflib.unified_diff(
            documented.splitlines(True), generated.splitlines(True), "documented", "code"
        )
    )
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
