#!/usr/bin/env python3
"""The layering check itself: each case is a small source tree."""
import atexit
import shutil
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import check_layers  # noqa: E402


def tree(files):
    root = Path(tempfile.mkdtemp(prefix="layers-"))
    atexit.register(shutil.rmtree, root, True)
    for rel, text in files.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return root


class CheckLayers(unittest.TestCase):
    CASES = [
        # name, files, expected fragment of the first problem (None: clean)
        ("includes that point down", {
            "base/result.h": "",
            "controller/guard.h": '#include "base/result.h"\n',
            "connection/start.cpp": '#include "controller/guard.h"\n#include "base/result.h"\n#include <vector>\n',
            "app/run.cpp": '#include "connection/start.h"\n',
        }, None),
        ("a back include", {
            "base/result.h": "",
            "controller/guard.cpp": '#include "base/result.h"\n#include "subscription/store.h"\n',
        }, 'controller/guard.cpp:2: controller includes "subscription/store.h" from subscription'),
        ("a peer on the same line", {
            "transport/bridge.cpp": '#include "controller/guard.h"\n',
        }, "transport includes \"controller/guard.h\" from controller"),
        ("the base module includes the application", {
            "base/url/url.cpp": '#include "app/options.h"\n',
        }, "base/url/url.cpp:1: base includes"),
        ("a folder outside the modules", {
            "lib/run.cpp": "",
        }, "lib/run.cpp: not in any module"),
        ("a back link in CMake", {
            "subscription/CMakeLists.txt": "target_link_libraries(tovalk_subscription PRIVATE tovalk_connection)\n",
        }, "subscription links tovalk_connection from connection"),
        ("a link named in a comment only", {
            "subscription/CMakeLists.txt": "# unlike tovalk_app, this one is small\n"
                                           "target_link_libraries(tovalk_subscription PRIVATE tovalk_url)\n",
        }, None),
        ("an include cycle inside a module", {
            "controller/a.h": '#include "controller/b.h"\n',
            "controller/b.h": '#include "controller/c.h"\n',
            "controller/c.h": '#include "controller/a.h"\n',
        }, "include cycle: controller/a.h -> controller/b.h -> controller/c.h -> controller/a.h"),
    ]

    def test_cases(self):
        for name, files, expected in self.CASES:
            with self.subTest(name):
                problems = check_layers.check(tree(files))
                if expected is None:
                    self.assertEqual(problems, [])
                else:
                    self.assertTrue(problems, "no problem reported")
                    self.assertIn(expected, problems[0])

    def test_exit_status(self):
        clean = tree({"base/a.h": ""})
        broken = tree({"base/a.h": '#include "app/run.h"\n'})
        self.assertEqual(check_layers.main(["check_layers.py", str(clean)]), 0)
        self.assertEqual(check_layers.main(["check_layers.py", str(broken)]), 1)


if __name__ == "__main__":
    unittest.main()
