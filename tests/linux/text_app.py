#!/usr/bin/python3
"""A small GTK 3 application for the tests of dictation on an X desktop: a
text entry `note`, a password entry `secret`, a button `done`, `term`, a
text view with the terminal role standing in for a terminal, and `slow`, an
entry whose text hangs for 2 s when accessibility reads it. Commands on
standard input, one a line: `focus NAME`, `set NAME TEXT`, `copy TEXT`,
`copylong N` (N letters x), `copyimage` (a 3x2 picture), `targets` (of the
clipboard), `watch` (read every text copied, as a clipboard manager does),
`quit`. It says on standard output `ready PID`, `focused NAME`,
`changed NAME TEXT`, `activated NAME` (Return in an entry), `key NAME KEY`
(a key pressed in `term`), `copied`, `watched TEXT`, `targets T1 T2...` and
`joined`.

Started with NO_AT_BRIDGE=1 and JOIN_WHEN_SWITCHED_ON=SECONDS it stays off
the accessibility bus until desktop accessibility is switched on, and joins
that many seconds later, as Firefox does."""
import ctypes
import os
import sys
import time

import gi

gi.require_version("Atk", "1.0")
gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Atk, Gdk, GdkPixbuf, Gio, GLib, Gtk  # noqa: E402


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


# Atk.Text named again: the class gets a text table of its own instead of
# changing every entry's.
class SlowAccessible(Gtk.EntryAccessible, Atk.Text):
    """An entry's accessible that hangs while its text is read, as an
    application that stopped answering would."""

    def do_get_text(self, start, end):
        time.sleep(2)
        text = self.get_widget().get_text()
        return text[start:] if end < 0 else text[start:end]


class SlowEntry(Gtk.Entry):
    def do_get_accessible(self):
        if not hasattr(self, "slow"):
            self.slow = SlowAccessible()
            self.slow.set_widget(self)
            self.slow.set_role(Atk.Role.TEXT)
        return self.slow


window = Gtk.Window(title="Zelto text app")
window.set_default_size(400, 200)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=6)
window.add(box)
note = Gtk.Entry()
secret = Gtk.Entry()
secret.set_visibility(False)
secret.set_input_purpose(Gtk.InputPurpose.PASSWORD)
slow = SlowEntry()
done = Gtk.Button(label="Done")
term = Gtk.TextView()
term.get_accessible().set_role(Atk.Role.TERMINAL)
term.connect("key-press-event",
             lambda w, e: say("key term %s" % Gdk.keyval_name(e.keyval)) and False)
term.get_buffer().connect(
    "changed", lambda b: say("changed term %s" % b.get_text(b.get_start_iter(), b.get_end_iter(), False)))
widgets = {"note": note, "secret": secret, "done": done, "term": term, "slow": slow}
for name, widget in widgets.items():
    box.pack_start(widget, False, False, 0)
    if isinstance(widget, Gtk.Entry):
        widget.connect("changed", lambda w, n=name: say("changed %s %s" % (n, w.get_text())))
        widget.connect("activate", lambda w, n=name: say("activated %s" % n))
window.connect("destroy", Gtk.main_quit)
clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)


def command(source, condition):
    line = sys.stdin.readline()
    if not line:
        Gtk.main_quit()
        return False
    parts = line.rstrip("\n").split(" ", 2)
    if parts[0] == "focus" and len(parts) > 1 and parts[1] in widgets:
        window.present()
        widgets[parts[1]].grab_focus()
        GLib.timeout_add(100, lambda: say("focused %s" % parts[1]) and False)
    elif parts[0] == "set" and len(parts) > 1 and parts[1] in widgets:
        widgets[parts[1]].set_text(parts[2] if len(parts) > 2 else "")
    elif parts[0] == "copy":
        clipboard.set_text(line.rstrip("\n")[5:], -1)
        clipboard.store()
        say("copied")
    elif parts[0] == "copylong" and len(parts) > 1:
        clipboard.set_text("x" * int(parts[1]), -1)
        clipboard.store()
        say("copied")
    elif parts[0] == "watch":
        clipboard.connect("owner-change", lambda c, e: c.request_text(
            lambda c, text: say("watched %s" % text) if text is not None else None))
    elif parts[0] == "copyimage":
        picture = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, False, 8, 3, 2)
        picture.fill(0x3366CCFF)
        clipboard.set_image(picture)
        say("copied")
    elif parts[0] == "targets":
        found, atoms = clipboard.wait_for_targets()
        say("targets " + " ".join(a.name() for a in (atoms or [])))
    elif parts[0] == "quit":
        Gtk.main_quit()
        return False
    return True


def join_when_switched_on(delay):
    status = Gio.DBusProxy.new_for_bus_sync(Gio.BusType.SESSION, Gio.DBusProxyFlags.NONE, None,
                                            "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Status", None)
    joining = []

    def join():
        os.environ.pop("NO_AT_BRIDGE", None)
        ctypes.CDLL(None).unsetenv(b"NO_AT_BRIDGE")
        ctypes.CDLL("libatk-bridge-2.0.so.0").atk_bridge_adaptor_init(None, None)
        say("joined")
        return False

    def changed(proxy, properties, invalidated):
        if properties.unpack().get("IsEnabled") and not joining:
            joining.append(True)
            GLib.timeout_add(int(delay * 1000), join)

    status.connect("g-properties-changed", changed)
    return status


if "JOIN_WHEN_SWITCHED_ON" in os.environ:
    status = join_when_switched_on(float(os.environ["JOIN_WHEN_SWITCHED_ON"]))

GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
window.show_all()
window.present()
GLib.timeout_add(200, lambda: say("ready %d" % os.getpid()) and False)
Gtk.main()
