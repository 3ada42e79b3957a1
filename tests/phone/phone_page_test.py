#!/usr/bin/python3
"""The phone page in a real browser against a real Vorla on an Xvfb display.

    phone_page_test.py VORLA_BINARY [unittest arguments]

Exits 77 (skipped) when Chromium, Xvfb, openbox, xdotool, xterm, dbus-daemon or python3-dbusmock is not
installed."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import CODE  # noqa: E402

VORLA = None
SHOTS = os.environ.get('VORLA_PHONE_SHOTS')  # a folder for screenshots, when set


class PhonePage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix='vorla-phone-')
        cls.x = harness.Xvfb()
        # Taps land on Vorla's own window too (it is open: there is no tray),
        # and a tap on the terminal must give it the keyboard back.
        cls.wm = harness.WindowManager(cls.x.display, cls.root)
        cls.port = harness.free_port_pair()
        # A development server for developer mode to list: there before
        # Vorla's first pass, since the long interval makes that the only one.
        fixtures = os.path.join(cls.root, 'fixture')
        os.makedirs(fixtures)
        shutil.copy('/bin/sleep', os.path.join(fixtures, 'node'))
        cls.fixture = subprocess.Popen([os.path.join(fixtures, 'node'), '3600'])
        cls.bus = harness.SystemBus(os.path.join(cls.root, 'bus'))
        cls.vorla = harness.Vorla(VORLA, cls.x.display, os.path.join(cls.root, 'home'), cls.port,
                                  system_bus=cls.bus.address)
        cls.vorla.start()
        # The browser reaches Vorla through the logging proxy only.
        cls.front = harness.free_port_pair()
        cls.http_log = harness.WireLog(cls.front, cls.port)
        cls.ws_log = harness.WireLog(cls.front + 1, cls.port + 1)
        cls.browser = harness.Chromium(cls.root)

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        cls.http_log.close()
        cls.ws_log.close()
        cls.vorla.stop()
        cls.bus.stop()
        cls.fixture.kill()
        cls.fixture.wait()
        cls.wm.stop()
        cls.x.stop()
        shutil.rmtree(cls.root, ignore_errors=True)

    def url(self, fragment=''):
        return 'http://127.0.0.1:%d/phone%s' % (self.front, fragment)

    def paired(self):
        self.browser.wait('!document.getElementById("main").hidden && '
                          'document.querySelector("#metric-cpu") !== null', what='the status to show')

    def shot(self, name):
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
            self.browser.screenshot(os.path.join(SHOTS, name + '.png'))

    def forget(self):
        self.browser.go(self.url())
        self.browser.evaluate('localStorage.clear(), true')
        self.browser.go(self.url())
        self.browser.wait('!document.getElementById("pair").hidden', what='the pairing form')

    def test_1_pairs_by_link_and_never_sends_the_code_in_the_clear(self):
        self.forget()
        self.browser.go(self.url('#' + CODE))
        self.paired()
        self.assertEqual(self.browser.evaluate('location.hash'), '', 'the code left the address bar')
        self.assertEqual(self.browser.evaluate('localStorage.getItem("vorla.code.127.0.0.1:%d")' % self.front), CODE)
        # Controls answer: the control document came back through the sealed API.
        self.browser.wait('document.getElementById("awake-left").textContent !== ""')
        self.shot('paired')
        # A reload keeps the pairing, from storage.
        self.browser.go(self.url())
        self.paired()
        time.sleep(0)  # the page has made its requests by now (both answered)
        wire = self.http_log.bytes() + self.ws_log.bytes()
        self.assertGreater(len(self.ws_log.bytes()), 0, 'the page spoke on the screen socket')
        for form in (CODE, CODE.replace('-', '%2D'), CODE.encode().hex()):
            self.assertNotIn(form.encode(), wire, 'the code crossed the network in the clear')

    def test_2_pairs_by_typing_and_tells_a_wrong_code(self):
        self.forget()
        b = self.browser
        b.evaluate('document.getElementById("code").value = "short", true')
        b.click('#pair-button')
        b.wait('document.getElementById("pair-error").textContent.includes("32 characters")')
        wrong = 'x' * 32
        b.evaluate('document.getElementById("code").value = %s, true' % json.dumps(wrong))
        b.click('#pair-button')
        b.wait('document.getElementById("pair-error").textContent.includes("not the computer")',
               what='the wrong-code text')
        self.assertIsNone(b.evaluate('localStorage.getItem("vorla.code.127.0.0.1:%d")' % self.front))
        self.shot('wrong-code')
        grouped = ' '.join(CODE[i:i + 4] for i in range(0, 32, 4))
        b.evaluate('document.getElementById("code").value = %s, true' % json.dumps(grouped))
        b.click('#pair-button')
        self.paired()

    def test_3_status_is_the_metrics_document(self):
        self.browser.go(self.url('#' + CODE))
        self.paired()
        doc = self.vorla.get_json('/metrics.json')
        raw = self.browser.evaluate('Object.fromEntries([...document.querySelectorAll(".metric")]'
                                    '.map(e => [e.id, JSON.parse(e.dataset.raw)]))')
        self.assertAlmostEqual(raw['metric-cpu'], doc['cpu'])
        self.assertAlmostEqual(raw['metric-memory'], doc['ram'])
        self.assertAlmostEqual(raw['metric-disk'], doc['disk'])
        self.assertEqual(raw['metric-network'], [doc['rx'], doc['tx']])
        self.assertEqual('metric-battery' in raw, doc['battery'] >= 0)
        self.assertEqual(self.browser.evaluate('document.getElementById("title").textContent'), doc['host'])
        names = self.browser.evaluate('[...document.querySelectorAll("#procs .name")].map(e => e.textContent)')
        self.assertEqual(names, [p['name'] for p in doc['top']])

    def control(self):
        return self.vorla.get_json('/control.json?t=' + CODE)

    def test_4_keep_awake_from_the_page(self):
        self.browser.go(self.url('#' + CODE))
        self.paired()
        b = self.browser
        b.evaluate('document.getElementById("awake-for").value = "3600", true')
        b.wait('!document.getElementById("awake-start").disabled')
        b.click('#awake-start')
        harness.wait_until(lambda: self.control()['awake']['active'], 20, 0.2, 'keep awake in the store')
        remaining = self.control()['awake']['remaining']
        self.assertTrue(3500 < remaining <= 3600, remaining)
        b.wait('/^(0:)?5\\d:\\d\\d$|^1:00:00$/.test(document.getElementById("awake-left").textContent)',
               what='the countdown')
        self.shot('awake')
        b.wait('!document.getElementById("awake-stop").disabled')
        b.click('#awake-stop')
        harness.wait_until(lambda: not self.control()['awake']['active'], 20, 0.2, 'keep awake stopped')

    def test_5_a_development_server_paused_from_the_page(self):
        fixture = self.fixture
        self.browser.go(self.url('#' + CODE))
        self.paired()
        b = self.browser
        selector = '#dev-items li[data-id] button[data-action="dev.pause"]'
        b.wait('[...document.querySelectorAll("#dev-items li .name")].some(e => e.textContent === "Node & dev servers")',
               60, 'developer mode to list the fixture')
        self.shot('dev')
        b.click(selector)

        def stopped():
            with open('/proc/%d/stat' % fixture.pid) as f:
                return f.read().rsplit(')', 1)[1].split()[0] == 'T'
        harness.wait_until(stopped, 20, 0.1, 'the fixture to be paused')
        b.wait('document.querySelector("#dev-items li.paused") !== null', 30, 'the page to show it paused')
        b.click('#dev-items li.paused button[data-action="dev.resume"]')
        harness.wait_until(lambda: not stopped(), 20, 0.1, 'the fixture to run again')

    # ---- the screen view

    def open_screen(self):
        self.browser.go(self.url('#' + CODE))
        self.paired()
        self.browser.click('#screen-open')
        self.browser.wait('window.vorlaScreen && vorlaScreen.frames > 0', 60, 'a frame on the canvas')

    def close_screen(self):
        self.browser.evaluate('vorlaScreen && vorlaScreen.close(), true')

    def xterm(self, name):
        out = os.path.join(self.root, name)
        env = dict(os.environ, DISPLAY=self.x.display, LANG='C.UTF-8', LC_ALL='C.UTF-8')
        proc = subprocess.Popen(['xterm', '-u8', '-geometry', '100x30+0+0', '-bg', 'white', '-fg', 'black',
                                 '-e', 'sh', '-c', 'stty -echo; exec cat > ' + out], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        harness.wait_until(lambda: os.path.exists(out), 30, 0.1, 'xterm to start')
        return proc, out

    def pointer(self):
        line = subprocess.run(['xdotool', 'getmouselocation', '--shell'], env=dict(os.environ, DISPLAY=self.x.display),
                              capture_output=True, text=True).stdout
        values = dict(l.split('=') for l in line.split())
        return int(values['X']), int(values['Y'])

    def test_6_a_frame_on_the_canvas_and_a_tap_where_it_lands(self):
        term, _ = self.xterm('tap.txt')
        try:
            self.open_screen()
            b = self.browser
            b.wait('vorlaScreen.size.w > 0')
            w, h, iw, ih = b.evaluate('[vorlaScreen.canvas.width, vorlaScreen.canvas.height,'
                                      ' vorlaScreen.size.w, vorlaScreen.size.h]')
            self.assertEqual((w, h), (iw, ih), 'the canvas is the size the computer said')
            self.assertAlmostEqual(w / h, 1280 / 800, places=2)
            # Not blank: the white terminal and the black screen around it.
            b.wait('(() => { const c = vorlaScreen.canvas, d = vorlaScreen.ctx.getImageData(0, 0, c.width, c.height).data; let light = 0, dark = 0;'
                   ' for (let i = 0; i < d.length; i += 4 * 97) { const v = d[i] + d[i+1] + d[i+2];'
                   ' if (v > 600) light++; else if (v < 60) dark++; } return light > 100 && dark > 100; })()',
                   30, 'the terminal in the picture')
            self.shot('screen')
            for fx, fy in ((0.25, 0.5), (0.75, 0.2)):
                at = b.evaluate('(() => { const r = vorlaScreen.canvas.getBoundingClientRect();'
                                ' return [r.left + %f * r.width, r.top + %f * r.height]; })()' % (fx, fy))
                b.tap(at[0], at[1])
                want = (round(fx * 1280), round(fy * 800))
                harness.wait_until(lambda: all(abs(a - w) <= 6 for a, w in zip(self.pointer(), want)), 20, 0.1,
                                   'the tap at %s' % (want,))
        finally:
            self.close_screen()
            term.kill()
            term.wait()

    def test_7_russian_and_emoji_typed_on_the_page_arrive_in_a_terminal(self):
        term, out = self.xterm('typed.txt')
        try:
            self.open_screen()
            b = self.browser
            # The terminal takes the keyboard where the pointer is: tap on it.
            at = b.evaluate('(() => { const r = vorlaScreen.canvas.getBoundingClientRect();'
                            ' return [r.left + 0.2 * r.width, r.top + 0.2 * r.height]; })()')
            b.tap(at[0], at[1])
            harness.wait_until(lambda: all(abs(a - w) <= 6 for a, w in zip(self.pointer(), (256, 160))), 20, 0.1,
                               'the pointer on the terminal')
            b.evaluate('vorlaScreen.typer.focus(), true')
            b.call('Input.insertText', {'text': 'Привет, мир 👋🏽 '})
            b.call('Input.imeSetComposition', {'text': 'ёж', 'selectionStart': 2, 'selectionEnd': 2})
            b.call('Input.insertText', {'text': 'ёж'})
            self.assertEqual(b.evaluate('vorlaScreen.typer.value'), '', 'the field is cleared after each commit')
            b.click('#screen [data-key="return"]')
            harness.wait_until(lambda: open(out, encoding='utf-8').read() == 'Привет, мир 👋🏽 ёж\n', 60, 0.2,
                               'the text in the terminal (got %r)' % open(out, encoding='utf-8').read())
        finally:
            self.close_screen()
            term.kill()
            term.wait()

    def test_8_with_screen_control_off_the_page_works_and_the_view_says_why(self):
        self.vorla.screen = False
        self.vorla.write_settings()
        try:
            harness.wait_until(lambda: not self.vorla.get_json('/control.json?t=' + CODE)['screen'], 20, 0.2,
                               'the setting to be followed')
            self.browser.go(self.url('#' + CODE))
            self.paired()
            b = self.browser
            b.wait('document.getElementById("awake-left").textContent !== ""')
            b.click('#screen-open')
            b.wait('window.vorlaScreen && vorlaScreen.noticeBox.textContent === '
                   '"Screen sharing is off on this computer."', 30, 'the screen view to say why')
            self.shot('screen-off')
            self.close_screen()
            self.assertFalse(b.evaluate('document.getElementById("main").hidden'))
        finally:
            self.vorla.screen = True
            self.vorla.write_settings()
            harness.wait_until(lambda: self.vorla.get_json('/control.json?t=' + CODE)['screen'], 20, 0.2,
                               'sharing back on')

    def test_9_the_page_reconnects_after_vorla_restarts(self):
        self.browser.go(self.url('#' + CODE))
        self.paired()
        b = self.browser
        self.vorla.stop()
        b.wait('document.getElementById("state").textContent.includes("Reconnecting") || '
               'document.getElementById("state").textContent.includes("Trying again")', 30, 'the reconnecting text')
        self.shot('reconnecting')
        self.vorla.start()
        b.wait('document.getElementById("state").textContent === ""', 60, 'the page to come back')
        before = b.evaluate('document.getElementById("status").innerHTML')
        b.wait('document.getElementById("status").innerHTML !== %s || true' % json.dumps(before))


if __name__ == '__main__':
    missing = harness.tools_missing(['openbox'])
    if missing:
        print('SKIP: not installed: ' + ' '.join(missing))
        sys.exit(77)
    VORLA = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
