#!/usr/bin/env python3
"""Writes a tarq project whose model names run up to 200 characters.

    bench/regex/generate.py OUT_DIR [--models N] [--seed S]

Names are words joined by underscores, about 10 to 200 characters long, in
folders of 100 models. About one name in four ends in a version number, one
in twenty has an upper-case letter and one in twenty a double underscore,
near its end, so that the nested patterns of bench/regex/run.sh meet names
they match and names they fail on late. Each model selects from the one
before it in its folder. The same arguments always give the same files.
"""

import argparse
import os
import random
import shutil

WORDS = ["customer", "orders", "daily", "revenue", "by", "region", "stg", "int", "fct",
         "payments", "lifetime", "value", "monthly", "snapshot", "store", "channel",
         "refunds", "cohort", "churn", "active", "rolling", "average", "and", "of", "the"]


def name_of(rng, length):
    words = []
    while len("_".join(words)) < length:
        words.append(rng.choice(WORDS))
    name = "_".join(words)[:length].rstrip("_")
    r = rng.random()
    if r < 0.25:
        name = name[:length - 3].rstrip("_") + f"_v{rng.randint(1, 9)}"
    elif r < 0.30:
        name = name[:-4] + name[-4:].upper()
    elif r < 0.35:
        name = name[:length - 8].rstrip("_") + "__" + rng.choice(WORDS)[:5]
    return name


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out")
    ap.add_argument("--models", type=int, default=10000)
    ap.add_argument("--seed", type=int, default=11)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    if os.path.exists(args.out):
        shutil.rmtree(args.out)
    os.makedirs(args.out)
    with open(os.path.join(args.out, "tarq_project.yml"), "w", encoding="utf-8") as f:
        f.write("name: long_names\nprofile: long_names\n")
    seen = set()
    previous = None
    for i in range(args.models):
        while True:
            name = name_of(rng, rng.randint(12, 200))
            if name not in seen:
                break
        seen.add(name)
        folder = os.path.join(args.out, "models", f"group_{i // 100:03d}")
        os.makedirs(folder, exist_ok=True)
        source = f"{{{{ ref('{previous}') }}}}" if previous and i % 100 else "(select 1 as id)"
        with open(os.path.join(folder, name + ".sql"), "w", encoding="utf-8") as f:
            f.write(f"select id from {source} as upstream\n")
        previous = name
    print(f"wrote {args.models} models to {args.out}")


if __name__ == "__main__":
    main()
