#!/usr/bin/env python3
"""Runs the helper on its simulated platform: the location mode, then a meeting on the real
clock. A Zoom call starts, the helper counts down and records about a minute of a speech-like
signal on both sources with live PCM on, the call ends, and the meeting is handed over."""
import json
import math
import random
import struct
import time
import wave
import os
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from importlib.machinery import SourceFileLoader  # noqa: E402

Control = SourceFileLoader("zelto_sim", os.path.join(HERE, "zelto-sim")).load_module().Control


def main():
    helper = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "zelto-helper")
    scenario = os.path.join(HERE, "scenarios", "demo.json")
    work = tempfile.mkdtemp(prefix="zelto-demo-")
    env = dict(os.environ,
               ZELTO_SIM_CLOCK="virtual",
               ZELTO_SIM_SCENARIO=scenario,
               ZELTO_SIM_CONTROL=os.path.join(work, "control.sock"),
               ZELTO_MEETING_DATA=os.path.join(work, "data"),
               XDG_CONFIG_HOME=os.path.join(work, "config"))

    print("== location mode")
    loc = subprocess.Popen([helper, "location"], env=dict(env, ZELTO_SIM_CONTROL=os.path.join(work, "loc.sock")),
                           stdout=subprocess.PIPE, text=True)
    try:
        Control(os.path.join(work, "loc.sock")).request({"op": "advance", "seconds": 2})
    except EOFError:
        pass  # the probe finished and the process exited mid-request
    print("  <-", loc.stdout.readline().strip(), "(exit %d)" % loc.wait())

    data = os.path.join(work, "data")
    print("== a meeting on the real clock (data in %s)" % data)
    voices = [speech_wav(os.path.join(work, "me.wav"), 140.0, 1),
              speech_wav(os.path.join(work, "them.wav"), 210.0, 2)]
    # The syllables of the microphone's voice, which plays from the start of the capture.
    syllables = voices[0][1]
    env = dict(env, ZELTO_SIM_CLOCK="real")
    proc = subprocess.Popen([helper], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    ready = threading.Event()
    meeting = threading.Event()
    started = {}
    pcm = {"mic": 0, "system": 0}
    lock = threading.Lock()

    def pump():
        last = time.monotonic()
        for line in proc.stdout:
            event = json.loads(line)
            kind = event.get("type")
            if kind == "pcm":
                with lock:
                    pcm[event["source"]] += 1
                now = time.monotonic()
                if now - last >= 10:
                    last = now
                    with lock:
                        print("  <- pcm frames so far: mic %(mic)d, system %(system)d" % pcm, flush=True)
                continue
            print("  <-", line.strip(), flush=True)
            if kind == "status" and event.get("active") and "at" not in started:
                started["at"] = time.monotonic()
            if kind == "ready":
                ready.set()
            if kind == "meeting":
                meeting.set()
                audio = event.get("audio") or {}
                print("  == %s: %s, %.1f s" % (event["status"], audio.get("file"),
                                              audio.get("durationSeconds", 0)), flush=True)

    reader = threading.Thread(target=pump, daemon=True)
    reader.start()
    ready.wait(30)
    ctl = Control(env["ZELTO_SIM_CONTROL"])

    def send(cmd):
        print("  ->", json.dumps(cmd), flush=True)
        proc.stdin.write(json.dumps(cmd) + "\n")
        proc.stdin.flush()

    def control(req):
        reply = ctl.request(req, on_trace=lambda t: None)
        print("  ctl", json.dumps(req)[:160], "=>", json.dumps(reply)[:160], flush=True)
        return reply

    send({"type": "appSettings", "apps": {"us.zoom.xos": "always"}})
    send({"type": "meetings", "enabled": True})
    send({"type": "live", "enabled": True})
    control({"op": "set", "signals": {"BuiltInMicrophoneDevice": {"kind": "wav", "path": voices[0][0]},
                                      "system": {"kind": "wav", "path": voices[1][0]}}})
    # A Zoom call starts: it records from the microphone and plays sound.
    control({"op": "set",
             "apps": [{"pid": 501, "bundleId": "us.zoom.xos", "name": "zoom.us", "policy": "regular",
                       "path": "/Applications/zoom.us.app"}],
             "processes": [{"pid": 501, "bundleId": "us.zoom.xos", "input": True, "output": True,
                            "inputDevices": ["BuiltInMicrophoneDevice"],
                            "outputDevices": ["BuiltInSpeakerDevice"]}]})
    rendered = []

    def render(moment):
        """Draws every panel on screen now into DATA/panels/MOMENT."""
        folder = os.path.join(data, "panels", moment)
        reply = control({"op": "render", "dir": folder})
        rendered.extend(os.path.join(folder, name) for name in reply.get("files", []))

    print("  .. the countdown, then a minute of the call", flush=True)
    time.sleep(1.5)
    render("countdown")
    time.sleep(6.5)
    # The person rests the pointer on the pill: its tooltip shows beside it.
    pill = next((p for p in control({"op": "panels"}).get("panels", []) if p["kind"] == "pill"), None)
    if pill:
        f = pill["frame"]
        control({"op": "mouse", "action": "move", "x": f["x"] + f["width"] / 2, "y": f["y"] + f["height"] / 2})
        time.sleep(0.5)
        # Drawn while the person speaks, so that the meter shows the voice:
        # the signals pause now and then, and the meter rests in the pauses.
        while_speaking(syllables, started.get("at"))
        render("recording")
        control({"op": "set", "display": {"dark": True}})
        render("recording-dark")
        control({"op": "set", "display": {"dark": False}})
        control({"op": "mouse", "action": "move", "x": 400, "y": 400})
    time.sleep(56)
    print("  .. the call ends", flush=True)
    control({"op": "set", "processes": []})
    time.sleep(5.5)
    render("ended")
    meeting.wait(60)
    with lock:
        print("  == pcm frames: mic %(mic)d, system %(system)d" % pcm, flush=True)
    print("  == panels rendered:", flush=True)
    for path in rendered:
        print("     ", path, flush=True)
    send({"type": "shutdown"})
    code = proc.wait(30)
    reader.join(5)
    print("== helper exited with status", code, "; data left in", data)
    return code


def while_speaking(syllables, since):
    """Waits until the middle of the next long syllable of a voice that started playing at
    `since` (monotonic seconds); returns at once when that time is unknown."""
    if since is None:
        return
    total = syllables[-1][2]
    elapsed = (time.monotonic() - since) % total
    for start, end, _ in syllables:
        if end - start >= 0.3 and start >= elapsed:
            time.sleep(start + 0.55 * (end - start) - elapsed)
            return


def speech_wav(path, pitch, seed):
    """Syllable-like bursts of a voiced tone with pauses: a speech-like signal. Gives the file's
    path and its syllables as (start, end, end of the following pause) in seconds."""
    rate = 48000
    rnd = random.Random(seed)
    frames = bytearray()
    syllables = []
    t = 0.0
    while t < 20.0:
        length = rnd.uniform(0.12, 0.35)
        gap = rnd.uniform(0.05, 0.25) if rnd.random() < 0.8 else rnd.uniform(0.5, 1.2)
        syllables.append((t, t + length, t + length + gap))
        f0 = pitch * rnd.uniform(0.85, 1.2)
        for i in range(int(length * rate)):
            x = i / rate
            env = math.sin(math.pi * x / length)
            v = sum(math.sin(2 * math.pi * f0 * k * x) / k for k in (1, 2, 3))
            frames += struct.pack("<h", int(9000 * env * v / 1.8))
        frames += b"\0\0" * int(gap * rate)
        t += length + gap
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(frames))
    return path, syllables


if __name__ == "__main__":
    sys.exit(main())
