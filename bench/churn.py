#!/usr/bin/python3
"""Short-lived TCP connections at a steady rate, the way a test suite hits a
local development server: RATE connections a second from one client to
one server, each kept open for HOLD milliseconds with a small request
and answer, until killed.

    bench/churn.py [--rate 100] [--hold 5] [--server ADDR] [--client ADDR] [--reset] [--clients 4]

The server listens on SERVER (default 127.0.0.1) on a port of its own; the
client binds its end to CLIENT (default: the system's choice). A normal close
leaves the client's end in TIME-WAIT; --reset closes with a reset instead. Both
run in this process (one process, so that killing it ends both), in its network
namespace (bench/compare.sh -n runs it inside one of its own
for a pair of addresses that are not loopback).
"""

import argparse
import socket
import threading
import time


def serve(listener):
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=answer, args=(conn,), daemon=True).start()


def answer(conn):
    with conn:
        try:
            if conn.recv(4096):
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
            conn.recv(4096)  # until the client closes
        except OSError:
            pass


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--rate", type=float, default=100)
    p.add_argument("--hold", type=float, default=5, help="milliseconds each connection stays open")
    p.add_argument("--server", default="127.0.0.1")
    p.add_argument("--client", default="")
    p.add_argument("--reset", action="store_true")
    p.add_argument("--clients", type=int, default=4, help="client threads sharing the rate")
    a = p.parse_args()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((a.server, 0))
    listener.listen(128)
    port = listener.getsockname()[1]
    threading.Thread(target=serve, args=(listener,), daemon=True).start()

    # Several clients share the rate: one alone falls behind on a loaded
    # machine, where every 5 ms sleep lasts longer.
    clients = [threading.Thread(target=client, args=(a, port, a.rate / a.clients), daemon=True)
               for _ in range(a.clients)]
    for c in clients:
        c.start()
    for c in clients:
        c.join()


def client(a, port, rate):
    period = 1.0 / rate
    due = time.monotonic()
    while True:
        c = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if a.reset:
            c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        try:
            if a.client:
                c.bind((a.client, 0))
            c.connect((a.server, port))
            c.sendall(b"GET / HTTP/1.1\r\nHost: dev\r\n\r\n")
            c.recv(4096)
            time.sleep(a.hold / 1000.0)
        except OSError:
            pass
        finally:
            c.close()
        due += period
        delay = due - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        else:
            due = time.monotonic()


if __name__ == "__main__":
    main()
