#!/usr/bin/env python3
"""Checks house rules that a reader would otherwise have to remember.

JSON goes through src/base/json.h: it turns the library's exceptions into
values and keeps lossy writing in one place. So outside that header a source
file under src/ may not

  - name nlohmann::detail (the library's internals, which change between
    releases),
  - parse JSON text itself (json::parse, Json::parse, OrderedJson::parse,
    ordered_json::parse): base::parse_json, base::parse_json_or_error,
  - choose an error handler for writing (error_handler_t):
    base::dump_json_lossy,
  - write JSON text itself (value.dump(...)), which throws on a string that
    is not UTF-8: base::dump_json, or base::dump_json_lossy where the text
    must always be written.

Code decides on a failure by its kind (base::ErrorKind), never by its
message: the message is the user's text and may be reworded. So no source
file under src/ may compare a Result's error with a text: `.error().message`
with == or != or searched (find, starts_with, …), or `.error()` with == or !=
against a string literal or a message constant. Comparing typed errors
(`.error() == BuildFailure::EndpointRefused`, `.error().kind`) is how it is
meant to be done.

Each finding is printed as FILE:LINE: rule: the line. Usage: check_source.py SRC_DIR
"""
import re
import sys
from pathlib import Path

JSON_HOME = Path("base/json.h")

RULES = [
    ("nlohmann::detail is the library's internals", re.compile(r"\bnlohmann\s*::\s*detail\b")),
    (
        "parse JSON through base/json.h",
        re.compile(r"\b(?:json|Json|OrderedJson|ordered_json|basic_json\s*<[^<>]*>)\s*::\s*parse\s*\("),
    ),
    ("write lossy JSON through base::dump_json_lossy", re.compile(r"\berror_handler_t\b")),
    ("write JSON through base::dump_json or base::dump_json_lossy", re.compile(r"(?:\.|->)\s*dump\s*\(")),
    (
        "decide by the error's kind, not its message",
        re.compile(
            r"(?:\.|->)error\(\)\s*\.\s*message\s*"
            r"(?:==|!=|\.\s*(?:find|rfind|starts_with|ends_with|contains|compare)\s*\()"
            r"|(?:==|!=)\s*[\w:>.*()-]*(?:\.|->)error\(\)\s*\.\s*message\b"
            # A constant is CAPS after lowercase namespaces; after a type it is an enumerator.
            r'|(?:\.|->)error\(\)\s*(?:==|!=)\s*'
            r'(?:"|std::string|(?:[a-z_][a-z0-9_]*::)*[A-Z][A-Z0-9_]*[A-Z0-9]\b(?!\s*::))'
        ),
    ),
]

SOURCE_SUFFIXES = {".h", ".cpp", ".mm"}


def code_of(line):
    """The line without a // comment (string literals are not told apart: a
    rule that trips on one is worded so that it does not)."""
    return line.split("//", 1)[0]


def findings(src):
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        relative = path.relative_to(src)
        if relative == JSON_HOME:
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), start=1):
            code = code_of(line)
            for rule, pattern in RULES:
                if pattern.search(code):
                    yield f"{relative}:{number}: {rule}: {line.strip()}"


def main(argv):
    if len(argv) != 2:
        print("usage: check_source.py SRC_DIR", file=sys.stderr)
        return 2
    found = list(findings(Path(argv[1])))
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} finding(s)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
