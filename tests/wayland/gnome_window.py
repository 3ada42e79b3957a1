# A window on the test's GNOME desktop that says what reached it: "ready"
# once shown, "press X Y" for each button press on its background, "key
# down|up NAME" for each key event the window gets (before its entry),
# "focus in|out" as the window gains or loses the keyboard, "text T"
# whenever its entry's text changes. It covers the monitor, so a click
# anywhere lands on it.
import sys

import gi

gi.require_version('Gdk', '3.0')
gi.require_version('Gtk', '3.0')
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def say(line):
    sys.stdout.write(line + '\n')
    sys.stdout.flush()


window = Gtk.Window(title='vorla-test-window')
window.add_events(Gdk.EventMask.BUTTON_PRESS_MASK)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
entry = Gtk.Entry()
box.pack_start(entry, False, False, 0)
window.add(box)
window.connect('destroy', Gtk.main_quit)
window.connect('button-press-event', lambda w, e: say('press %d %d' % (e.x, e.y)) or False)
def key(kind, e):
    # With the shell's time of the event and this program's monotonic time,
    # in milliseconds, to set beside the sender's log.
    name = Gdk.keyval_name(e.keyval) or hex(e.keyval)
    say('key %s %s at %d, read at %d' % (kind, name, e.time, GLib.get_monotonic_time() // 1000))
    return False


window.connect('key-press-event', lambda w, e: key('down', e))
window.connect('key-release-event', lambda w, e: key('up', e))
window.connect('focus-in-event', lambda *_: say('focus in') or False)
window.connect('focus-out-event', lambda *_: say('focus out') or False)
entry.connect('changed', lambda e: say('text ' + e.get_text()))
window.connect('map-event', lambda *_: GLib.idle_add(lambda: say('ready') or False) and False)
window.fullscreen()
window.show_all()
entry.grab_focus()
Gtk.main()
