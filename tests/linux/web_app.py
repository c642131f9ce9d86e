#!/usr/bin/python3
"""Debian's Chromium showing a page of fields, for the tests of dictation on
an X desktop: a text area `area`, a text input `line`, a contenteditable
`rich` and a password input `secret`. The page is served from 127.0.0.1 and
asks the server for what to do next. Commands on standard input, one a line:
`focus NAME`, `quit`. It says on standard output `ready PID` (the page is
shown and listening), `focused NAME`, `changed NAME TEXT` (what the field
holds after an edit) and `activated NAME` (Return in a field).

Chromium runs with its default accessibility (no flag that switches it on),
as a tab, or as an application window (`--app`, as Electron-like
applications show themselves) when WEB_APP_WINDOW=1. It is ended with this
program, its whole process group."""
import http.server
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading

PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Zelto web app</title></head>
<body>
<textarea id="area" aria-label="area"></textarea>
<input id="line" type="text" aria-label="line">
<div id="rich" contenteditable="true" aria-label="rich" style="min-height:2em;border:1px solid"></div>
<input id="secret" type="password" aria-label="secret">
<script>
function say(line) { return fetch("/say", {method: "POST", body: line}); }
function text(field) { return field.isContentEditable ? field.innerText.replace(/\\n$/, "") : field.value; }
for (const field of document.querySelectorAll("textarea, input, [contenteditable]")) {
  field.addEventListener("input", () => say("changed " + field.id + " " + text(field)));
  field.addEventListener("keydown", e => { if (e.key === "Enter") say("activated " + field.id); });
}
async function listen() {
  await say("shown");
  for (;;) {
    const command = await (await fetch("/next")).text();
    const [verb, name] = command.split(" ");
    if (verb === "focus") {
      const field = document.getElementById(name);
      field.focus();
      await say("focused " + (document.activeElement === field ? name : "none"));
    }
  }
}
listen();
</script>
</body></html>
"""

commands = queue.Queue()
lock = threading.Lock()


def say(line):
    with lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


class Handler(http.server.BaseHTTPRequestHandler):
    def reply(self, body, kind="text/plain; charset=utf-8"):
        data = body.encode("utf-8")
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path == "/":
            self.reply(PAGE, "text/html; charset=utf-8")
        elif self.path == "/next":
            try:
                self.reply(commands.get(timeout=20))
            except queue.Empty:
                self.reply("")
        else:
            self.send_error(404)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        line = self.rfile.read(length).decode("utf-8")
        self.reply("")
        if line == "shown":
            # The keyboard's focus, which no window manager gives it.
            subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Zelto web app", "windowfocus", "%1"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10, check=False)
            say("ready %d" % os.getpid())
        else:
            say(line)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
threading.Thread(target=server.serve_forever, daemon=True).start()
url = "http://127.0.0.1:%d/" % server.server_address[1]

profile = tempfile.mkdtemp(prefix="zelto-chromium-")
flags = ["--no-sandbox", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--password-store=basic", "--user-data-dir=" + profile, "--window-size=800,600"]
target = ["--app=" + url] if os.environ.get("WEB_APP_WINDOW") == "1" else [url]
browser = subprocess.Popen([os.environ.get("CHROMIUM", "/usr/bin/chromium")] + flags + target,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, start_new_session=True)


def end(*_):
    try:
        os.killpg(browser.pid, signal.SIGTERM)
        browser.wait(timeout=10)
    except (ProcessLookupError, subprocess.TimeoutExpired):
        pass
    try:
        os.killpg(browser.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    shutil.rmtree(profile, ignore_errors=True)
    os._exit(0)


signal.signal(signal.SIGTERM, end)
for line in sys.stdin:
    parts = line.rstrip("\n").split(" ")
    if parts[0] == "quit":
        break
    if parts[0] == "focus" and len(parts) == 2:
        commands.put("focus " + parts[1])
end()
