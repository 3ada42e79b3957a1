// One WebSocket to the computer's screen port, every message sealed. A link
// for the API sends requests (kind 7) and matches their answers (kind 8); a
// link for the screen starts with a hello and hears frames, info and the
// pointer. Both beat every 5 s so that the computer keeps them.
import { Kind, open, seal } from '/phone/sealed.js';

const utf8 = new TextEncoder();
const text = new TextDecoder();
const BEAT_MS = 5000;
const MAX_IN_FLIGHT = 4;
const REQUEST_MS = 15000;

export const WRONG_CODE = 4001;

export class Link {
  // url: ws://…; key: the sealing key; hello: the hello object, or null for
  // an API link; onBox({kind, payload}); onOpen(); onClose({code, reason});
  // keepBox(bytes): false to drop a box before it is opened (frames that
  // arrive faster than they are drawn).
  constructor({ url, key, hello = null, onBox = () => {}, onOpen = () => {}, onClose = () => {}, keepBox = null }) {
    Object.assign(this, { url, key, hello, onBox, onOpen, onClose, keepBox });
    this.ws = null;
    this.pending = new Map();
    this.queue = [];
    this.nextId = 1;
  }

  connect() {
    this.seqOut = 0;
    this.lastIn = 0n;
    this.lastAnswer = 0n;
    this.opened = false;
    const ws = new WebSocket(this.url);
    ws.binaryType = 'arraybuffer';
    this.ws = ws;
    ws.onopen = () => {
      this.opened = true;
      if (this.hello) this.send(Kind.control, utf8.encode(JSON.stringify(this.hello)));
      this.beat = setInterval(() => this.send(Kind.beat), BEAT_MS);
      this.pump();
      this.onOpen();
    };
    ws.onmessage = (ev) => this.receive(new Uint8Array(ev.data));
    ws.onclose = (ev) => {
      if (this.ws !== ws) return;
      this.ws = null;
      clearInterval(this.beat);
      for (const { reject } of this.pending.values()) reject(new Error('closed'));
      this.pending.clear();
      this.onClose({ code: ev.code, reason: ev.reason, opened: this.opened });
    };
  }

  get isOpen() {
    return this.ws !== null && this.ws.readyState === WebSocket.OPEN;
  }

  send(kind, payload) {
    if (!this.isOpen) return false;
    this.ws.send(seal(this.key, kind, ++this.seqOut, payload));
    return true;
  }

  sendJSON(kind, object) {
    return this.send(kind, utf8.encode(JSON.stringify(object)));
  }

  // Resolves with { s: status, b: body text }; at most four wait at a time.
  request(path, { m = 'GET', q = null } = {}) {
    return new Promise((resolve, reject) => {
      const request = { id: this.nextId++, p: path, m };
      if (q) request.q = q;
      this.queue.push({ request, resolve, reject });
      this.pump();
    });
  }

  pump() {
    while (this.isOpen && this.pending.size < MAX_IN_FLIGHT && this.queue.length) {
      const { request, resolve, reject } = this.queue.shift();
      const timer = setTimeout(() => {
        if (this.pending.delete(request.id)) reject(new Error('timeout'));
        this.pump();
      }, REQUEST_MS);
      this.pending.set(request.id, {
        resolve: (v) => (clearTimeout(timer), resolve(v)),
        reject: (e) => (clearTimeout(timer), reject(e)),
      });
      this.sendJSON(Kind.apiRequest, request);
    }
  }

  receive(bytes) {
    if (this.keepBox && !this.keepBox(bytes)) return;
    this.openBox(bytes);
  }

  // Opens and dispatches one box; a box that does not open ends the link.
  openBox(bytes) {
    const box = open(this.key, bytes);
    if (!box) {
      this.ws?.close(1000);
      return;
    }
    if (box.kind === Kind.apiResponse) {
      if (box.seq <= this.lastAnswer) return;
      this.lastAnswer = box.seq;
      let answer;
      try {
        answer = JSON.parse(text.decode(box.payload));
      } catch {
        return;
      }
      const waiting = this.pending.get(answer.id);
      if (!waiting) return;
      this.pending.delete(answer.id);
      waiting.resolve({ s: answer.s, b: answer.b });
      this.pump();
      return;
    }
    if (box.seq <= this.lastIn) return;
    this.lastIn = box.seq;
    this.onBox(box);
  }

  // Ends the link; bye tells the computer the viewer left.
  close() {
    const ws = this.ws;
    if (!ws) return;
    if (this.isOpen) this.send(Kind.bye);
    this.ws = null;
    clearInterval(this.beat);
    for (const { reject } of this.pending.values()) reject(new Error('closed'));
    this.pending.clear();
    this.queue = [];
    ws.close(1000);
  }
}

export function screenPortUrl() {
  const port = Number(location.port || (location.protocol === 'https:' ? 443 : 80)) + 1;
  return `ws://${location.hostname}:${port}`;  // an IPv6 host comes in brackets
}

export function jsonOf(payload) {
  try {
    return JSON.parse(text.decode(payload));
  } catch {
    return null;
  }
}
