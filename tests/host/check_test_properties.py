#!/usr/bin/env python3
"""The locks and labels the tests of the private servers run under, as CTest
reads them: tests that share a server never run at once (those that start a
server of their own run side by side), and a test with two labels or two
locks keeps both."""
import json
import subprocess
import sys

build = sys.argv[1]
listing = json.loads(subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, check=True,
                                    capture_output=True, text=True).stdout)
wanted = {  # suite -> (locks, labels) each of its tests holds at least
    "LinuxServices": ({"sound-server", "system-bus"}, {"linux"}),
    "LinuxBluetoothTest": ({"system-bus"}, {"linux"}),
    "LinuxAudio": (set(), {"linux"}),
    "StdinReader": (set(), {"threads", "draws"}),
}
found = {suite: 0 for suite in wanted}
failed = False
for test in listing["tests"]:
    suite = test["name"].split(".")[0]
    if suite not in wanted:
        continue
    found[suite] += 1
    properties = {p["name"]: p["value"] for p in test.get("properties", [])}
    locks, labels = wanted[suite]
    have_locks = set(properties.get("RESOURCE_LOCK", []))
    have_labels = set(properties.get("LABELS", []))
    if not locks <= have_locks or not labels <= have_labels:
        print(f"{test['name']}: locks {sorted(have_locks)}, labels {sorted(have_labels)}; "
              f"wanted {sorted(locks)}, {sorted(labels)}")
        failed = True
for suite, count in found.items():
    if count == 0:
        print(f"no test of {suite}")
        failed = True
sys.exit(1 if failed else 0)
