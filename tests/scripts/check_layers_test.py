#!/usr/bin/env python3
"""scripts/check-layers on small planted trees: what passes, what fails, and
the message that names the file, the line and the include."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                      "check-layers")

DESIGN = """# notes

## Layout

Some words.

| rank | folder | job |
|---|---|---|
| 4 | `src/main.cpp` | start |
| 3 | `src/cli/` | command line |
| 2 | `src/records/` | records |
| 2 | `connector/` | client |
| 1 | `src/base/` | platform |
| free | `tests/` | tests |
| data | `third_party/` | certificates |

## Libraries
"""

# Headers every tree has, each including nothing.
BASE_FILES = {
    "src/base/error.hpp": "#pragma once\n",
    "src/records/records.hpp": '#pragma once\n#include "base/error.hpp"\n',
    "connector/auth.hpp": '#pragma once\n#include <string>\n#include "base/error.hpp"\n',
    "src/cli/cli.hpp": '#pragma once\n#include "records/records.hpp"\n',
    "src/cli/cli.cpp": '#include "cli/cli.hpp"\n#include "cli.hpp"\n#include "connector/auth.hpp"\n',
    "src/main.cpp": '#include "cli/cli.hpp"\n',
    # tests/ may include anything, from any rank.
    "tests/cli/cli_test.cpp": '#include "cli/cli.hpp"\n#include "base/error.hpp"\n',
    "third_party/ca-roots/roots.pem": "",
}

CASES = [
    # (name, planted files, exit status, messages on stderr)
    ("clean", {}, 0, []),
    ("upward", {"src/base/error.hpp": '#pragma once\n\n#include "cli/cli.hpp"\n'}, 1,
     ['src/base/error.hpp:3: #include "cli/cli.hpp": src/cli/ (rank 3) is above '
      "src/base/ (rank 1)"]),
    ("indented directive", {"src/records/records.hpp": '#pragma once\n  #  include "main.cpp"\n'},
     1, ['src/records/records.hpp:2: #include "main.cpp": src/main.cpp (rank 4) is above '
         "src/records/ (rank 2)"]),
    ("sibling", {"connector/auth.hpp": '#pragma once\n#include "records/records.hpp"\n'}, 1,
     ['connector/auth.hpp:2: #include "records/records.hpp": src/records/ and connector/ are '
      "siblings (both rank 2) and include neither each other"]),
    ("free folder", {"src/cli/help.cpp": '#include "tests/cli/cli_test.cpp"\n'}, 1,
     ['src/cli/help.cpp:1: #include "tests/cli/cli_test.cpp": tests/ is free to include '
      "anything, but nothing ranked may include it"]),
    ("unranked folder", {"src/extra/x.cpp": '#include "base/error.hpp"\n'}, 1,
     ["src/extra/x.cpp: its folder has no rank in DESIGN.md's Layout table"]),
    ("missing header", {"src/cli/help.cpp": '#include "cli/nowhere.hpp"\n'}, 1,
     ['src/cli/help.cpp:1: #include "cli/nowhere.hpp": no such file under src/ or the '
      "repository"]),
    ("system and commented includes", {
        "src/base/io.cpp": '#include <cli/cli.hpp>\n// #include "cli/cli.hpp"\n'}, 0, []),
]


def plant(root, files):
    with open(os.path.join(root, "DESIGN.md"), "w") as f:
        f.write(DESIGN)
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)


def run(root):
    return subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)


class CheckLayers(unittest.TestCase):
    def test_cases(self):
        for name, planted, status, messages in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                plant(root, {**BASE_FILES, **planted})
                done = run(root)
                lines = done.stderr.splitlines()
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertEqual(done.stdout, "")
                if messages:
                    self.assertEqual(lines[:-1], messages)
                    self.assertEqual(lines[-1], f"check-layers: {len(messages)} problem(s) with "
                                     "the layer table (DESIGN.md, Layout)")
                else:
                    self.assertEqual(lines, [])

    def test_unreadable_table(self):
        for name, design in [("no layout", "# notes\n"),
                             ("no rank column", "## Layout\n\n| folder | job |\n|---|---|\n")]:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                plant(root, BASE_FILES)
                with open(os.path.join(root, "DESIGN.md"), "w") as f:
                    f.write(design)
                done = run(root)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertTrue(done.stderr.startswith("check-layers: "), done.stderr)


if __name__ == "__main__":
    unittest.main()
