// The screen view: the computer's screen on a canvas, with touch turned into
// its pointer and the phone's keyboard into its typing. It has a link of its
// own that starts with a hello (the computer starts capturing then) and says
// bye when the view closes.
import { el } from '/phone/dom.js';
import { Link, WRONG_CODE, jsonOf } from '/phone/link.js';
import { Kind } from '/phone/sealed.js';

// Boxes at least this long are frames: info, pointer and beats are far smaller.
const FRAME_BYTES = 2048;
const LONG_PRESS_MS = 500;
const DOUBLE_TAP_MS = 300;
const SLOP_PX = 10;
const MAX_ZOOM = 6;
const CHUNK = 200;
const LONGEST_WAIT_MS = 8000;

export const SCREEN_TEXT = Object.freeze({
  connecting: 'Connecting to the screen…',
  waiting: 'Waiting for the first picture…',
  reconnecting: 'Connection lost. Reconnecting…',
  wrongCode: "This is not the computer's pairing code.",
  locked: 'The computer is locked. Unlock it at the computer to control it.',
  viewOnly: 'This computer shares its screen view-only: taps and typing do nothing.',
});

// The name the computer's badge shows: what the browser says this phone is.
export function phoneName() {
  const ua = navigator.userAgent;
  let name = 'Phone';
  if (/iPhone/.test(ua)) name = 'iPhone';
  else if (/iPad/.test(ua)) name = 'iPad';
  else if (/Android/.test(ua)) name = (/;\s*([^;)]+?)\s+Build\//.exec(ua) || /Android [^;]*;\s*([^;)]+)\)/.exec(ua) || [])[1] || 'Android phone';
  else if (/Mobile/.test(ua)) name = 'Phone';
  else name = 'Browser';
  return Array.from(name.trim() || 'Phone').slice(0, 40).join('');
}

// Text in pieces of at most 200 characters as a person sees them.
export function chunks(text) {
  const pieces = typeof Intl !== 'undefined' && Intl.Segmenter
    ? Array.from(new Intl.Segmenter(undefined, { granularity: 'grapheme' }).segment(text), (s) => s.segment)
    : Array.from(text);
  const out = [];
  for (let i = 0; i < pieces.length; i += CHUNK) out.push(pieces.slice(i, i + CHUNK).join(''));
  return out;
}

export class ScreenView {
  constructor({ url, key, root, onClosed = () => {} }) {
    Object.assign(this, { url, root, onClosed });
    this.sealKey = key;
    this.queue = [];
    this.busy = false;
    this.frames = 0;
    this.dropped = 0;
    this.size = { w: 0, h: 0 };  // the computer's screen, as info says
    this.zoom = 1;
    this.pan = { x: 0, y: 0 };
    this.mods = new Set();
    this.input = true;
    this.locked = false;
    this.wait = 1000;
    this.closed = false;
    this.retry = null;
    window.vorlaScreen = this;  // for the page's tests and benchmark
  }

  open() {
    this.build();
    this.root.hidden = false;
    this.notice(SCREEN_TEXT.connecting);
    this.connect();
  }

  connect() {
    this.link = new Link({
      url: this.url,
      key: this.sealKey,
      hello: { t: 'hello', name: phoneName() },
      keepBox: (bytes) => this.keep(bytes),
      onBox: (box) => this.box(box),
      onOpen: () => {
        this.wait = 1000;
        if (!this.frames) this.notice(SCREEN_TEXT.waiting);
      },
      onClose: (how) => this.lost(how),
    });
    this.link.connect();
  }

  close() {
    this.closed = true;
    clearTimeout(this.retry);
    this.link?.close();
    this.root.hidden = true;
    this.root.replaceChildren();
    if (window.vorlaScreen === this) window.vorlaScreen = null;
    this.onClosed();
  }

  lost({ code, reason, opened }) {
    if (this.closed) return;
    this.busy = false;
    this.queue = [];
    if (code === WRONG_CODE) {
      this.notice(SCREEN_TEXT.wrongCode);
      return;
    }
    // The computer said why it ended the session: nothing to retry.
    if (reason) {
      this.notice(reason);
      return;
    }
    this.notice(SCREEN_TEXT.reconnecting);
    this.retry = setTimeout(() => this.closed || this.connect(), opened ? 500 : this.wait);
    this.wait = Math.min(this.wait * 2, LONGEST_WAIT_MS);
  }

  // ---- frames, dropped by size before they are opened while one is being drawn

  keep(bytes) {
    if (!this.busy && this.queue.length === 0) return true;
    if (bytes.length >= FRAME_BYTES) {
      const before = this.queue.length;
      this.queue = this.queue.filter((b) => b.length < FRAME_BYTES);
      this.dropped += before - this.queue.length;
    }
    this.queue.push(bytes);
    return false;
  }

  drain() {
    while (!this.busy && this.queue.length && this.link?.ws) this.link.openBox(this.queue.shift());
  }

  box({ kind, payload }) {
    if (kind === Kind.frame) this.frame(payload);
    else if (kind === Kind.info) this.info(jsonOf(payload) || {});
    else if (kind === Kind.cursor) this.cursor(jsonOf(payload) || {});
  }

  async frame(jpeg) {
    this.busy = true;
    try {
      const image = await createImageBitmap(new Blob([jpeg], { type: 'image/jpeg' }));
      if (this.canvas.width !== image.width || this.canvas.height !== image.height) {
        this.canvas.width = image.width;
        this.canvas.height = image.height;
        this.layout();
      }
      this.ctx.drawImage(image, 0, 0);
      image.close();
      this.frames++;
      if (this.frames === 1) this.status();
    } catch {
      // a frame that does not decode is skipped
    }
    this.busy = false;
    this.drain();
  }

  info(i) {
    this.size = { w: i.w || 0, h: i.h || 0 };
    this.locked = !!i.locked;
    this.input = i.input !== false;
    if (typeof i.name === 'string') this.title.textContent = i.name;
    this.keyboardButton.classList.toggle('typing', !!i.typing);
    this.status();
  }

  cursor(c) {
    if (typeof c.x !== 'number' || typeof c.y !== 'number') return;
    this.pointerAt = { x: c.x, y: c.y };
    this.placePointer();
  }

  status() {
    if (this.locked) this.notice(SCREEN_TEXT.locked);
    else if (!this.input) this.notice(SCREEN_TEXT.viewOnly);
    else if (!this.frames) this.notice(SCREEN_TEXT.waiting);
    else this.notice('');
  }

  notice(text) {
    this.noticeBox.textContent = text;
    this.noticeBox.hidden = !text;
  }

  // ---- layout: the picture fits the stage; zoom and pan move it

  build() {
    const key = (label, name, extra = {}) =>
      el('button', { text: label, dataset: { key: name }, onclick: () => this.pressKey(name), ...extra });
    const mod = (label, name) => el('button', { text: label, dataset: { mod: name }, onclick: (e) => this.toggleMod(name, e.currentTarget) });
    this.canvas = el('canvas', { width: 1, height: 1 });
    this.ctx = this.canvas.getContext('2d');
    this.pointer = el('div', { class: 'pointer', hidden: true });
    this.noticeBox = el('div', { class: 'notice', role: 'status' });
    this.typer = el('input', {
      class: 'typer', type: 'text', autocomplete: 'off', autocorrect: 'off', autocapitalize: 'off',
      spellcheck: 'false', enterkeyhint: 'send', 'aria-label': 'Type on the computer',
    });
    this.stage = el('div', { class: 'stage' }, this.canvas, this.pointer, this.noticeBox, this.typer);
    this.title = el('span', { class: 'title', text: 'Screen' });
    this.keyboardButton = el('button', { text: '⌨', 'aria-label': 'Keyboard', onclick: () => this.typer.focus() });
    const done = el('button', { text: 'Done', onclick: () => this.close() });
    const keys = el('div', { class: 'keys' },
      key('Esc', 'escape'), key('Tab', 'tab'), mod('Ctrl', 'ctrl'), mod('Alt', 'alt'),
      key('←', 'left'), key('↑', 'up'), key('↓', 'down'), key('→', 'right'), key('⌫', 'delete'), key('Enter', 'return'));
    this.root.replaceChildren(el('div', { class: 'bar' }, this.title, this.keyboardButton, done), this.stage, keys);
    this.touches();
    this.typing();
    this.resize = () => this.layout();
    window.addEventListener('resize', this.resize);
  }

  layout() {
    const W = this.stage.clientWidth, H = this.stage.clientHeight;
    const w = this.canvas.width, h = this.canvas.height;
    this.fit = Math.min(W / w, H / h);
    this.canvas.style.width = w * this.fit + 'px';
    this.canvas.style.height = h * this.fit + 'px';
    this.clampPan();
    this.apply();
  }

  clampPan() {
    const W = this.stage.clientWidth, H = this.stage.clientHeight;
    const w = this.canvas.width * this.fit * this.zoom, h = this.canvas.height * this.fit * this.zoom;
    const axis = (pan, outer, inner) => (inner <= outer ? (outer - inner) / 2 : Math.min(0, Math.max(outer - inner, pan)));
    this.pan = { x: axis(this.pan.x, W, w), y: axis(this.pan.y, H, h) };
  }

  apply() {
    this.canvas.style.transform = `translate(${this.pan.x}px, ${this.pan.y}px) scale(${this.zoom})`;
    this.placePointer();
  }

  placePointer() {
    if (!this.pointerAt || !this.fit) return;
    const w = this.canvas.width * this.fit * this.zoom, h = this.canvas.height * this.fit * this.zoom;
    this.pointer.style.left = this.pan.x + this.pointerAt.x * w + 'px';
    this.pointer.style.top = this.pan.y + this.pointerAt.y * h + 'px';
    this.pointer.hidden = false;
  }

  // A point on the stage as fractions of the computer's screen.
  toScreen(clientX, clientY) {
    const r = this.stage.getBoundingClientRect();
    const w = this.canvas.width * this.fit * this.zoom, h = this.canvas.height * this.fit * this.zoom;
    const clamp = (v) => Math.max(0, Math.min(1, v));
    return { x: clamp((clientX - r.left - this.pan.x) / w), y: clamp((clientY - r.top - this.pan.y) / h) };
  }

  // ---- input

  send(event) {
    if (!this.input || this.locked) return;
    this.link?.sendJSON(Kind.control, event);
  }

  pointerEvent(t, p, extra = {}) {
    this.send({ t, x: p.x, y: p.y, ...extra });
  }

  touches() {
    const s = this.stage;
    let one = null;     // a one-finger gesture: {start, at, time, moved, dragging, long}
    let two = null;     // a two-finger gesture
    let lastTap = null; // {time, x, y}
    const point = (t) => ({ x: t.clientX, y: t.clientY });
    const both = (e) => {
      const [a, b] = [point(e.touches[0]), point(e.touches[1])];
      return { mid: { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 }, dist: Math.hypot(a.x - b.x, a.y - b.y) };
    };
    s.addEventListener('touchstart', (e) => {
      e.preventDefault();
      if (e.target === this.typer) return;
      if (e.touches.length === 1) {
        const p = point(e.touches[0]);
        one = { start: p, at: p, time: performance.now(), moved: false, dragging: false, long: false };
        one.timer = setTimeout(() => {
          if (!one || one.moved) return;
          one.long = true;  // a long press is a right click
          const at = this.toScreen(p.x, p.y);
          this.pointerEvent('move', at);
          this.pointerEvent('down', at, { b: 'r', n: 1 });
          this.pointerEvent('up', at, { b: 'r', n: 1 });
        }, LONG_PRESS_MS);
      } else if (e.touches.length === 2) {
        if (one) {
          clearTimeout(one.timer);
          if (one.dragging) this.pointerEvent('up', this.toScreen(one.at.x, one.at.y));
          one = null;
        }
        const g = both(e);
        two = { ...g, zoom: this.zoom, pan: { ...this.pan }, last: g.mid, zooming: false };
      }
    }, { passive: false });

    s.addEventListener('touchmove', (e) => {
      e.preventDefault();
      if (two && e.touches.length >= 2) {
        const g = both(e);
        const ratio = g.dist / two.dist;
        if (!two.zooming && Math.abs(ratio - 1) > 0.08) two.zooming = true;
        if (two.zooming) {
          // Pinch: the point between the fingers stays under them.
          const r = s.getBoundingClientRect();
          const zoom = Math.max(1, Math.min(MAX_ZOOM, two.zoom * ratio));
          const k = zoom / two.zoom;
          this.zoom = zoom;
          this.pan = {
            x: g.mid.x - r.left - (two.mid.x - r.left - two.pan.x) * k,
            y: g.mid.y - r.top - (two.mid.y - r.top - two.pan.y) * k,
          };
          this.clampPan();
          this.apply();
        } else if (this.zoom > 1) {
          this.pan = { x: this.pan.x + g.mid.x - two.last.x, y: this.pan.y + g.mid.y - two.last.y };
          this.clampPan();
          this.apply();
        } else {
          // Two fingers at the picture's own size scroll the computer.
          const h = this.canvas.height * this.fit, w = this.canvas.width * this.fit;
          const dy = -(g.mid.y - two.last.y) / h, dx = -(g.mid.x - two.last.x) / w;
          if (dx || dy) this.send({ t: 'scroll', dx, dy });
        }
        two.last = g.mid;
        return;
      }
      if (!one || e.touches.length !== 1) return;
      const p = point(e.touches[0]);
      one.at = p;
      if (!one.moved && Math.hypot(p.x - one.start.x, p.y - one.start.y) > SLOP_PX) {
        one.moved = true;
        clearTimeout(one.timer);
      }
      if (!one.moved || one.long) return;
      if (!one.dragging) {
        one.dragging = true;
        const from = this.toScreen(one.start.x, one.start.y);
        this.pointerEvent('move', from);
        this.pointerEvent('down', from, { n: 1 });
      }
      this.pointerEvent('drag', this.toScreen(p.x, p.y));
    }, { passive: false });

    const end = (e) => {
      e.preventDefault();
      if (two) {
        if (e.touches.length < 2) two = null;
        return;
      }
      if (!one) return;
      const g = one;
      one = null;
      clearTimeout(g.timer);
      if (g.long) return;
      if (g.dragging) {
        this.pointerEvent('up', this.toScreen(g.at.x, g.at.y), { n: 1 });
        return;
      }
      if (g.moved) return;
      const now = performance.now();
      const at = this.toScreen(g.start.x, g.start.y);
      const double = lastTap && now - lastTap.time < DOUBLE_TAP_MS &&
        Math.hypot(g.start.x - lastTap.x, g.start.y - lastTap.y) < 3 * SLOP_PX;
      this.pointerEvent('move', at);
      this.pointerEvent('down', at, { n: double ? 2 : 1 });
      this.pointerEvent('up', at, { n: double ? 2 : 1 });
      lastTap = double ? null : { time: now, x: g.start.x, y: g.start.y };
    };
    s.addEventListener('touchend', end, { passive: false });
    s.addEventListener('touchcancel', end, { passive: false });
  }

  toggleMod(name, button) {
    if (this.mods.has(name)) this.mods.delete(name);
    else this.mods.add(name);
    button.classList.toggle('on', this.mods.has(name));
  }

  // Modifiers apply to the next key or text, then let go.
  takeMods() {
    const m = [...this.mods];
    this.mods.clear();
    for (const b of this.root.querySelectorAll('[data-mod]')) b.classList.remove('on');
    return m;
  }

  pressKey(name) {
    const m = this.takeMods();
    this.send(m.length ? { t: 'key', k: name, m } : { t: 'key', k: name });
    if (document.activeElement === this.typer) this.typer.focus();
  }

  text(s) {
    if (!s) return;
    const m = this.takeMods();
    for (const piece of chunks(s)) this.send(m.length ? { t: 'text', s: piece, m } : { t: 'text', s: piece });
  }

  // The phone's keyboard: what it commits is sent, and the field emptied.
  typing() {
    const field = this.typer;
    field.addEventListener('beforeinput', (e) => {
      if (e.isComposing || e.inputType === 'insertCompositionText') return;
      if (e.inputType === 'insertText' || e.inputType === 'insertReplacementText') {
        e.preventDefault();
        this.text(e.data ?? e.dataTransfer?.getData('text/plain') ?? '');
      } else if (e.inputType === 'insertFromPaste') {
        e.preventDefault();
        this.text(e.dataTransfer?.getData('text/plain') ?? '');
      } else if (e.inputType === 'deleteContentBackward') {
        e.preventDefault();
        this.pressKey('delete');
      } else if (e.inputType === 'insertLineBreak' || e.inputType === 'insertParagraph') {
        e.preventDefault();
        this.pressKey('return');
      }
    });
    field.addEventListener('compositionend', (e) => {
      this.text(e.data);
      field.value = '';
    });
    field.addEventListener('keydown', (e) => {
      if (e.isComposing) return;
      if (e.key === 'Enter') {
        e.preventDefault();
        this.pressKey('return');
      }
    });
  }
}
