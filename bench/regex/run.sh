#!/usr/bin/env bash
# Times `vorn list --filter` with users' worst patterns beside the same
# command with the plain pattern ^[a-z_]*$, on a project whose model names
# run up to 200 characters (bench/regex/generate.py): nested repetition,
# bounded counts on a class, nested bounded groups, (?:.?){0,N}, and long
# alternations of literal names and of bounded items. Every command rebuilds
# and saves the manifest, then matches its pattern against every model name,
# so the ratio is what the pattern costs over the plain one. A pattern the
# matcher refuses (a count above the engine's bound, a program above its
# budget) must fail before anything is printed; it is listed with its
# message and timed too. With --base PATH, that binary (an earlier build)
# runs the plain pattern in the same rounds. One warm-up pass first; then
# the commands run RUNS times (default 7) in turn and the medians of each
# one's wall and processor time are reported, with the number of models each
# lists, checked against the names that match (worked out without the
# patterns).
#
#   bench/regex/run.sh [--models N] [--runs RUNS] [--vorn PATH] [--base PATH]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
models=10000
runs=7
vorn="$repo/build/vorn"
base=""
usage="usage: bench/regex/run.sh [--models N] [--runs RUNS] [--vorn PATH] [--base PATH]"
while [ $# -gt 0 ]; do
  case "$1" in
    --models) models="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --vorn) vorn="$2"; shift 2 ;;
    --base) base="$2"; shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
[ -x "$vorn" ] || { echo "bench/regex/run.sh: no vorn binary at $vorn (make build)" >&2; exit 1; }
[ -z "$base" ] || [ -x "$base" ] || { echo "bench/regex/run.sh: no binary at $base" >&2; exit 1; }

project="$repo/bench/out/project_long_names_$models"
if [ ! -f "$project/tarq_project.yml" ]; then
  python3 "$here/generate.py" "$project" --models "$models" >/dev/null
fi
"$vorn" -p "$project" list >/dev/null

python3 - "$vorn" "$project" "$runs" "$models" "$base" <<'PY'
import math, os, re, resource, statistics, subprocess, sys, time
vorn, project, runs, models, base = sys.argv[1:]
names = sorted(f[:-4] for _, _, files in os.walk(os.path.join(project, "models"))
               for f in files if f.endswith(".sql"))
WORDS = ["customer", "orders", "daily", "revenue", "by", "region", "stg", "int", "fct",
         "payments", "lifetime", "value", "monthly", "snapshot", "store", "channel",
         "refunds", "cohort", "churn", "active", "rolling", "average", "and", "of", "the"]


def chunked(n):
    # ^(?:[a-z]{1,10}_?){1,100}$: runs of letters, one "_" after any chunk of
    # at most ten letters, at most 100 chunks.
    if not re.fullmatch(r"[a-z]+(?:_[a-z]+)*_?", n):
        return False
    return sum(math.ceil(len(run) / 10) for run in n.split("_") if run) <= 100


# An agent's selection: every tenth model, 1,000 names.
chosen = names[::10][:1000]
literal = "^(?:" + "|".join(chosen) + ")$"
# Bounded items: a first word, then a bounded run, with or without a version.
items = [f"{w}_[a-z_]{{1,180}}" for w in WORDS] + [f"{w}_[a-z_]{{1,180}}_v[0-9]" for w in WORDS]
bounded = "^(?:" + "|".join(items) + ")$"
in_bounded = re.compile(bounded)

plain = "^[a-z_]*$"
# Each pattern with an equivalent test that does not nest (None: refused).
patterns = {
    plain: lambda n: re.fullmatch(r"[a-z_]*", n) is not None,
    # Nested repetition.
    "^([a-z_]+)*$": lambda n: re.fullmatch(r"[a-z_]*", n) is not None,
    "^(a|aa)*$": lambda n: re.fullmatch(r"a*", n) is not None,
    "^(?:[a-z0-9]+_?)*$": lambda n: re.fullmatch(r"[a-z0-9_]*", n) is not None
                                    and not n.startswith("_") and "__" not in n,
    r"^(\w+\s?)*$": lambda n: re.fullmatch(r"\w*", n) is not None,
    # Bounded counts on a class.
    "[a-z_]{1,200}$": lambda n: re.search(r"[a-z_]$", n) is not None,
    "^[a-z0-9_]{1,1000}$": lambda n: re.fullmatch(r"[a-z0-9_]+", n) is not None,
    r"^\w{1,50}$": lambda n: re.fullmatch(r"\w{1,50}", n) is not None,
    r"^\w{1,200}$": None,
    r"\w{1,1000}": None,
    # Nested bounded groups.
    "^(?:[a-z]{1,10}_?){1,100}$": chunked,
    "^([a-z_]{1,20}){1,10}$": lambda n: re.fullmatch(r"[a-z_]{1,200}", n) is not None,
    r"^(\w{1,100}){1,10}$": None,
    r"(\w{1,50}){1,50}$": None,
    # Optional characters, counted.
    "^(?:.?){0,1000}$": lambda n: len(n) <= 1000,
    "^(?:.?){0,2000}$": None,
    "(.{0,2000}){0,2000}z": None,
    # Long alternations.
    "literal": lambda n: n in set(chosen),
    "bounded": lambda n: in_bounded.fullmatch(n) is not None,
}
shown = {"literal": f"^(?:{len(chosen)} names)$", "bounded": f"^(?:{len(items)} bounded items)$"}
text = {"literal": literal, "bounded": bounded}
commands = [(p, vorn) for p in patterns]
if base:
    commands.append(("base " + plain, base))
wall = {c: [] for c, _ in commands}
cpu = {c: [] for c, _ in commands}
listed, refusal = {}, {}


def children_cpu():
    u = resource.getrusage(resource.RUSAGE_CHILDREN)
    return u.ru_utime + u.ru_stime


for round in range(int(runs) + 1):  # the first round warms up
    for key, binary in commands:
        pattern = text.get(key, key.removeprefix("base "))
        before = children_cpu()
        start = time.perf_counter()
        child = subprocess.run([binary, "-p", project, "list", "--filter", pattern],
                               capture_output=True)
        elapsed = time.perf_counter() - start
        used = children_cpu() - before
        if patterns.get(key, True) is None:
            if child.returncode != 1 or child.stdout.strip():
                sys.exit(f"bench/regex/run.sh: {pattern} was not refused before printing")
            refusal[key] = child.stderr.decode().strip().splitlines()[-1]
        else:
            if child.returncode != 0:
                sys.exit(f"bench/regex/run.sh: list --filter {key} failed: "
                         f"{child.stderr.decode()}")
            listed[key] = int(re.search(rb"Total: (\d+) models", child.stdout).group(1))
        if round:
            wall[key].append(elapsed)
            cpu[key].append(used)
for key, accepts in patterns.items():
    if accepts is None:
        continue
    want = sum(1 for n in names if accepts(n))
    if listed[key] != want:
        sys.exit(f"bench/regex/run.sh: list --filter {key} lists {listed[key]} models, "
                 f"{want} match")
if base:
    listed["base " + plain] = listed[plain]
lengths = sorted(len(n) for n in names)
load = os.getloadavg()[0]
print(f"project: {models} models, names of {lengths[0]} to {lengths[-1]} characters "
      f"(median {lengths[len(lengths) // 2]}); median of {runs} runs; load {load:.1f}")
med = statistics.median
base_wall, base_cpu = med(wall[plain]), med(cpu[plain])
nested = {"^([a-z_]+)*$", "^(a|aa)*$", "^(?:[a-z0-9]+_?)*$", r"^(\w+\s?)*$"}
print(f"{'vorn list --filter':41} {'wall':>8} {'ratio':>7}   {'cpu':>8} {'ratio':>7}   listed")
missed = 0
for key, _ in commands:
    w, c = med(wall[key]), med(cpu[key])
    ratio = w / base_wall
    if key == plain:
        note = ""
    elif key.startswith("base "):
        # The plain pattern on the earlier build: the new one within 1.1x.
        target = 1.1
        note = ("   ok" if base_wall <= target * w else "   MISSED") + \
            f" (this build {base_wall / w:.3f}x it; target <= {target}x)"
        missed += base_wall > target * w
    else:
        target = 1.2 if key in nested else 2.0
        ok = ratio <= target
        missed += not ok
        note = ("   ok" if ok else "   MISSED") + f" (target <= {target}x)"
    count = "refused" if key in refusal else f"{listed[key]:6}"
    print(f"  {shown.get(key, key):39} {w:7.3f}s {ratio:6.3f}x   {c:7.3f}s {c / base_cpu:6.3f}x   "
          f"{count}{note}")
for key, message in refusal.items():
    print(f"  refused: {key}: {message}")
PY
