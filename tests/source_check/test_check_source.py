#!/usr/bin/env python3
"""The source check itself: each case is one file in a small source tree."""
import shutil
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import check_source  # noqa: E402


class CheckSource(unittest.TestCase):
    CASES = [
        # name, path, text, expected rule fragment (None: clean)
        ("parse through the helper", "app/a.cpp", "auto v = base::parse_json(text);\n", None),
        ("parse by the library", "app/a.cpp", "auto v = nlohmann::json::parse(text, nullptr, false);\n", "parse JSON"),
        ("parse of the alias", "platform/b.cpp", "args = Json::parse(request.body);\n", "parse JSON"),
        ("ordered parse", "subscription/c.cpp", "x = platform::OrderedJson::parse(s);\n", "parse JSON"),
        ("library internals", "platform/d.cpp", "using nlohmann::detail::value_t;\n", "nlohmann::detail"),
        ("own error handler", "connection/e.cpp", "auto handler = json::error_handler_t::replace;\n", "lossy"),
        ("write by the library", "app/i.cpp", 'return object.dump() + "\\n";\n', "write JSON"),
        ("pretty write through a pointer", "connection/j.cpp", "text = document->dump(2);\n", "write JSON"),
        ("a function named dump", "app/k.cpp", "command_table_dump(out);\n", None),
        ("a comment may name them", "app/f.cpp", "// not json::parse( nor nlohmann::detail\n", None),
        ("the page's own parse in a script", "platform/g.cpp", '"JSON.parse(payload));"\n', None),
        ("a URL parse", "base/h.cpp", "auto url = base::Url::parse(text);\n", None),
        ("the helper's own home", "base/json.h", "Json value = Json::parse(text, nullptr, false);\n", None),
        ("message equal to a constant", "subscription/i.cpp", "if (s.error().message != STORED_DAMAGED)\n", "kind"),
        ("message equal, the other way", "app/j.cpp", 'if ("Нет связи" == result.error().message)\n', "kind"),
        ("message searched", "updates/k.cpp", 'if (r.error().message.starts_with("Не удалось"))\n', "kind"),
        ("message searched by find", "controller/l.cpp", "ok = out->error().message.find(BUSY) == npos;\n", "kind"),
        ("error equal to a literal", "app/m.cpp", 'if (r.error() == "not taken")\n', "kind"),
        ("error equal to a qualified constant", "app/n.cpp", "x = r.error() != subscription::STORED_BAD;\n", "kind"),
        ("a kind decides", "subscription/o.cpp", "if (stored.error().kind == base::ErrorKind::damaged)\n", None),
        ("a typed error decides", "updates/p.cpp", "if (c.error() == updater::BuildFailure::Client)\n", None),
        ("a typed error's enumerator", "updates/q.cpp", "if (c.error() == Failure::TOO_LARGE)\n", None),
        ("the message passed on", "updates/r.cpp", "inner.view.error = read.error().message;\n", None),
    ]

    def test_cases(self):
        for name, rel, text, expected in self.CASES:
            with self.subTest(name):
                root = Path(tempfile.mkdtemp(prefix="source-check-"))
                try:
                    path = root / rel
                    path.parent.mkdir(parents=True)
                    path.write_text(text)
                    found = list(check_source.findings(root))
                finally:
                    shutil.rmtree(root)
                if expected is None:
                    self.assertEqual(found, [], text)
                else:
                    self.assertEqual(len(found), 1, found)
                    self.assertIn(expected, found[0])
                    self.assertTrue(found[0].startswith(f"{rel}:1: "), found[0])


if __name__ == "__main__":
    unittest.main()
