#!/usr/bin/python3
# A desktop's accessibility bus in miniature, for the focus tests that need
# an application to behave in one exact way. Run with the address of a
# private bus: it owns org.a11y.Bus there (whose address is that same bus)
# and the registry, and plays applications that each have a connection of
# their own. Commands, one a line on standard input, each answered "ok":
#
#   focus APP PATH ROLE MISSING  APP's accessible PATH (of AT-SPI role ROLE)
#                                takes the focus; its first MISSING GetRole
#                                calls are answered "No such object path", as
#                                a toolkit does before it has registered it
#   activate APP PATH            APP's window PATH is activated
#   deactivate APP PATH          ... deactivated
#   destroy APP PATH             ... destroyed
#   quit APP                     APP leaves the bus
#   calls APP PATH               answers "calls N": the GetRole calls so far
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
address = sys.argv[1]
desk = dbus.bus.BusConnection(address)


class A11yBus(dbus.service.Object):
    @dbus.service.method("org.a11y.Bus", out_signature="s")
    def GetAddress(self):
        return address


class Registry(dbus.service.Object):
    @dbus.service.method("org.a11y.atspi.Registry", in_signature="sass")
    def RegisterEvent(self, event, properties, app):
        pass

    @dbus.service.method("org.a11y.atspi.Registry", in_signature="s")
    def DeregisterEvent(self, event):
        pass


class Root(dbus.service.Object):
    @dbus.service.method("org.a11y.atspi.Accessible", out_signature="a(so)")
    def GetChildren(self):
        return dbus.Array([], signature="(so)")


names = [dbus.service.BusName("org.a11y.Bus", desk), dbus.service.BusName("org.a11y.atspi.Registry", desk)]
objects = [A11yBus(desk, "/org/a11y/bus"), Registry(desk, "/org/a11y/atspi/registry"),
           Root(desk, "/org/a11y/atspi/accessible/root")]


class Accessible(dbus.service.Object):
    def __init__(self, conn, path):
        super().__init__(conn, path)
        self.path = path
        self.role = 0
        self.missing = 0
        self.calls = 0

    def exists(self):
        if self.missing > 0:
            self.missing -= 1
            raise dbus.exceptions.DBusException("No such object path '%s'" % self.path,
                                                name="org.freedesktop.DBus.Error.UnknownObject")

    @dbus.service.method("org.a11y.atspi.Accessible", out_signature="u")
    def GetRole(self):
        self.calls += 1
        self.exists()
        return dbus.UInt32(self.role)

    @dbus.service.method("org.a11y.atspi.Accessible", out_signature="au")
    def GetState(self):
        return dbus.Array([dbus.UInt32(1 << 12), dbus.UInt32(0)], signature="u")

    @dbus.service.method("org.a11y.atspi.Accessible", out_signature="as")
    def GetInterfaces(self):
        return dbus.Array(["org.a11y.atspi.Accessible", "org.a11y.atspi.Text"], signature="s")

    @dbus.service.signal("org.a11y.atspi.Event.Object", signature="siiva{sv}")
    def StateChanged(self, detail, one, two, data, properties):
        pass

    @dbus.service.signal("org.a11y.atspi.Event.Window", signature="siiva{sv}")
    def Activate(self, detail, one, two, data, properties):
        pass

    @dbus.service.signal("org.a11y.atspi.Event.Window", signature="siiva{sv}")
    def Deactivate(self, detail, one, two, data, properties):
        pass

    @dbus.service.signal("org.a11y.atspi.Event.Window", signature="siiva{sv}")
    def Destroy(self, detail, one, two, data, properties):
        pass


apps = {}


def accessible(app, path):
    conn, objs = apps.setdefault(app, (dbus.bus.BusConnection(address), {}))
    if path not in objs:
        objs[path] = Accessible(conn, path)
    return objs[path]


def event(signal, detail="", one=0):
    signal(detail, one, 0, dbus.String("", variant_level=1), dbus.Dictionary({}, signature="sv"))


def on_line(source, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    words = line.split()
    answer = "ok"
    if words[0] == "focus":
        a = accessible(words[1], words[2])
        a.role, a.missing = int(words[3]), int(words[4])
        event(a.StateChanged, "focused", 1)
    elif words[0] in ("activate", "deactivate", "destroy"):
        a = accessible(words[1], words[2])
        event({"activate": a.Activate, "deactivate": a.Deactivate, "destroy": a.Destroy}[words[0]])
    elif words[0] == "quit":
        conn, objs = apps.pop(words[1])
        for o in objs.values():
            o.remove_from_connection()
        conn.close()
    elif words[0] == "calls":
        answer = "calls %d" % accessible(words[1], words[2]).calls
    # What a command sent has reached the bus before its answer, so the
    # next command's messages come after it.
    for conn, objs in apps.values():
        conn.flush()
    print(answer, flush=True)
    return True


loop = GLib.MainLoop()
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_line)
print("ready", flush=True)
loop.run()
