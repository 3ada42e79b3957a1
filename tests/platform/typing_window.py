#!/usr/bin/python3
# A small GTK window with an entry and a button for the accessibility tests.
# Each line on standard input names the widget to focus ("entry" or
# "button"); "ok" answers once the focus was asked for. "ready" is printed
# when the window is shown.
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402  (after the versions)

window = Gtk.Window(title="typing")
box = Gtk.Box(spacing=6)
entry = Gtk.Entry()
button = Gtk.Button(label="OK")
box.add(entry)
box.add(button)
window.add(box)
window.show_all()


def on_line(source, condition):
    line = sys.stdin.readline()
    if not line:
        Gtk.main_quit()
        return False
    # Without a window manager the window takes the X focus itself.
    window.present()
    window.get_window().focus(Gdk.CURRENT_TIME)
    (entry if line.strip() == "entry" else button).grab_focus()
    print("ok", flush=True)
    return True


GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_line)
print("ready", flush=True)
Gtk.main()
