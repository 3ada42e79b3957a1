"""What the phone page's browser tests run: an Xvfb of their own, a real
Vorla on it in a home of its own, a logging proxy in front of Vorla's two
ports, and headless Chromium driven over the DevTools protocol in a
phone-sized window with touch. Everything listens and connects on loopback."""
import base64
import json
import os
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time
import urllib.request

import websocket  # python3-websocket

CODE = 'Ph0ne-page_test-code-0123456789a'
assert len(CODE) == 32


def wait_until(check, timeout=20.0, step=0.05, what='condition'):
    end = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError('timed out waiting for ' + what)
        time.sleep(step)


def free_port_pair():
    """A port P with P+1 also free (the HTTP port and the screen port)."""
    for _ in range(200):
        s = socket.socket()
        s.bind(('127.0.0.1', 0))
        port = s.getsockname()[1]
        t = socket.socket()
        try:
            t.bind(('127.0.0.1', port + 1))
        except OSError:
            s.close()
            continue
        s.close()
        t.close()
        if port + 1 <= 65535:
            return port
    raise RuntimeError('no free port pair')


class Xvfb:
    def __init__(self, size='1280x800x24'):
        r, w = os.pipe()
        self.proc = subprocess.Popen(['Xvfb', '-displayfd', str(w), '-screen', '0', size, '-nolisten', 'tcp'],
                                     pass_fds=[w], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b''
        while not number.endswith(b'\n'):
            chunk = os.read(r, 16)
            if not chunk:
                raise RuntimeError('Xvfb did not start')
            number += chunk
        os.close(r)
        self.display = ':' + number.decode().strip()

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


class WindowManager:
    """Openbox on the display: a window takes the keyboard when it is
    clicked, as on a desktop. Without one, X gives the keyboard to whichever
    window last asked for it (a Qt window does on a click) and a terminal
    clicked afterwards never gets it back."""

    def __init__(self, display, root):
        ready = os.path.join(root, 'openbox-ready')
        env = dict(os.environ, DISPLAY=display, HOME=root, XDG_CONFIG_HOME=os.path.join(root, 'config'))
        # Openbox runs its startup command once it manages the screen.
        self.proc = subprocess.Popen(['openbox', '--startup', 'touch ' + ready], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: os.path.exists(ready) or self.proc.poll() is not None, 30, 0.05, 'openbox to start')
        if self.proc.poll() is not None:
            raise RuntimeError('openbox exited')

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


class SystemBus:
    """A bus of the test's own standing for the system bus, with
    python3-dbusmock's logind on it: keep awake's sleep locks are granted there,
    never by the machine's logind."""

    def __init__(self, root):
        os.makedirs(root, exist_ok=True)
        self.daemon = subprocess.Popen(['dbus-daemon', '--session', '--nofork', '--print-address'],
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.address = self.daemon.stdout.readline().decode().strip()
        if not self.address:
            raise RuntimeError('dbus-daemon did not start')
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.address, DBUS_SESSION_BUS_ADDRESS=self.address)
        self.logind = subprocess.Popen(['/usr/bin/python3', '-m', 'dbusmock', '--template', 'logind'], env=env,
                                       stdout=subprocess.DEVNULL)
        wait_until(lambda: self.logind.poll() is not None or self.has('org.freedesktop.login1'), 30, 0.1,
                   "dbusmock's logind on the test's bus")
        if self.logind.poll() is not None:
            raise RuntimeError("dbusmock's logind ended with %d" % self.logind.returncode)

    def has(self, name):
        out = subprocess.run(['dbus-send', '--bus=' + self.address, '--print-reply', '--dest=org.freedesktop.DBus',
                              '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', 'string:' + name],
                             capture_output=True, text=True)
        return 'boolean true' in out.stdout

    def stop(self):
        for p in (self.logind, self.daemon):
            p.terminate()
            p.wait(10)


class Vorla:
    """The program, as a person starts it, with remote control on."""

    def __init__(self, binary, display, root, port, screen=True, extra_env=None, system_bus=None):
        self.binary, self.display, self.root, self.port = binary, display, root, port
        self.screen = screen
        self.extra_env = extra_env or {}
        self.system_bus = system_bus
        self.proc = None
        for d in ('config/Vorla', 'run', 'tmp', 'data', 'none'):
            os.makedirs(os.path.join(root, d), exist_ok=True)
        os.chmod(os.path.join(root, 'run'), 0o700)
        self.write_settings()

    def write_settings(self):
        settings = {'remoteOn': True, 'remotePort': self.port, 'remoteControl': True, 'remoteScreen': self.screen,
                    'remoteToken': CODE, 'interval': 3600, 'onboardingDone': True}
        with open(os.path.join(self.root, 'config/Vorla/settings.json'), 'w') as f:
            json.dump(settings, f)

    def env(self):
        r = self.root
        env = {k: v for k, v in os.environ.items() if not k.startswith(('WAYLAND', 'QT_QPA', 'DBUS'))}
        env.update(HOME=r, XDG_CONFIG_HOME=r + '/config', XDG_RUNTIME_DIR=r + '/run', TMPDIR=r + '/tmp',
                   XDG_DATA_HOME=r + '/data', XDG_DATA_DIRS=r + '/none', DISPLAY=self.display,
                   QT_QPA_PLATFORM='xcb', XDG_SESSION_TYPE='x11', VORLA_NO_ADVERTISE='1',
                   DBUS_SESSION_BUS_ADDRESS='unix:path=%s/no-bus' % r,
                   DBUS_SYSTEM_BUS_ADDRESS='unix:path=%s/no-bus' % r,
                   VORLA_PROBE_ADDRESS='127.0.0.1', VORLA_RELAY_BASE='ws://127.0.0.1:9/vorla/relay',
                   VORLA_PUSH_BASE='http://127.0.0.1:9', VORLA_RELEASES_API='http://127.0.0.1:9',
                   VORLA_RELEASE_HOSTS='127.0.0.1')
        if self.system_bus:
            env['DBUS_SYSTEM_BUS_ADDRESS'] = self.system_bus
        env.update(self.extra_env)
        return env

    def start(self):
        self.log = open(os.path.join(self.root, 'vorla.log'), 'ab')
        self.proc = subprocess.Popen([self.binary], env=self.env(), stdout=self.log, stderr=self.log)
        wait_until(lambda: self.answers('/metrics.json'), 30, 0.1, 'Vorla to serve')
        wait_until(self.screen_port_open, 30, 0.1, 'the screen port')

    def answers(self, path):
        try:
            with urllib.request.urlopen('http://127.0.0.1:%d%s' % (self.port, path), timeout=2) as r:
                return r.read()
        except OSError:
            return None

    def screen_port_open(self):
        try:
            socket.create_connection(('127.0.0.1', self.port + 1), 1).close()
            return True
        except OSError:
            return False

    def get_json(self, path):
        return json.loads(self.answers(path))

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None


def shut_both(*socks):
    """Ends both directions of each socket; one already gone is no matter."""
    for s in socks:
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


class WireLog:
    """A proxy in front of a port that keeps every byte the browser sends:
    the raw requests and, after a WebSocket upgrade, each frame's payload
    unmasked. It sees what the server sees."""

    def __init__(self, listen_port, target_port):
        self.target = target_port
        self.sent = bytearray()  # browser -> server, as the server reads it
        self.lock = threading.Lock()
        self.server = socket.socket()
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(('127.0.0.1', listen_port))
        self.server.listen(16)
        self.open = True
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while self.open:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            try:
                upstream = socket.create_connection(('127.0.0.1', self.target), 5)
            except OSError:
                client.close()
                continue
            threading.Thread(target=self.up, args=(client, upstream), daemon=True).start()
            threading.Thread(target=self.down, args=(upstream, client), daemon=True).start()

    def record(self, data):
        with self.lock:
            self.sent += data

    def up(self, src, dst):
        buffer = b''
        upgraded = False
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
                if not upgraded:
                    self.record(data)
                    buffer += data
                    end = buffer.find(b'\r\n\r\n')
                    if end >= 0 and b'upgrade: websocket' in buffer[:end].lower():
                        upgraded = True
                        buffer = buffer[end + 4:]
                    elif end >= 0:
                        buffer = b''
                else:
                    buffer += data
                if upgraded:
                    buffer = self.frames(buffer)
        except OSError:
            pass
        finally:
            shut_both(src, dst)

    def frames(self, buffer):
        """Unmasks the complete client frames in `buffer`; returns the rest."""
        while len(buffer) >= 2:
            length = buffer[1] & 0x7f
            at = 2
            if length == 126:
                if len(buffer) < 4:
                    break
                length = struct.unpack('>H', buffer[2:4])[0]
                at = 4
            elif length == 127:
                if len(buffer) < 10:
                    break
                length = struct.unpack('>Q', buffer[2:10])[0]
                at = 10
            masked = buffer[1] & 0x80
            mask = buffer[at:at + 4] if masked else b'\0\0\0\0'
            at += 4 if masked else 0
            if len(buffer) < at + length:
                break
            payload = bytes(b ^ mask[i % 4] for i, b in enumerate(buffer[at:at + length]))
            self.record(payload)
            buffer = buffer[at + length:]
        return buffer

    def down(self, src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        finally:
            shut_both(src, dst)

    def bytes(self):
        with self.lock:
            return bytes(self.sent)

    def close(self):
        self.open = False
        self.server.close()


class Chromium:
    """Headless Chromium with one page, driven over the DevTools protocol."""

    def __init__(self, root, width=390, height=844, scale=3, extra_args=()):
        self.profile = os.path.join(root, 'chromium')
        os.makedirs(self.profile, exist_ok=True)
        args = ['chromium', '--headless=new', '--no-sandbox', '--disable-gpu', '--no-first-run',
                '--no-default-browser-check', '--disable-background-networking', '--disable-component-update',
                '--disable-sync', '--disable-features=Translate,MediaRouter,OptimizationHints',
                '--remote-debugging-port=0', '--remote-allow-origins=*', '--user-data-dir=' + self.profile,
                '--window-size=%d,%d' % (width, height), *extra_args, 'about:blank']
        env = {k: v for k, v in os.environ.items() if k not in ('DISPLAY', 'WAYLAND_DISPLAY')}
        env['HOME'] = root
        self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        active = os.path.join(self.profile, 'DevToolsActivePort')
        wait_until(lambda: os.path.exists(active) and open(active).read().count('\n') >= 1, 30, 0.05,
                   'Chromium to start')
        port = int(open(active).read().split('\n')[0])
        targets = wait_until(lambda: self.targets(port), 30, 0.1, 'a page target')
        self.ws = websocket.create_connection(targets[0]['webSocketDebuggerUrl'], timeout=60,
                                              suppress_origin=True)
        self.next = 0
        self.events = []
        self.call('Page.enable')
        self.call('Runtime.enable')
        self.call('Emulation.setDeviceMetricsOverride',
                  {'width': width, 'height': height, 'deviceScaleFactor': scale, 'mobile': True})
        self.call('Emulation.setTouchEmulationEnabled', {'enabled': True, 'maxTouchPoints': 5})
        self.call('Emulation.setUserAgentOverride', {
            'userAgent': 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) '
                         'Chrome/120.0 Mobile Safari/537.36'})

    @staticmethod
    def targets(port):
        try:
            with urllib.request.urlopen('http://127.0.0.1:%d/json/list' % port, timeout=2) as r:
                pages = [t for t in json.load(r) if t.get('type') == 'page']
                return pages or None
        except OSError:
            return None

    def call(self, method, params=None):
        self.next += 1
        mine = self.next
        self.ws.send(json.dumps({'id': mine, 'method': method, 'params': params or {}}))
        while True:
            message = json.loads(self.ws.recv())
            if message.get('id') == mine:
                if 'error' in message:
                    raise RuntimeError('%s: %s' % (method, message['error']))
                return message.get('result', {})
            self.events.append(message)

    def evaluate(self, expression, await_promise=True):
        r = self.call('Runtime.evaluate', {'expression': expression, 'awaitPromise': await_promise,
                                           'returnByValue': True})
        if 'exceptionDetails' in r:
            raise RuntimeError('page: %s' % json.dumps(r['exceptionDetails'])[:600])
        return r['result'].get('value')

    def wait(self, expression, timeout=30.0, what=None):
        return wait_until(lambda: self.evaluate(expression), timeout, 0.1, what or expression)

    def go(self, url):
        # A load of its own each time, as a link opened from the camera gives
        # (an address differing only after "#" would not reload the page).
        self.call('Page.navigate', {'url': 'about:blank'})
        self.call('Page.navigate', {'url': url})
        self.wait('document.readyState === "complete"', what='the page to load')

    def screenshot(self, path):
        data = self.call('Page.captureScreenshot', {'format': 'png'})['data']
        with open(path, 'wb') as f:
            f.write(base64.b64decode(data))

    def tap(self, x, y):
        for kind in ('touchStart', 'touchEnd'):
            points = [{'x': x, 'y': y}] if kind == 'touchStart' else []
            self.call('Input.dispatchTouchEvent', {'type': kind, 'touchPoints': points})

    def click(self, selector):
        """A tap on the middle of the element."""
        box = self.evaluate('(() => { const e = document.querySelector(%s); e.scrollIntoView({block: "center"});'
                            ' const r = e.getBoundingClientRect();'
                            ' return [r.x + r.width / 2, r.y + r.height / 2]; })()' % json.dumps(selector))
        self.tap(box[0], box[1])

    def close(self):
        try:
            self.ws.close()
        except Exception:
            pass
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.profile, ignore_errors=True)


def tools_missing(extra=()):
    missing = [t for t in ('chromium', 'Xvfb', 'xdotool', 'xterm', 'dbus-daemon', 'dbus-send') + tuple(extra)
               if shutil.which(t) is None]
    if subprocess.run(['/usr/bin/python3', '-c', 'import dbusmock'], capture_output=True).returncode != 0:
        missing.append('python3-dbusmock')
    return missing
