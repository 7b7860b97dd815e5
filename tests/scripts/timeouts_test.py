#!/usr/bin/env python3
"""Every test of the build has a time limit, and none above ten minutes: a
test that hangs must fail by its name, not hold the whole run.

    timeouts_test.py <ctest> <build folder>
"""

import json
import subprocess
import sys

MOST_SECONDS = 600


def main():
    ctest, build = sys.argv[1], sys.argv[2]
    listing = subprocess.run(
        [ctest, "--test-dir", build, "--show-only=json-v1"],
        check=True, capture_output=True, text=True,
    )
    tests = json.loads(listing.stdout)["tests"]
    faults = []
    for test in tests:
        limits = [p["value"] for p in test.get("properties", []) if p["name"] == "TIMEOUT"]
        if not limits or not 0 < float(limits[0]) <= MOST_SECONDS:
            faults.append(f"{test['name']}: {limits[0] if limits else 'no'} TIMEOUT")
    if not tests:
        faults.append("the build has no tests")
    for fault in faults:
        print(fault)
    print(f"{len(tests)} tests, {len(faults)} without a limit of at most {MOST_SECONDS} s")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
