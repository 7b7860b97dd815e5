#!/usr/bin/env python3
"""The README's column trace on the bundled example is the one the golden case
golden/columns/example_trace runs and checks: the same command, the same
output."""

import os
import sys
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
# The golden harness's own case reader; no bytecode left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(ROOT, "tests", "golden"))
from run_case import parse_case  # noqa: E402

CASE = os.path.join(ROOT, "tests", "golden", "columns", "example_trace.case")
PROMPT = "$ build/vorn "


def readme_block():
    """The command and the output of the README's fenced block that runs a
    column command on the example."""
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        lines = f.read().split("\n")
    for i, line in enumerate(lines):
        if line.startswith(PROMPT + "-p examples/shop columns ") and lines[i - 1] == "```":
            end = lines.index("```", i)
            return line[len(PROMPT):], "\n".join(lines[i + 1 : end]) + "\n"
    raise AssertionError("the README shows no column command on examples/shop")


def golden_case():
    case = parse_case(CASE)
    args = " ".join(case.args).replace("{examples}", "examples")
    return args, case.expected["stdout"].decode("utf-8")


class ReadmeExample(unittest.TestCase):
    def test_the_readme_shows_what_the_golden_case_checks(self):
        self.assertEqual(readme_block(), golden_case())


if __name__ == "__main__":
    unittest.main()
