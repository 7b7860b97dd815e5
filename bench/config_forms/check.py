#!/usr/bin/env python3
"""Checks that every inline materialization of a generated project reaches
the manifest, whatever form its configuration block takes.

    bench/config_forms/check.py [--models N] [--vorn PATH]

Generates the project with `bench/generate.py --config-forms` (default
10,000 models) under bench/out/, runs `vorn -p PROJECT build`, and compares
each model's `materialized` in the saved manifest with the one the
generator wrote inline. Prints the figures per form; exits 1 when any
materialization is missing or different.
"""

import argparse
import collections
import importlib.util
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))


def load_generator():
    spec = importlib.util.spec_from_file_location("generate", os.path.join(REPO, "bench", "generate.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--models", type=int, default=10000)
    ap.add_argument("--vorn", default=os.path.join(REPO, "build", "vorn"))
    args = ap.parse_args()

    project = os.path.join(REPO, "bench", "out", f"config_forms_{args.models}")
    inline = load_generator().main([project, "--models", str(args.models), "--config-forms"])
    subprocess.run([args.vorn, "-p", project, "build"], check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(project, "target", "vorn_manifest.json"), encoding="utf-8") as f:
        models = json.load(f)["models"]

    written = collections.Counter()
    reached = collections.Counter()
    for name, (form, mat) in inline.items():
        written[form] += 1
        if models.get(name, {}).get("config", {}).get("materialized") == mat:
            reached[form] += 1
    for form in sorted(written):
        print(f"{form:16} {reached[form]:6} of {written[form]:6} reach the manifest")
    total, ok = sum(written.values()), sum(reached.values())
    print(f"{'all':16} {ok:6} of {total:6} inline materializations reach the manifest")
    return 0 if ok == total else 1


if __name__ == "__main__":
    sys.exit(main())
