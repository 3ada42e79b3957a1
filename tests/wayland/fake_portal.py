#!/usr/bin/python3
"""A stand-in for xdg-desktop-portal on a test's private session bus.

It speaks the portal's Request/Response protocol as the real one does: a
method returns a Request object path at once (the one the caller can compute
from its unique name and handle_token) and the outcome follows as that
Request's Response signal. It offers RemoteDesktop and ScreenCast sessions
(one session can be both), Start with restore tokens, OpenPipeWireRemote
connected to a PipeWire daemon the test started, and Inhibit. Every call is
recorded with its arguments for the test to read.

Usage: fake_portal.py BUS_ADDRESS [CONFIG_JSON]
The test drives it through org.vorla.test.FakePortal at /org/vorla/test.
Prints "ready" once the portal's name is owned.
"""

import json
import socket
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = 'org.freedesktop.portal.Desktop'
PATH = '/org/freedesktop/portal/desktop'
RD = 'org.freedesktop.portal.RemoteDesktop'
SC = 'org.freedesktop.portal.ScreenCast'
INHIBIT = 'org.freedesktop.portal.Inhibit'
REQUEST = 'org.freedesktop.portal.Request'
SESSION = 'org.freedesktop.portal.Session'
CONTROL = 'org.vorla.test.FakePortal'

config = {
    'remote_desktop': True,     # offer the RemoteDesktop interface
    'screencast': True,
    'inhibit': True,
    'device_types': 3,          # keyboard | pointer
    'cursor_modes': 7,          # hidden | embedded | metadata
    'source_types': 3,          # monitor | window
    'rd_version': 2,
    'sc_version': 4,
    'responses': {},            # method name -> response code (default 0)
    'respond_early': False,     # send Response before the method's reply
    'delays': {},               # method name -> ms until its Response (default 5)
    'close_first': [],          # methods whose refusal closes the session before the Response, as GNOME's does
    'streams': [],              # [{"node": n, "size": [w, h], "position": [x, y]}]
    'pipewire_socket': '',
    # Non-empty: GNOME's own remote desktop (org.gnome.Mutter.RemoteDesktop and
    # .ScreenCast) is on the bus too, and its CreateSession fails with this
    # error, as a stalled shell's does (org.freedesktop.DBus.Error.NoReply).
    'mutter_error': '',
}
calls = []
dialogs = 0
restore_tokens = {}  # per interface, as portals keep them
token_counter = 0
sessions = {}
inhibitions = []          # the Requests of inhibitions granted


class Failure(dbus.DBusException):
    def __init__(self, name, message):
        super().__init__(message, name=name)


def plain(value):
    """D-Bus values as JSON."""
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (dbus.Array, dbus.Struct, list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath, dbus.Signature)):
        return str(value)
    if isinstance(value, dbus.Double):
        return float(value)
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32, dbus.UInt64)):
        return int(value)
    return value


def record(method, *args, error=None):
    entry = {'method': method, 'args': [plain(a) for a in args]}
    if error:
        entry['error'] = error
    calls.append(entry)


def sender_part(sender):
    return sender[1:].replace('.', '_')


def require(interface):
    offered = {RD: config['remote_desktop'], SC: config['screencast'], INHIBIT: config['inhibit']}
    if not offered[interface]:
        raise Failure('org.freedesktop.DBus.Error.UnknownMethod', 'No such interface "%s"' % interface)


class Request(dbus.service.Object):
    def __init__(self, bus, path, keep=False):
        super().__init__(bus, path)
        self.path = path
        self.keep = keep
        self.open = True

    @dbus.service.signal(REQUEST, signature='ua{sv}')
    def Response(self, code, results):
        pass

    @dbus.service.method(REQUEST, in_signature='', out_signature='')
    def Close(self):
        record('Request.Close', self.path)
        self.finish()

    def answer(self, code, results, session=None):
        if not self.open:
            return False
        if session is not None and code != 0 and session.open:
            session.Closed(dbus.Dictionary({}, signature='sv'))
            session.finish()
        self.Response(dbus.UInt32(code), dbus.Dictionary(results, signature='sv'))
        if not self.keep or code != 0:
            self.finish()
        return False

    def finish(self):
        if self.open:
            self.open = False
            self.remove_from_connection()


class Session(dbus.service.Object):
    def __init__(self, bus, path, owner, remote_desktop):
        super().__init__(bus, path)
        self.path = path
        self.owner = owner
        self.remote_desktop = remote_desktop
        self.devices = 0
        self.sources = None
        self.persist_mode = 0
        self.restore_token = ''
        self.started = False
        self.open = True

    @dbus.service.signal(SESSION, signature='a{sv}')
    def Closed(self, details):
        pass

    @dbus.service.method(SESSION, in_signature='', out_signature='')
    def Close(self):
        record('Session.Close', self.path)
        self.finish()

    def finish(self):
        if self.open:
            self.open = False
            sessions.pop(self.path, None)
            self.remove_from_connection()


class Portal(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.bus = bus

    # -- the Request/Response protocol
    def request(self, method, sender, options, code, results, keep=False, session=None):
        token = str(options.get('handle_token', 'tok'))
        path = '/org/freedesktop/portal/desktop/request/%s/%s' % (sender_part(sender), token)
        req = Request(self.bus, path, keep)
        closing = session if method in config['close_first'] else None
        if config['respond_early']:
            req.answer(code, results, closing)
        else:
            GLib.timeout_add(config['delays'].get(method, 5), req.answer, code, results, closing)
        return dbus.ObjectPath(path)

    def session_of(self, handle, sender):
        s = sessions.get(str(handle))
        if s is None or s.owner != sender:
            raise Failure('org.freedesktop.portal.Error.NotFound', 'no such session')
        return s

    def create_session(self, interface, options, sender):
        token = str(options.get('session_handle_token', 'session'))
        path = '/org/freedesktop/portal/desktop/session/%s/%s' % (sender_part(sender), token)
        sessions[path] = Session(self.bus, path, sender, interface == RD)
        code = config['responses'].get('CreateSession', 0)
        return self.request('CreateSession', sender, options, code, {'session_handle': dbus.String(path)})

    # -- properties
    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        values = {}
        if interface == RD and config['remote_desktop']:
            values = {'AvailableDeviceTypes': dbus.UInt32(config['device_types']),
                      'version': dbus.UInt32(config['rd_version'])}
        elif interface == SC and config['screencast']:
            values = {'AvailableSourceTypes': dbus.UInt32(config['source_types']),
                      'AvailableCursorModes': dbus.UInt32(config['cursor_modes']),
                      'version': dbus.UInt32(config['sc_version'])}
        elif interface == INHIBIT and config['inhibit']:
            values = {'version': dbus.UInt32(3)}
        else:
            raise Failure('org.freedesktop.DBus.Error.InvalidArgs', 'No such interface "%s"' % interface)
        if name not in values:
            raise Failure('org.freedesktop.DBus.Error.InvalidArgs', 'No such property "%s"' % name)
        return values[name]

    # -- RemoteDesktop
    @dbus.service.method(RD, in_signature='a{sv}', out_signature='o', sender_keyword='sender')
    def CreateSession(self, options, sender=None):
        require(RD)
        record('RemoteDesktop.CreateSession', options)
        return self.create_session(RD, options, sender)

    @dbus.service.method(RD, in_signature='oa{sv}', out_signature='o', sender_keyword='sender')
    def SelectDevices(self, handle, options, sender=None):
        require(RD)
        record('RemoteDesktop.SelectDevices', handle, options)
        s = self.session_of(handle, sender)
        s.devices = int(options.get('types', config['device_types'])) & config['device_types']
        s.persist_mode = int(options.get('persist_mode', 0))
        s.restore_token = str(options.get('restore_token', ''))
        return self.request('SelectDevices', sender, options, config['responses'].get('SelectDevices', 0), {},
                            session=s)

    def start(self, interface, handle, parent, options, sender):
        s = self.session_of(handle, sender)
        if s.remote_desktop != (interface == RD):
            raise Failure('org.freedesktop.portal.Error.InvalidArgument', 'wrong session type')
        if s.sources is None:
            raise Failure('org.freedesktop.portal.Error.Failed', 'no sources selected')
        global dialogs, token_counter
        tokens = restore_tokens.setdefault(interface, set())
        restored = s.restore_token and s.restore_token in tokens
        if restored:
            tokens.discard(s.restore_token)  # a token serves once
        else:
            dialogs += 1
        code = config['responses'].get('Start', 0)
        results = {}
        if code == 0:
            s.started = True
            streams = []
            for st in config['streams']:
                props = {'source_type': dbus.UInt32(1)}
                if 'size' in st:
                    props['size'] = dbus.Struct((dbus.Int32(st['size'][0]), dbus.Int32(st['size'][1])),
                                                signature='ii')
                if 'position' in st:
                    props['position'] = dbus.Struct((dbus.Int32(st['position'][0]), dbus.Int32(st['position'][1])),
                                                    signature='ii')
                streams.append(dbus.Struct((dbus.UInt32(st['node']), dbus.Dictionary(props, signature='sv')),
                                           signature='ua{sv}'))
            results['streams'] = dbus.Array(streams, signature='(ua{sv})')
            if s.remote_desktop:
                results['devices'] = dbus.UInt32(s.devices)
            if s.persist_mode:
                token_counter += 1
                token = 'restore-%d' % token_counter
                tokens.add(token)
                results['restore_token'] = dbus.String(token)
        return self.request('Start', sender, options, code, results, session=s)

    @dbus.service.method(RD, in_signature='osa{sv}', out_signature='o', sender_keyword='sender')
    def Start(self, handle, parent, options, sender=None):
        require(RD)
        record('RemoteDesktop.Start', handle, parent, options)
        return self.start(RD, handle, parent, options, sender)

    def notify(self, name, handle, sender, args, device):
        require(RD)
        s = sessions.get(str(handle))
        error = None
        if s is None or s.owner != sender:
            error = 'no such session'
        elif not s.started:
            error = 'session not started'
        elif not (s.devices & device):
            error = 'device not granted'
        record('RemoteDesktop.' + name, handle, *args, error=error)
        if error:
            raise Failure('org.freedesktop.portal.Error.Failed', error)

    @dbus.service.method(RD, in_signature='oa{sv}udd', out_signature='', sender_keyword='sender')
    def NotifyPointerMotionAbsolute(self, handle, options, stream, x, y, sender=None):
        self.notify('NotifyPointerMotionAbsolute', handle, sender, [options, stream, x, y], 2)

    @dbus.service.method(RD, in_signature='oa{sv}dd', out_signature='', sender_keyword='sender')
    def NotifyPointerMotion(self, handle, options, dx, dy, sender=None):
        self.notify('NotifyPointerMotion', handle, sender, [options, dx, dy], 2)

    @dbus.service.method(RD, in_signature='oa{sv}iu', out_signature='', sender_keyword='sender')
    def NotifyPointerButton(self, handle, options, button, state, sender=None):
        self.notify('NotifyPointerButton', handle, sender, [options, button, state], 2)

    @dbus.service.method(RD, in_signature='oa{sv}dd', out_signature='', sender_keyword='sender')
    def NotifyPointerAxis(self, handle, options, dx, dy, sender=None):
        self.notify('NotifyPointerAxis', handle, sender, [options, dx, dy], 2)

    @dbus.service.method(RD, in_signature='oa{sv}ui', out_signature='', sender_keyword='sender')
    def NotifyPointerAxisDiscrete(self, handle, options, axis, steps, sender=None):
        self.notify('NotifyPointerAxisDiscrete', handle, sender, [options, axis, steps], 2)

    @dbus.service.method(RD, in_signature='oa{sv}iu', out_signature='', sender_keyword='sender')
    def NotifyKeyboardKeysym(self, handle, options, keysym, state, sender=None):
        self.notify('NotifyKeyboardKeysym', handle, sender, [options, keysym, state], 1)

    @dbus.service.method(RD, in_signature='oa{sv}iu', out_signature='', sender_keyword='sender')
    def NotifyKeyboardKeycode(self, handle, options, keycode, state, sender=None):
        self.notify('NotifyKeyboardKeycode', handle, sender, [options, keycode, state], 1)

    # -- ScreenCast
    @dbus.service.method(SC, in_signature='oa{sv}', out_signature='o', sender_keyword='sender')
    def SelectSources(self, handle, options, sender=None):
        require(SC)
        record('ScreenCast.SelectSources', handle, options)
        s = self.session_of(handle, sender)
        if s.remote_desktop and ('persist_mode' in options or 'restore_token' in options):
            # As the real portal: a remote-desktop session persists through SelectDevices.
            raise Failure('org.freedesktop.DBus.Error.InvalidArgs', 'Remote desktop sessions cannot persist')
        s.sources = int(options.get('types', 1))
        if not s.remote_desktop:
            s.persist_mode = int(options.get('persist_mode', 0))
            s.restore_token = str(options.get('restore_token', ''))
        return self.request('SelectSources', sender, options, config['responses'].get('SelectSources', 0), {},
                            session=s)

    @dbus.service.method(SC, in_signature='oa{sv}', out_signature='h', sender_keyword='sender')
    def OpenPipeWireRemote(self, handle, options, sender=None):
        require(SC)
        record('ScreenCast.OpenPipeWireRemote', handle, options)
        s = self.session_of(handle, sender)
        if not s.started:
            raise Failure('org.freedesktop.portal.Error.Failed', 'session not started')
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.connect(config['pipewire_socket'])
        fd = dbus.types.UnixFd(sock.fileno())  # a duplicate
        sock.close()
        return fd

    # -- Inhibit
    @dbus.service.method(INHIBIT, in_signature='sua{sv}', out_signature='o', sender_keyword='sender')
    def Inhibit(self, window, flags, options, sender=None):
        require(INHIBIT)
        record('Inhibit.Inhibit', window, flags, options)
        code = config['responses'].get('Inhibit', 0)
        token = str(options.get('handle_token', 'tok'))
        path = '/org/freedesktop/portal/desktop/request/%s/%s' % (sender_part(sender), token)
        req = Request(self.bus, path, keep=True)
        # The portal answers an inhibition only when it fails.
        if code != 0:
            GLib.timeout_add(5, req.answer, code, {})
        else:
            inhibitions.append(req)
        return dbus.ObjectPath(path)


class ScreenCastPortal(Portal):
    """CreateSession and Start of the ScreenCast interface. dbus-python finds
    a method by its name and interface along the class hierarchy, so the
    same names of RemoteDesktop live in the base class."""

    @dbus.service.method(SC, in_signature='a{sv}', out_signature='o', sender_keyword='sender')
    def CreateSession(self, options, sender=None):
        require(SC)
        record('ScreenCast.CreateSession', options)
        return self.create_session(SC, options, sender)

    @dbus.service.method(SC, in_signature='osa{sv}', out_signature='o', sender_keyword='sender')
    def Start(self, handle, parent, options, sender=None):
        require(SC)
        record('ScreenCast.Start', handle, parent, options)
        return self.start(SC, handle, parent, options, sender)


class Control(dbus.service.Object):
    @dbus.service.method(CONTROL, in_signature='s', out_signature='')
    def Configure(self, text):
        config.update(json.loads(text))

    @dbus.service.method(CONTROL, in_signature='', out_signature='s')
    def Calls(self):
        return json.dumps(calls)

    @dbus.service.method(CONTROL, in_signature='', out_signature='')
    def Reset(self):
        calls.clear()

    @dbus.service.method(CONTROL, in_signature='', out_signature='u')
    def Dialogs(self):
        return dbus.UInt32(dialogs)

    @dbus.service.method(CONTROL, in_signature='u', out_signature='u')
    def EndInhibitions(self, code):
        """The desktop ends every inhibition it still holds."""
        ending = [r for r in inhibitions if r.open]
        inhibitions.clear()
        for r in ending:
            r.answer(code, {})
        return dbus.UInt32(len(ending))

    @dbus.service.method(CONTROL, in_signature='', out_signature='u')
    def CloseSessions(self):
        """The desktop ends every session (its user stopped sharing)."""
        closing = list(sessions.values())
        for s in closing:
            s.Closed(dbus.Dictionary({}, signature='sv'))
            s.finish()
        return dbus.UInt32(len(closing))


class StalledMutter(dbus.service.Object):
    """GNOME's own remote desktop, of a shell that cannot start a session."""

    @dbus.service.method('org.gnome.Mutter.RemoteDesktop', in_signature='', out_signature='o')
    def CreateSession(self):
        record('Mutter.CreateSession', error=config['mutter_error'])
        raise Failure(config['mutter_error'], 'the shell did not answer')


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(sys.argv[1])
    if len(sys.argv) > 2:
        config.update(json.loads(sys.argv[2]))
    ScreenCastPortal(bus)
    Control(bus, '/org/vorla/test')
    # Owned after the objects exist, so a caller that sees the name can call them.
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    mutter = []
    if config['mutter_error']:
        StalledMutter(bus, '/org/gnome/Mutter/RemoteDesktop')
        mutter = [dbus.service.BusName(n, bus, do_not_queue=True)
                  for n in ('org.gnome.Mutter.RemoteDesktop', 'org.gnome.Mutter.ScreenCast')]
    print('ready', flush=True)
    loop = GLib.MainLoop()
    bus.add_signal_receiver(loop.quit, signal_name='Disconnected', dbus_interface='org.freedesktop.DBus.Local')
    loop.run()
    del name, mutter


if __name__ == '__main__':
    main()
