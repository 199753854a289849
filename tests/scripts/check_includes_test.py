#!/usr/bin/env python3
"""The include check on tiny planted trees: it passes a tree whose includes point down and fails on
a cycle within a layer, an upward include and a use of config/ outside the program."""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

CHECK = Path(__file__).resolve().parents[2] / "scripts" / "check_includes.py"


def run_check(files):
    with tempfile.TemporaryDirectory() as root:
        for name, includes in files.items():
            path = Path(root) / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text("".join(f'#include "{target}"\n' for target in includes) + "int x;\n")
        done = subprocess.run([sys.executable, str(CHECK), root], capture_output=True, text=True)
        return done.returncode, done.stderr


# Down through every layer, a same-layer include without a cycle, and config/ from the program.
CLEAN = {
    "core/result.h": [],
    "db/connection.h": ["core/result.h"],
    "imap/pool.h": ["core/result.h", "net/tls.h"],
    "app/app.h": ["db/connection.h", "imap/pool.h"],
    "store/moves.cpp": ["app/app.h"],
    "rules/rules.cpp": ["store/moves.h", "app/app.h"],
    "program/main.cpp": ["rules/rules.h", "config/context.h"],
}


class IncludeCheck(unittest.TestCase):
    def test_includes_that_point_down_pass(self):
        self.assertEqual(run_check(CLEAN), (0, ""))

    def test_refusals(self):
        cases = {
            "cycle": ({"store/moves.cpp": ["rules/rules.h"]},
                      "cycle between modules: rules -> store"),
            "upward": ({"imap/pool.h": ["app/app_state.h"]},
                       "imap/pool.h:1: imap includes the higher module app"),
            "config": ({"store/moves.cpp": ["config/context.h"]},
                       "store includes config/, which only program may use"),
            "unknown": ({"widgets/w.cpp": ["core/result.h"]}, "module widgets is not in the layer list"),
        }
        for name, (planted, message) in cases.items():
            with self.subTest(name):
                status, errors = run_check({**CLEAN, **planted})
                self.assertEqual(status, 1)
                self.assertIn(message, errors)


if __name__ == "__main__":
    unittest.main()
