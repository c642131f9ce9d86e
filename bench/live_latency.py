#!/usr/bin/env python3
"""Passes the helper's standard output on to OUT, keeping back `pcm` lines:
for each it writes to LATENCIES the source and how long after the frame's
end (its `t` plus its length, on the same monotonic clock as `t`) the line
was read, in milliseconds.
    helper | bench/live_latency.py OUT LATENCIES"""
import base64
import json
import sys
import time

with open(sys.argv[1], "wb", buffering=0) as out, open(sys.argv[2], "w", buffering=1) as lat:
    for line in sys.stdin.buffer:
        now = time.monotonic()
        if line.rstrip().endswith(b'"type":"pcm"}'):
            e = json.loads(line)
            end = e["t"] + len(base64.b64decode(e["data"])) / 2 / 16000
            lat.write(f'{e["source"]} {1000 * (now - end):.2f}\n')
        else:
            out.write(line)
