// The phone page: pairs with the computer by its code, shows its status and
// controls, and opens the screen view. Everything that carries the code or
// acts on the computer goes sealed over the screen port's WebSocket.
import { Controls } from '/phone/controls.js';
import { $, show } from '/phone/dom.js';
import { Link, WRONG_CODE, screenPortUrl } from '/phone/link.js';
import * as pairing from '/phone/pairing.js';
import { deriveKey } from '/phone/sealed.js';
import { renderStatus } from '/phone/status.js';

export const TEXT = Object.freeze({
  wrongCode: "This is not the computer's pairing code. Scan “Open on your phone” on Vorla's Remote page again, or type the code it shows.",
  badCode: 'A pairing code has 32 characters: letters, digits, “-” and “_”.',
  connecting: 'Connecting…',
  reconnecting: 'Connection lost. Reconnecting…',
  unreachable: "Can't reach the computer's remote control. Is “Allow remote control” on? Trying again…",
  controlOff: 'Remote control is off on this computer.',
});

const POLL_MS = 2000;
const LONGEST_WAIT_MS = 8000;

function setState(text, bad = false) {
  $('state').textContent = text;
  $('state').classList.toggle('bad', bad);
}

class Session {
  constructor(code, fresh) {
    this.code = code;
    this.fresh = fresh;  // not yet known to be right: kept only once the computer answers
    this.key = deriveKey(code);
    this.wait = 1000;
    this.stopped = false;
    this.timer = null;
    this.link = new Link({
      url: screenPortUrl(),
      key: this.key,
      onOpen: () => this.opened(),
      onClose: (how) => this.closed(how),
    });
    setState(TEXT.connecting);
    this.link.connect();
  }

  opened() {
    this.wait = 1000;
    this.poll();
  }

  async poll() {
    clearTimeout(this.timer);
    if (this.stopped || !this.link.isOpen) return;
    await Promise.allSettled([this.metrics(), this.control()]);
    if (!this.stopped && this.link.isOpen) this.timer = setTimeout(() => this.poll(), POLL_MS);
  }

  async metrics() {
    const r = await this.link.request('/metrics.json');
    if (r.s !== 200) return;
    this.paired();
    renderStatus(JSON.parse(r.b));
  }

  async control() {
    const r = await this.link.request('/control.json', { q: { t: this.code } });
    const off = r.s === 403;
    $('main').classList.toggle('no-control', off);
    for (const b of document.querySelectorAll('#main .card:not(#screen-card) button, #main select, #volume'))
      b.disabled = off;
    if (off) {
      setState(TEXT.controlOff, true);
      return;
    }
    if (r.s !== 200) return;
    this.paired();
    const c = JSON.parse(r.b);
    controls.render(c);
    $('screen-note').textContent = c.screen ? '' : 'Screen sharing is off';
  }

  paired() {
    if (this.fresh) {
      this.fresh = false;
      pairing.keep(this.code);
    }
    if ($('state').textContent !== TEXT.controlOff) setState('');
    show('pair', false);
    show('main', true);
  }

  async act(action, params) {
    const q = { t: this.code, a: action };
    for (const [k, v] of Object.entries(params)) q[k] = String(v);
    const r = await this.link.request('/action', { m: 'POST', q });
    setTimeout(() => this.control().catch(() => {}), 300);
    return JSON.parse(r.b);
  }

  closed({ code, opened }) {
    clearTimeout(this.timer);
    if (this.stopped) return;
    if (code === WRONG_CODE) {
      this.stop();
      if (!this.fresh) pairing.forget();
      showPair(TEXT.wrongCode);
      return;
    }
    setState(opened ? TEXT.reconnecting : TEXT.unreachable, true);
    this.timer = setTimeout(() => this.reconnect(), this.wait);
    this.wait = Math.min(this.wait * 2, LONGEST_WAIT_MS);
  }

  reconnect() {
    clearTimeout(this.timer);
    if (this.stopped || this.link.ws) return;
    this.link.connect();
  }

  stop() {
    this.stopped = true;
    clearTimeout(this.timer);
    this.link.close();
  }
}

let session = null;
const controls = new Controls((action, params) => {
  if (!session) return Promise.reject(new Error('not paired'));
  return session.act(action, params);
});

function start(code, fresh) {
  session?.stop();
  session = new Session(code, fresh);
  window.vorlaSession = session;  // for the page's tests
}

function showPair(error = '') {
  session?.stop();
  session = null;
  show('main', false);
  show('pair', true);
  $('pair-error').textContent = error;
  setState('');
}

$('pair-form').addEventListener('submit', (ev) => {
  ev.preventDefault();
  const code = pairing.normalise($('code').value);
  if (!pairing.valid(code)) {
    $('pair-error').textContent = TEXT.badCode;
    return;
  }
  $('pair-error').textContent = '';
  $('code').value = '';
  start(code, true);
});

$('forget').addEventListener('click', () => {
  pairing.forget();
  showPair();
});

$('screen-open').addEventListener('click', async () => {
  if (!session) return;
  const { ScreenView } = await import('/phone/screen.js');
  new ScreenView({ url: screenPortUrl(), key: session.key, root: $('screen') }).open();
});

// A phone that comes back to the page reconnects at once.
document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'visible' && session && !session.link.ws) session.reconnect();
});

// A pairing link opened while the page is open.
window.addEventListener('hashchange', () => {
  const code = pairing.fromAddress();
  if (code && code !== session?.code) start(code, true);
});

const hadFragment = location.hash.length > 1;
const fromLink = pairing.fromAddress();
const kept = pairing.load();
if (fromLink) start(fromLink, fromLink !== kept);
else if (kept) start(kept, false);
else showPair(hadFragment ? TEXT.badCode : '');
