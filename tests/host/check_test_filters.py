#!/usr/bin/env python3
"""The ctest filters the tools, scripts and documents give: CTest reads -R, -E
and -L as CMake's regular expressions, where \\w, \\d, \\s and the like are no
classes (a filter with one matches what it names only by chance), so none may
hold such an escape, and each -R must name at least one test and each -L a
label some test has."""
import json
import os
import re
import shlex
import subprocess
import sys

source, build = sys.argv[1], sys.argv[2]
try:
    files = subprocess.run(["git", "ls-files", "*.md", "*.sh", "*.py", "tools/*", "CMakeLists.txt", "*.cmake"],
                           cwd=source, check=True, capture_output=True, text=True).stdout.split()
except (OSError, subprocess.CalledProcessError):  # not a checkout
    files = [os.path.relpath(os.path.join(d, f), source)
             for d, dirs, names in os.walk(source)
             if not os.path.relpath(d, source).split(os.sep)[0].startswith(("build", "node_modules", "."))
             for f in names if f.endswith((".md", ".sh", ".py", ".cmake")) or f == "CMakeLists.txt"]
listing = json.loads(subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, check=True,
                                    capture_output=True, text=True).stdout)
labels = set()
for test in listing["tests"]:
    for p in test.get("properties", []):
        if p["name"] == "LABELS":
            labels.update(p["value"])

# Escapes CMake's regular expressions know: the special characters themselves.
known = set("^$.[]*+?()|\\")
failed = False
for name in files:
    try:
        text = open(f"{source}/{name}", encoding="utf-8").read()
    except (OSError, UnicodeDecodeError):
        continue
    for number, line in enumerate(text.splitlines(), 1):
        if not re.search(r"\bctest\b", line):
            continue
        try:
            words = shlex.split(line, comments=True)
        except ValueError:
            continue
        for option, pattern in zip(words, words[1:]):
            if option not in ("-R", "-E", "-L", "--tests-regex", "--exclude-regex", "--label-regex"):
                continue
            where = f"{name}:{number}: {option} {pattern!r}"
            for escape in re.findall(r"\\(.)", pattern):
                if escape not in known:
                    print(f"{where}: \\{escape} is no class in CMake's regular expressions")
                    failed = True
            if option in ("-L", "--label-regex"):
                if not any(re.search(pattern, label) for label in labels):
                    print(f"{where}: no test has such a label")
                    failed = True
            elif option in ("-R", "--tests-regex"):
                shown = subprocess.run(["ctest", "-N", "-R", pattern], cwd=build, capture_output=True, text=True)
                if not re.search(r"Total Tests: [1-9]", shown.stdout):
                    print(f"{where}: names no test")
                    failed = True
sys.exit(1 if failed else 0)
