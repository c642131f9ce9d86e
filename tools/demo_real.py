#!/usr/bin/env python3
"""Runs the helper on the real platform against the sound server that PULSE_SERVER names
(tools/demo.sh starts a private one: a sink `speaker`, and a source `mic` that plays what goes
into the sink `micsink`). A stand-in meeting application named `zoom` holds a short call: it
plays the far side into `speaker` and records from `mic`, while the person's voice plays into
`micsink`. The helper detects the call, counts down, records it with live PCM on, and hands the
meeting over when the call ends. Its panels show on a private X display (tools/x-session.sh), where
the prompt (while it counts down) and the pill (while it records) are photographed in light and dark
by zelto-x-shot, built beside the helper.
  demo_real.py HELPER FAKE_MEETING_APP"""
import base64
import json
import math
import os
import queue
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import wave

HERE = os.path.dirname(os.path.abspath(__file__))

# The call: (who, words). "them" is the far side, "me" the person at this computer.
CALL = [
    ("them", "Hi, thanks for joining. Can you hear me all right?"),
    ("me", "Yes, loud and clear. Shall we go through the launch plan?"),
    ("them", "Sure. The beta goes out on Monday, and the public release follows two weeks later."),
    ("me", "Good. Who is writing the release notes?"),
    ("them", "Maria drafts them by Thursday, and I review them on Friday morning."),
    ("me", "Great. Let's book a short call after the beta to go through the first feedback."),
    ("them", "I will send an invite for Tuesday at ten. Talk soon!"),
]
VOICES = {"them": "en-us+f3", "me": "en-gb+m3"}
PAUSE = 0.6  # seconds between turns
# Quiet at the start of the call, while the helper counts down before it records.
LEAD = 5.5


def speech(work):
    """Writes the call's two sides as WAV files of equal length (each silent while the other
    speaks) and gives their paths: spoken by espeak-ng, else the simulated demo's speech-like
    signal."""
    them, me = os.path.join(work, "them.wav"), os.path.join(work, "me.wav")
    if shutil.which("espeak-ng"):
        tracks = {"them": bytearray(), "me": bytearray()}
        rate = 22050  # espeak-ng's
        for track in tracks.values():
            track += bytes(2 * int(LEAD * rate))
        for i, (who, words) in enumerate(CALL):
            turn = os.path.join(work, "turn%d.wav" % i)
            subprocess.run(["espeak-ng", "-v", VOICES[who], "-s", "165", "-w", turn, words], check=True)
            with wave.open(turn) as w:
                assert w.getframerate() == rate and w.getsampwidth() == 2 and w.getnchannels() == 1
                frames = w.readframes(w.getnframes())
            for side, track in tracks.items():
                track += frames if side == who else bytes(len(frames))
                track += bytes(2 * int(PAUSE * rate))
        for side, path in (("them", them), ("me", me)):
            with wave.open(path, "wb") as w:
                w.setnchannels(1)
                w.setsampwidth(2)
                w.setframerate(rate)
                w.writeframes(bytes(tracks[side]))
        return them, me, "speech from espeak-ng"
    sys.path.insert(0, HERE)
    from demo import speech_wav  # noqa: E402
    speech_wav(me, 140.0, 1)
    speech_wav(them, 210.0, 2)
    return them, me, "a speech-like signal (espeak-ng is not installed)"


class Levels:
    """Live PCM (16-bit mono at 16 kHz) summarised per source: seconds and loudness."""

    def __init__(self):
        self.lock = threading.Lock()
        self.total = {}

    def add(self, source, data):
        raw = base64.b64decode(data)
        samples = struct.unpack("<%dh" % (len(raw) // 2), raw[:len(raw) // 2 * 2])
        with self.lock:
            t = self.total.setdefault(source, {"frames": 0, "samples": 0, "squares": 0.0, "peak": 0})
            t["frames"] += 1
            t["samples"] += len(samples)
            t["squares"] += sum(s * s for s in samples)
            t["peak"] = max([t["peak"]] + [abs(s) for s in samples])

    def line(self):
        with self.lock:
            parts = []
            for source in sorted(self.total):
                t = self.total[source]
                rms = math.sqrt(t["squares"] / t["samples"]) if t["samples"] else 0
                parts.append("%s %d frames, %.1f s, rms %s, peak %s" % (
                    source, t["frames"], t["samples"] / 16000.0, dbfs(rms), dbfs(t["peak"])))
            return "; ".join(parts) or "none yet"


STARTED = time.monotonic()


def say(*words):
    """A line of output behind the seconds since the start."""
    print("%5.1f" % (time.monotonic() - STARTED), *words, flush=True)


def dbfs(value):
    return "%.0f dBFS" % (20 * math.log10(value / 32768.0)) if value > 0 else "silence"


def main():
    helper, fake_app = sys.argv[1], sys.argv[2]
    # Stopped from outside: the children are still ended on the way out.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    if not os.environ.get("PULSE_SERVER"):
        print("demo: PULSE_SERVER names no sound server (tools/demo.sh starts a private one)", file=sys.stderr)
        return 2
    work = tempfile.mkdtemp(prefix="zelto-demo-")
    data = os.path.join(work, "data")
    say("== the real platform, on the private sound server %s" % os.environ["PULSE_SERVER"])
    them_wav, me_wav, what = speech(work)
    say("  .. the call: %s, %.0f s; quiet for its first %.1f s, while the helper counts down"
        % (what, wav_seconds(them_wav), LEAD))

    # The real platform: no ZELTO_SIM_* variable, and nothing of the desktop's.
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELTO_SIM_") and k != "ZELTO_PLATFORM"}
    env.update(ZELTO_MEETING_DATA=data, XDG_CONFIG_HOME=os.path.join(work, "config"),
               XDG_DATA_HOME=os.path.join(work, "xdg-data"), XDG_RUNTIME_DIR=os.path.join(work, "run"))
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    log_path = os.path.join(work, "helper.log")
    children = []
    status = 1
    x_dir = os.path.join(work, "x")
    try:
        shots = Shots(helper, os.path.join(work, "panels"), x_dir, env)
        with open(log_path, "w") as log:
            proc = subprocess.Popen([helper], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=log, text=True)
            children.append(proc)
            status = run_call(proc, fake_app, work, data, them_wav, me_wav, children, shots)
    finally:
        for child in reversed(children):
            if child.poll() is None:
                child.kill()
                child.wait()
        if os.path.exists(x_dir):
            subprocess.run([os.path.join(HERE, "x-session.sh"), "stop", x_dir], check=False)
    if status != 0:
        say("== the helper's log (%s):" % log_path)
        with open(log_path) as log:
            sys.stdout.write("".join(log.readlines()[-20:]))
    return status


class Shots:
    """The panels' windows on a private X display, photographed as the screen shows them."""

    def __init__(self, helper, folder, x_dir, env):
        self.tool = os.path.join(os.path.dirname(os.path.abspath(helper)), "zelto-x-shot")
        self.folder = folder
        self.files = []
        self.display = None
        os.makedirs(folder)
        env.pop("DISPLAY", None)  # never the desktop's
        started = subprocess.run([os.path.join(HERE, "x-session.sh"), "start", x_dir],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if started.returncode != 0:
            say("  .. no private X display (%s): the panels stay in memory, unseen" % started.stderr.strip())
            return
        for line in started.stdout.splitlines():
            key, _, value = line.partition("=")
            if key in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
                env[key] = value
        self.display = env["DISPLAY"]
        self.env = dict(os.environ, DISPLAY=self.display)
        say("== the panels show on a private X display %s (Xvfb, with its own session bus)" % self.display)

    def take(self, kind, suffix, wait=0):
        """Photographs the helper's window `kind` as KIND-SUFFIX.png; waits for it up to `wait` s
        (quietly: such a first photograph is taken to know the window is there)."""
        if not self.display:
            return False
        args = [self.tool, self.folder, suffix] + (["--wait", str(wait)] if wait else []) + [kind]
        shot = subprocess.run(args, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              timeout=wait + 10)
        if shot.returncode != 0:
            say("  .. no photograph of the %s: %s" % (kind, shot.stderr.strip()))
            return False
        self.files += shot.stdout.split()
        if not wait:
            say("  .. photographed the %s (%s): %s" % (kind, suffix, shot.stdout.strip()))
        return True


def run_call(proc, fake_app, work, data, them_wav, me_wav, children, shots):
    events = queue.Queue()
    levels = Levels()

    def pump():
        for line in proc.stdout:
            try:
                event = json.loads(line)
            except ValueError:
                say("  <- (not JSON)", line.strip()[:200])
                continue
            if event.get("type") == "pcm":
                levels.add(event["source"], event["data"])
                continue
            text = line.strip()
            say("  <-", text if len(text) <= 240 else text[:240] + "...")
            events.put(event)
        events.put({"type": "(exit)"})

    threading.Thread(target=pump, daemon=True).start()

    def wait_for(kind, seconds, until=None):
        """The next event of a kind (None when the helper exits or time runs out), or with
        `until`, nothing once it holds; the PCM so far is printed every 10 s meanwhile."""
        deadline = time.monotonic() + seconds
        last = time.monotonic()
        while time.monotonic() < deadline:
            try:
                event = events.get(timeout=0.2)
            except queue.Empty:
                event = {}
            if time.monotonic() - last >= 10:
                last = time.monotonic()
                say("  .. pcm so far:", levels.line())
            if event.get("type") == "(exit)" or (until and until()):
                return None
            if kind and event.get("type") == kind:
                return event
        return None

    def send(cmd):
        say("  ->", json.dumps(cmd))
        proc.stdin.write(json.dumps(cmd) + "\n")
        proc.stdin.flush()

    if not wait_for("ready", 30):
        say("demo: the helper did not get ready")
        return 1
    send({"type": "appSettings", "apps": {"us.zoom.xos": "always"}})
    send({"type": "devices", "microphone": "mic", "meetingAudio": "app"})
    send({"type": "meetings", "enabled": True})
    send({"type": "live", "enabled": True})

    # The stand-in application: the executable's name is what identifies it.
    bin_dir = os.path.join(work, "bin")
    os.makedirs(bin_dir)
    zoom = os.path.join(bin_dir, "zoom")
    shutil.copy(fake_app, zoom)
    say("  .. a call starts in `zoom` (%s): the far side plays into `speaker`, it records `mic`;" % zoom)
    say("     the person's voice plays into `micsink` (paplay)")
    voice = subprocess.Popen(["paplay", "--device=micsink", me_wav])
    children.append(voice)
    call = subprocess.Popen([zoom, them_wav, "--sink", "speaker"])
    children.append(call)

    def both_appearances(kind):
        """The window in light, then in dark, then light again."""
        shots.take(kind, "light")
        send({"type": "appearance", "dark": True})
        time.sleep(0.6)
        shots.take(kind, "dark")
        send({"type": "appearance", "dark": False})

    # The prompt counts down for 5 s before the recording starts.
    if shots.take("prompt", "first", wait=15):
        os.remove(shots.files.pop())
        time.sleep(0.8)  # the card's arrival
        both_appearances("prompt")
    if not wait_for("status", 15):
        say("demo: the call was not detected")
        return 1
    if shots.take("pill", "first", wait=5):
        os.remove(shots.files.pop())
        time.sleep(0.8)
        both_appearances("pill")
    wait_for(None, 120, until=lambda: call.poll() is not None and voice.poll() is not None)
    say("  .. the call ends")
    meeting = wait_for("meeting", 60)
    say("  == pcm:", levels.line())
    if not meeting:
        say("demo: no meeting was handed over")
        return 1
    audio = meeting.get("audio") or {}
    say("  == meeting %s (%s, %s)" % (meeting.get("meetingId"), meeting.get("status"), meeting.get("appName")))
    if audio:
        size = os.path.getsize(audio["file"]) if os.path.exists(audio["file"]) else 0
        say("     audio: %s, %.1f s, %d KB" % (audio["file"], audio.get("durationSeconds", 0), size // 1024))
    folder = os.path.join(data, "Meetings", meeting.get("meetingId", ""))
    manifest = os.path.join(folder, "manifest.json")
    if os.path.exists(manifest):
        with open(manifest) as f:
            for track in json.load(f).get("tracks", []):
                say("     track %s: %s" % (track.get("role"), os.path.join(folder, track.get("file", ""))))
    if shots.files:
        say("  == the panels' windows as the X server showed them:")
        for path in shots.files:
            say("     " + path)
    else:
        say("  == no photographs of the panels' windows")
    say("  == the kit's own PNGs of these states: not drawn here, as the real platform has no control")
    say("     socket for `render`; `tools/demo.sh --simulated` draws them under DATA/panels")
    send({"type": "shutdown"})
    code = proc.wait(30)
    say("== helper exited with status", code, "; data left in", data)
    return code if audio else 1


def wav_seconds(path):
    with wave.open(path) as w:
        return w.getnframes() / float(w.getframerate())


if __name__ == "__main__":
    sys.exit(main())
