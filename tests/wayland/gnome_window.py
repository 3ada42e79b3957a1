# A window on the test's GNOME desktop that says what reached it: "ready"
# once shown, "press X Y" for each button press on its background, "text T"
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
entry.connect('changed', lambda e: say('text ' + e.get_text()))
window.connect('map-event', lambda *_: GLib.idle_add(lambda: say('ready') or False) and False)
window.fullscreen()
window.show_all()
entry.grab_focus()
Gtk.main()
