#!/usr/bin/python3
# A small GTK window with an entry and a button for the accessibility tests.
# Each line on standard input names the widget to focus ("entry" or
# "button"); "ok" answers once the window is active with that widget
# focused. "ready" is printed when the window is shown.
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
    target = entry if line.strip() == "entry" else button
    target.grab_focus()

    # Answered once the X server's focus has reached the window: the widget
    # then holds the focus as the desktop sees it. Without a window manager
    # the window takes the X focus itself, asking again until it has it (a
    # request made before the window is viewable is refused).
    def when_focused():
        if not window.is_active():
            window.present()
            window.get_window().focus(Gdk.CURRENT_TIME)
            return True
        if not target.has_focus():
            target.grab_focus()
            return True
        print("ok", flush=True)
        return False

    GLib.timeout_add(20, when_focused)
    return True


GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_line)
print("ready", flush=True)
Gtk.main()
