#!/usr/bin/env python3
"""Runs the helper on its simulated platform and walks through a short session,
printing every line the helper writes and every control reply."""
import json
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

    print("== helper mode (data in %s)" % work)
    proc = subprocess.Popen([helper], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    ready = threading.Event()

    def pump():
        for line in proc.stdout:
            print("  <-", line.strip(), flush=True)
            if '"type":"ready"' in line:
                ready.set()

    reader = threading.Thread(target=pump, daemon=True)
    reader.start()
    ready.wait(30)
    ctl = Control(env["ZELTO_SIM_CONTROL"])

    def send(cmd, settle=True):
        print("  ->", json.dumps(cmd), flush=True)
        proc.stdin.write(json.dumps(cmd) + "\n")
        proc.stdin.flush()
        if settle:
            ctl.request({"op": "sync"})

    def control(req):
        print("  ctl", json.dumps(req), "=>", json.dumps(ctl.request(req, on_trace=lambda t: print("  trace", json.dumps(t)))), flush=True)

    send({"type": "words", "strings": {"meeting": "Call"}})
    send({"type": "appSettings", "apps": {"us.zoom.xos": "always"}})
    send({"type": "meetings", "enabled": True})
    control({"op": "world"})
    # A Zoom call starts: it records from the microphone and plays sound.
    control({"op": "set",
             "apps": [{"pid": 501, "bundleId": "us.zoom.xos", "name": "zoom.us", "policy": "regular",
                       "path": "/Applications/zoom.us.app"}],
             "processes": [{"pid": 501, "bundleId": "us.zoom.xos", "input": True, "output": True,
                            "inputDevices": ["BuiltInMicrophoneDevice"],
                            "outputDevices": ["BuiltInSpeakerDevice"]}]})
    control({"op": "advance", "seconds": 5})
    control({"op": "set", "devices": [
        {"uid": "BuiltInMicrophoneDevice", "name": "Built-in Microphone", "transport": "bltn", "input": True},
        {"uid": "BuiltInSpeakerDevice", "name": "Built-in Speakers", "transport": "bltn", "output": True},
        {"uid": "USB-Mic-2", "name": "USB Mic", "transport": "usb ", "input": True}]})
    control({"op": "advance", "seconds": 60})
    send({"type": "shutdown"}, settle=False)
    code = proc.wait(30)
    reader.join(5)
    print("== helper exited with status", code)
    return code


if __name__ == "__main__":
    sys.exit(main())
