#!/usr/bin/python3
"""The phone page's frame rate in headless Chromium beside the C++ test phone
(ScreenPhone, through bench_screen_serve) on the same kind of screen, with
Chromium's CPU as it is and throttled 4x, and the page's weight.

    bench/phone_page_bench.py [SECONDS=15]

Needs Xvfb, xterm and chromium, and a build in $BUILD (default build/dev)
with the programs vorla and bench_screen_serve. On a 1920x1080 Xvfb an xterm
scrolls `ls -lR /usr` in a loop (what bench/screen_compare.sh shows); the C++
phone and the page each watch it for SECONDS after a warm-up. Every
connection stays on the loopback."""
import gzip
import os
import shutil
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
source = os.path.dirname(here)
sys.path.insert(0, os.path.join(source, 'tests', 'phone'))
import harness  # noqa: E402


def weight():
    """Bytes and gzip bytes of what the page loads: on opening, and the screen view's module."""
    page = os.path.join(source, 'src/remote/phone/page')
    third = os.path.join(source, 'third_party')
    first = [os.path.join(page, f) for f in ('index.html', 'style.css', 'app.js', 'controls.js', 'dom.js',
                                             'link.js', 'pairing.js', 'sealed.js', 'status.js', 'icon.svg')]
    first += [os.path.join(third, 'noble-ciphers', f) for f in ('aes.js', 'utils.js', '_polyval.js')]
    first += [os.path.join(third, 'noble-hashes', f) for f in ('hkdf.js', 'sha2.js', 'hmac.js', 'utils.js',
                                                               '_md.js', '_u64.js')]
    later = [os.path.join(page, 'screen.js')]

    def sizes(files):
        raw = sum(os.path.getsize(f) for f in files)
        packed = sum(len(gzip.compress(open(f, 'rb').read(), 9)) for f in files)
        return raw, packed
    return sizes(first), sizes(later)


def scrolling_xterm(display):
    env = dict(os.environ, DISPLAY=display)
    return subprocess.Popen(['xterm', '-geometry', '200x60+0+0', '-e', 'sh', '-c',
                             'while true; do ls -lR /usr; done'], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def cpp_phone(build, seconds):
    x = harness.Xvfb('1920x1080x24')
    term = scrolling_xterm(x.display)
    try:
        time.sleep(1)
        out = subprocess.run([os.path.join(build, 'bench_screen_serve'), x.display, 'load', str(seconds)],
                             capture_output=True, text=True, timeout=seconds + 60).stdout
        values = dict(l.split()[:2] for l in out.splitlines() if len(l.split()) >= 2)
        return int(values['frames']) / float(values['seconds'])
    finally:
        term.kill()
        x.stop()


def page(build, seconds, throttles):
    root = tempfile.mkdtemp(prefix='vorla-phone-bench-')
    x = harness.Xvfb('1920x1080x24')
    term = scrolling_xterm(x.display)
    port = harness.free_port_pair()
    vorla = harness.Vorla(os.path.join(build, 'vorla'), x.display, os.path.join(root, 'home'), port)
    browser = None
    try:
        vorla.start()
        browser = harness.Chromium(root)
        browser.go('http://127.0.0.1:%d/phone#%s' % (port, harness.CODE))
        browser.wait('!document.getElementById("main").hidden', 30)
        browser.click('#screen-open')
        browser.wait('window.vorlaScreen && vorlaScreen.frames > 0', 60)
        results = []
        for rate in throttles:
            browser.call('Emulation.setCPUThrottlingRate', {'rate': rate})
            time.sleep(3)  # warm-up
            f0, d0, t0 = browser.evaluate('[vorlaScreen.frames, vorlaScreen.dropped, performance.now()]')
            time.sleep(seconds)
            f1, d1, t1 = browser.evaluate('[vorlaScreen.frames, vorlaScreen.dropped, performance.now()]')
            results.append((rate, (f1 - f0) / ((t1 - t0) / 1000), d1 - d0))
        return results
    finally:
        if browser:
            browser.close()
        vorla.stop()
        term.kill()
        x.stop()
        shutil.rmtree(root, ignore_errors=True)


def main():
    seconds = int(sys.argv[1]) if len(sys.argv) > 1 else 15
    build = os.path.abspath(os.environ.get('BUILD', os.path.join(source, 'build/dev')))
    (raw, packed), (sraw, spacked) = weight()
    print('page weight: %d bytes, %d gzip bytes on opening; screen view +%d bytes, +%d gzip bytes'
          % (raw, packed, sraw, spacked))
    print('C++ phone: %.1f frames/s' % cpp_phone(build, seconds))
    for rate, fps, dropped in page(build, seconds, (1, 4)):
        print('page, CPU throttled %dx: %.1f frames/s drawn, %d dropped before decrypting' % (rate, fps, dropped))


if __name__ == '__main__':
    main()
