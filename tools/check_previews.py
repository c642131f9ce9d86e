#!/usr/bin/env python3
"""Checks what tools/render-previews printed: 118 paths, light then dark of
each sample, the first and last ones, every picture written, and their sizes (a panel sample
856 px high, a "panel-bottom" one 676 px, light and dark of one sample alike).

    tools/render-previews DIR | tools/check_previews.py DIR
"""
import os
import struct
import sys


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if len(head) < 24 or head[1:4] != b"PNG":
        return None
    return struct.unpack(">II", head[16:24])


def main():
    folder = os.path.realpath(sys.argv[1])
    paths = [line.rstrip("\n") for line in sys.stdin if line.strip()]
    problems = []
    if len(paths) != 118:
        problems.append(f"{len(paths)} paths, not 118")
    names = [os.path.basename(p) for p in paths]
    if names[:2] != ["prompt-ask-app-light.png", "prompt-ask-app-dark.png"]:
        problems.append(f"first paths: {names[:2]}")
    if names[-1:] != ["audio-check-not-heard-dark.png"]:
        problems.append(f"last path: {names[-1:]}")
    stems, missing = [], []
    for light, dark in zip(paths[0::2], paths[1::2]):
        stem = os.path.basename(light)[: -len("-light.png")]
        stems.append(stem)
        if os.path.realpath(os.path.dirname(light)) != folder or os.path.realpath(os.path.dirname(dark)) != folder:
            problems.append(f"{stem}: not in {folder}")
        if not light.endswith("-light.png") or os.path.basename(dark) != stem + "-dark.png":
            problems.append(f"not a light and dark pair: {light} {dark}")
            continue
        present = [os.path.exists(light), os.path.exists(dark)]
        if not any(present):
            missing.append(stem)
            continue
        if not all(present):
            problems.append(f"{stem}: only one of light and dark written")
            continue
        sizes = png_size(light), png_size(dark)
        if None in sizes:
            problems.append(f"{stem}: not a PNG")
        elif sizes[0] != sizes[1]:
            problems.append(f"{stem}: light {sizes[0]} and dark {sizes[1]} differ")
        elif stem.startswith("panel-"):
            want = 676 if stem.startswith("panel-bottom") else 856
            if sizes[0][1] != want:
                problems.append(f"{stem}: {sizes[0][1]} px high, not {want}")
    if len(set(stems)) != len(stems):
        problems.append("a sample name repeats")
    extra = set(os.listdir(folder)) - set(names)
    if extra:
        problems.append(f"files not in the list: {sorted(extra)}")
    if missing:
        problems.append(f"no picture for {len(missing)} samples: {' '.join(missing)}")
    for p in problems:
        print(f"previews: {p}", file=sys.stderr)
    if not problems:
        print(f"previews: {len(paths)} pictures checked", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
