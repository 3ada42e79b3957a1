#!/usr/bin/python3
# The test's hands and eyes on its KDE Plasma desktop (KdeSession.h):
#
#   move X Y       the pointer to X,Y (logical pixels of the screen)
#   click X Y      the pointer to X,Y, then the left button pressed and released
#   key CODE       a Linux key code pressed and released (1 is Escape)
#   shot FILE      the whole screen as a PPM picture (KWin's ScreenShot2)
#   answer SECS    waits up to SECS for a dialog of the desktop's portal,
#                  picks the screen to share and presses its accept button;
#                  prints "answered TITLE", or "none" when no dialog came
#
#   hold           keeps a fake input device of the test's plugged in until
#                  it is ended; prints "ready" once KWin has it
#
# Moves, clicks and keys joined by "+" are done in one go, one right after
# the other, as a quick hand does them ("click 10 10 + move 50 700 + click 52 700").
#
# Input goes through KWin's fake input protocol, spoken over the Wayland
# socket by hand (no Wayland library for Python is needed); the dialog is
# read through the accessibility bus. KWin lets a client use its fake input
# and screenshots only when it trusts the client: the test's compositor is
# started with its permission checks off (KWIN_*_NO_PERMISSION_CHECKS).
import os
import socket
import struct
import sys
import time


def fixed(v):
    return int(round(v * 256)) & 0xFFFFFFFF


def wl_string(s):
    b = s.encode() + b'\0'
    return struct.pack('<I', len(b)) + b + b'\0' * ((4 - len(b) % 4) % 4)


class Wayland:
    def __init__(self):
        name = os.environ.get('WAYLAND_DISPLAY', 'wayland-0')
        path = name if name.startswith('/') else os.path.join(os.environ['XDG_RUNTIME_DIR'], name)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.last_id = 1
        self.buf = b''

    def new_id(self):
        self.last_id += 1
        return self.last_id

    def send(self, obj, opcode, payload=b''):
        self.sock.sendall(struct.pack('<II', obj, (8 + len(payload)) << 16 | opcode) + payload)

    def events(self):
        while True:
            while len(self.buf) >= 8:
                obj, word = struct.unpack_from('<II', self.buf)
                size = word >> 16
                if len(self.buf) < size:
                    break
                body, self.buf = self.buf[8:size], self.buf[size:]
                yield obj, word & 0xFFFF, body
            chunk = self.sock.recv(65536)
            if not chunk:
                raise SystemExit('the compositor closed the connection')
            self.buf += chunk

    # Until the compositor has handled every request so far; the globals
    # announced on `registry` meanwhile.
    def roundtrip(self, registry=None):
        done = self.new_id()
        self.send(1, 0, struct.pack('<I', done))  # wl_display.sync
        found = {}
        for obj, op, body in self.events():
            if obj == 1 and op == 0:  # wl_display.error
                oid, code = struct.unpack_from('<II', body)
                raise SystemExit('protocol error %d on object %d' % (code, oid))
            if registry and obj == registry and op == 0:  # wl_registry.global
                name, n = struct.unpack_from('<II', body)
                iface = body[8:8 + n - 1].decode()
                version, = struct.unpack_from('<I', body, 8 + n + (4 - n % 4) % 4)
                found[iface] = (name, version)
            if obj == done and op == 0:
                return found


class FakeInput:
    IFACE = 'org_kde_kwin_fake_input'

    def __init__(self):
        self.wl = Wayland()
        registry = self.wl.new_id()
        self.wl.send(1, 1, struct.pack('<I', registry))  # wl_display.get_registry
        found = self.wl.roundtrip(registry)
        if self.IFACE not in found:
            raise SystemExit('the compositor offers no ' + self.IFACE)
        name, version = found[self.IFACE]
        if version < 4:
            raise SystemExit('%s version %d has no absolute pointer or keys' % (self.IFACE, version))
        self.obj = self.wl.new_id()
        self.wl.send(registry, 0, struct.pack('<I', name) + wl_string(self.IFACE) + struct.pack('<II', 4, self.obj))
        self.wl.send(self.obj, 0, wl_string('Vorla test') + wl_string('plays the person at the machine'))

    def move(self, x, y):
        self.wl.send(self.obj, 9, struct.pack('<II', fixed(x), fixed(y)))  # pointer_motion_absolute
        self.wl.roundtrip()

    def click(self, x, y):
        self.move(x, y)
        for state in (1, 0):
            self.wl.send(self.obj, 2, struct.pack('<II', 0x110, state))  # button BTN_LEFT
            self.wl.roundtrip()

    def key(self, code):
        for state in (1, 0):
            self.wl.send(self.obj, 10, struct.pack('<II', code, state))  # keyboard_key
        self.wl.roundtrip()


def shot(path):
    import dbus
    bus = dbus.SessionBus()
    kwin = bus.get_object('org.kde.KWin', '/org/kde/KWin/ScreenShot2')
    r, w = os.pipe()
    info = kwin.CaptureWorkspace({'native-resolution': False}, dbus.types.UnixFd(w),
                                 dbus_interface='org.kde.KWin.ScreenShot2', timeout=60)
    os.close(w)
    data = bytearray()
    while True:
        chunk = os.read(r, 1 << 20)
        if not chunk:
            break
        data += chunk
    width, height, stride = int(info['width']), int(info['height']), int(info['stride'])
    out = bytearray(width * height * 3)
    for y in range(height):
        row = data[y * stride:y * stride + width * 4]
        # QImage's ARGB32 in memory order B, G, R, A.
        out[y * width * 3 + 0:(y + 1) * width * 3:3] = row[2::4]
        out[y * width * 3 + 1:(y + 1) * width * 3:3] = row[1::4]
        out[y * width * 3 + 2:(y + 1) * width * 3:3] = row[0::4]
    with open(path, 'wb') as f:
        f.write(b'P6 %d %d 255\n' % (width, height) + bytes(out))


def answer(seconds):
    import gi
    gi.require_version('Atspi', '2.0')
    from gi.repository import Atspi

    def walk(node, depth=0):
        if node is None or depth > 30:
            return
        yield node
        for i in range(node.get_child_count()):
            yield from walk(node.get_child_at_index(i), depth + 1)

    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is None or app.get_name() != 'xdg-desktop-portal-kde':
                continue
            app.clear_cache()
            nodes = list(walk(app))
            frames = [n for n in nodes if n.get_role_name() == 'frame' and n.get_name()]
            buttons = {n.get_name(): n for n in nodes if n.get_role_name() == 'push button'}
            accept = next((buttons[b] for b in ('Share', 'Allow', 'OK') if b in buttons), None)
            if not frames or accept is None:
                continue
            # The screen itself, not the offer to make a new virtual one. The
            # dialog's own coordinates are the screen's: the session places
            # windows undecorated at the top left corner.
            screens = [n for n in nodes if n.get_role_name() == 'list item'
                       and not any(c.get_name() == 'New Virtual Output' for c in walk(n))]
            hands = FakeInput()
            if screens:
                e = Atspi.Component.get_extents(screens[0], Atspi.CoordType.SCREEN)
                hands.click(e.x + e.width / 2, e.y + e.height / 2)
                time.sleep(0.3)
            Atspi.Action.do_action(accept, 0)
            print('answered ' + frames[0].get_name(), flush=True)
            return
        time.sleep(0.25)
    print('none', flush=True)


def main(args):
    if args[0] in ('click', 'move', 'key'):
        hands = FakeInput()
        steps = [[]]
        for a in args:
            if a == '+':
                steps.append([])
            else:
                steps[-1].append(a)
        for step in steps:
            if step[0] == 'click':
                hands.click(float(step[1]), float(step[2]))
            elif step[0] == 'move':
                hands.move(float(step[1]), float(step[2]))
            elif step[0] == 'key':
                hands.key(int(step[1]))
            else:
                raise SystemExit('unknown action ' + step[0])
    elif args[0] == 'hold':
        # Every action's connection brings a fake input device of its own,
        # gone when the action ends. Were it the seat's only pointer, KWin
        # would take the pointer away from every client and give it back
        # with the next action, and a client (plasmashell) that makes its
        # pointer anew may miss the press that comes with it. A person's
        # mouse stays plugged in: this one does too.
        hands = FakeInput()
        print('ready', flush=True)
        while True:
            hands.wl.roundtrip()
            time.sleep(3600)
    elif args[0] == 'shot':
        shot(args[1])
    elif args[0] == 'answer':
        answer(float(args[1]))
    else:
        raise SystemExit('unknown action ' + args[0])


if __name__ == '__main__':
    main(sys.argv[1:])
