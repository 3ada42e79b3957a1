#!/usr/bin/env bash
# Load and fault run of the remote HTTP server on 127.0.0.1, side by side with
# prometheus-node-exporter's landing page (a mature HTTP server) under the same
# wrk flags. Needs wrk and prometheus-node-exporter (apt).
#
#   bench/http_load.sh [build folder]      (default build/release, else build/dev)
#
# Target: /metrics.json at least node-exporter's requests per second on "/",
# with p99 latency under 5 ms.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/release}
[ -x "$BUILD/bench_http_server" ] || BUILD=build/dev
PORT=${PORT:-18765}
NE_PORT=${NE_PORT:-19100}
DURATION=${DURATION:-10s}
PY=/usr/bin/python3

tmp=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$tmp"; }
trap cleanup EXIT

XDG_CONFIG_HOME=$tmp "$BUILD/bench_http_server" "$PORT" >"$tmp/server.out" 2>&1 &
pids+=($!)
if command -v prometheus-node-exporter >/dev/null; then
  prometheus-node-exporter --web.listen-address="127.0.0.1:$NE_PORT" --collector.disable-defaults >/dev/null 2>&1 &
  pids+=($!)
fi
for _ in $(seq 50); do
  curl -s -o /dev/null "http://127.0.0.1:$PORT/" && break
  sleep 0.1
done

run_wrk() {  # label connections url
  echo "== $1"
  wrk -t2 -c"$2" -d"$DURATION" --latency -H 'Connection: close' "$3" |
    grep -E 'Requests/sec|^ +(50|99)%|Socket errors|Non-2xx|requests in'
}

echo "# wrk -t2 -c16 -d$DURATION --latency -H 'Connection: close'"
run_wrk "vorla /metrics.json, 16 connections" 16 "http://127.0.0.1:$PORT/metrics.json"
if curl -s -o /dev/null "http://127.0.0.1:$NE_PORT/"; then
  run_wrk "node-exporter /, 16 connections" 16 "http://127.0.0.1:$NE_PORT/"
fi
run_wrk "vorla /, 16 connections" 16 "http://127.0.0.1:$PORT/"
# One peer may hold 16 connections: the rest are turned away (socket errors
# in wrk's count), and the server must keep answering.
run_wrk "vorla /metrics.json, 1000 connections" 1000 "http://127.0.0.1:$PORT/metrics.json"

echo "== 100 idle clients, then one request"
"$PY" - "$PORT" <<'PY'
import socket, sys, time
port = int(sys.argv[1])
idle = []
for _ in range(100):
    s = socket.create_connection(("127.0.0.1", port))
    idle.append(s)
t = time.monotonic()
c = socket.create_connection(("127.0.0.1", port))
c.sendall(b"GET /metrics.json HTTP/1.1\r\nHost: x\r\n\r\n")
data = b""
while True:
    chunk = c.recv(65536)
    if not chunk:
        break
    data += chunk
print("answered %s in %.1f ms" % (data.split(b"\r\n", 1)[0].decode(), (time.monotonic() - t) * 1000))
closed = 0
for s in idle:
    s.setblocking(False)
    try:
        if s.recv(1) == b"":
            closed += 1
    except BlockingIOError:
        pass
print("idle clients closed by the per-peer limit so far: %d of 100" % closed)
PY

echo "== garbage request lines"
"$PY" - "$PORT" <<'PY'
import os, socket, sys
port = int(sys.argv[1])
cases = {
    "random bytes": os.urandom(300),
    "no CR LF, 9000 bytes": b"G" * 9000,
    "only CR LF": b"\r\n\r\n",
    "NUL and spaces": b"\x00 \x00 \x00\r\n",
    "bad escapes": b"POST /action?t=%zz&a=%%&=&&== HTTP/1.1\r\n",
    "invalid UTF-8": b"GET /\xff\xfe\xc3 HTTP/1.1\r\n",
    "huge method": b"X" * 8191 + b" /metrics\r\n",
}
for name, payload in cases.items():
    s = socket.create_connection(("127.0.0.1", port))
    try:
        s.sendall(payload)
    except OSError:
        pass
    s.shutdown(socket.SHUT_WR)
    data = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    print("%-22s -> %s" % (name, data.split(b"\r\n", 1)[0].decode(errors="replace") or "(closed)"))
    s.close()
PY
echo "== still answering"
curl -s -o /dev/null -w '%{http_code} in %{time_total}s\n' "http://127.0.0.1:$PORT/metrics.json"
