#!/usr/bin/python3
# A real client that writes down the text typed into it, for the keystroke
# tests: "gtk OUT" shows a GTK window with an entry; "tty OUT" runs inside a
# terminal (xterm -e) and reads its input raw. Either writes what it got to
# OUT (UTF-8, the whole text each time) and, once it can take keys, the X
# window to focus to OUT.ready.
import os
import sys


def write(path, data):
    with open(path + ".part", "wb") as f:
        f.write(data)
    os.replace(path + ".part", path)


def tty(out):
    import termios
    import tty as ttymod

    fd = sys.stdin.fileno()
    ttymod.setraw(fd)
    attrs = termios.tcgetattr(fd)
    attrs[3] &= ~termios.ECHO
    termios.tcsetattr(fd, termios.TCSANOW, attrs)
    got = b""
    write(out, got)
    write(out + ".ready", os.environ.get("WINDOWID", "0").encode())
    while True:
        chunk = os.read(fd, 4096)
        if not chunk:
            return
        got += chunk
        write(out, got)


def gtk(out):
    import gi

    gi.require_version("Gtk", "3.0")
    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk, GLib, Gtk  # noqa: E402  (after the versions)

    window = Gtk.Window(title="typed text")
    entry = Gtk.Entry()
    window.add(entry)
    window.connect("destroy", Gtk.main_quit)
    # Return ends a line (the entry's activate signal): the line is kept and
    # the entry starts empty again.
    lines = []
    entry.connect("changed", lambda e: write(out, ("".join(lines) + e.get_text()).encode()))

    def on_activate(e):
        lines.append(e.get_text() + "\n")
        e.set_text("")

    entry.connect("activate", on_activate)
    window.show_all()
    write(out, b"")

    def when_focused():
        # Without a window manager the window takes the X focus itself.
        if not window.is_active():
            window.present()
            window.get_window().focus(Gdk.CURRENT_TIME)
            return True
        entry.grab_focus()
        write(out + ".ready", str(window.get_window().get_xid()).encode())
        return False

    GLib.timeout_add(50, when_focused)
    Gtk.main()


if __name__ == "__main__":
    {"tty": tty, "gtk": gtk}[sys.argv[1]](sys.argv[2])
