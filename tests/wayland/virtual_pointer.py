#!/usr/bin/python3
"""A pointer for a wlroots compositor, as a user's mouse: it joins the seat
through the virtual pointer protocol (zwlr_virtual_pointer_manager_v1) and
moves and clicks at the lines it reads on its standard input:

    move X Y W H   the pointer to (X, Y) of a layout W x H logical pixels
    click          a press and a release of the left button
    press/release  the left button alone

It answers each line with "ok" once the compositor has handled it (a
wl_display.sync round trip) and "ready" once the seat has the pointer. The
wire protocol is spoken directly: it is small, and no binding is installed.
"""

import os
import socket
import struct
import sys
import time

BTN_LEFT = 0x110


class Wayland:
    def __init__(self):
        path = os.environ["WAYLAND_DISPLAY"]
        if not path.startswith("/"):
            path = os.path.join(os.environ["XDG_RUNTIME_DIR"], path)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.next_id = 2
        self.buf = b""
        self.globals = {}  # interface -> (name, version)
        self.done = set()

    def new_id(self):
        i = self.next_id
        self.next_id += 1
        return i

    def send(self, obj, opcode, payload=b""):
        self.sock.sendall(struct.pack("=II", obj, ((8 + len(payload)) << 16) | opcode) + payload)

    @staticmethod
    def string(s):
        data = s.encode() + b"\0"
        return struct.pack("=I", len(data)) + data + b"\0" * ((4 - len(data) % 4) % 4)

    def read_events(self, registry):
        while True:
            while len(self.buf) >= 8:
                obj, word = struct.unpack_from("=II", self.buf)
                size, opcode = word >> 16, word & 0xFFFF
                if len(self.buf) < size:
                    break
                body, self.buf = self.buf[8:size], self.buf[size:]
                if obj == 1 and opcode == 0:  # wl_display.error
                    oid, code = struct.unpack_from("=II", body)
                    sys.exit(f"wayland error on object {oid}: code {code}")
                if obj == registry and opcode == 0:  # wl_registry.global
                    name, length = struct.unpack_from("=II", body)
                    iface = body[8:8 + length - 1].decode()
                    (version,) = struct.unpack_from("=I", body, 8 + length + (4 - length % 4) % 4)
                    self.globals[iface] = (name, version)
                elif opcode == 0 and obj not in (1, registry):  # wl_callback.done
                    self.done.add(obj)
            return

    def roundtrip(self, registry):
        cb = self.new_id()
        self.send(1, 0, struct.pack("=I", cb))  # wl_display.sync
        while cb not in self.done:
            data = self.sock.recv(65536)
            if not data:
                sys.exit("the compositor closed the connection")
            self.buf += data
            self.read_events(registry)


def main():
    wl = Wayland()
    registry = wl.new_id()
    wl.send(1, 1, struct.pack("=I", registry))  # wl_display.get_registry
    wl.roundtrip(registry)
    iface = "zwlr_virtual_pointer_manager_v1"
    if iface not in wl.globals:
        sys.exit("the compositor has no virtual pointer manager")
    name, _ = wl.globals[iface]
    manager = wl.new_id()
    wl.send(registry, 0, struct.pack("=I", name) + wl.string(iface) + struct.pack("=II", 1, manager))
    pointer = wl.new_id()
    wl.send(manager, 0, struct.pack("=II", 0, pointer))  # create_virtual_pointer(seat: the default)
    wl.roundtrip(registry)
    print("ready", flush=True)

    def now():
        return int(time.monotonic() * 1000) & 0xFFFFFFFF

    def button(state):
        wl.send(pointer, 2, struct.pack("=III", now(), BTN_LEFT, state))
        wl.send(pointer, 4)  # frame

    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "move":
            x, y, w, h = (int(v) for v in words[1:5])
            wl.send(pointer, 1, struct.pack("=IIIII", now(), x, y, w, h))  # motion_absolute
            wl.send(pointer, 4)
        elif words[0] in ("press", "click"):
            button(1)
            if words[0] == "click":
                wl.roundtrip(registry)
                button(0)
        elif words[0] == "release":
            button(0)
        wl.roundtrip(registry)
        print("ok", flush=True)


if __name__ == "__main__":
    main()
