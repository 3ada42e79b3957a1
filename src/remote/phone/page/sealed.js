// The sealed box shared with the computer: nonce(12) | AES-256-GCM ciphertext |
// tag(16) over kind(1) | sequence(8, big-endian) | payload, with the sender's
// label ('P' this phone, 'M' the computer) as additional data. The key is
// HKDF-SHA256 of the pairing code. A page on plain http has no crypto.subtle,
// hence the audited library; the nonces come from crypto.getRandomValues,
// which every page has.
import { gcm } from '/phone/vendor/noble-ciphers/aes.js';
import { hkdf } from '/phone/vendor/noble-hashes/hkdf.js';
import { sha256 } from '/phone/vendor/noble-hashes/sha2.js';

export const Kind = Object.freeze({
  frame: 1, info: 2, control: 3, beat: 4, bye: 5, cursor: 6, apiRequest: 7, apiResponse: 8,
});

const utf8 = new TextEncoder();
const PHONE = Uint8Array.of(0x50);
const COMPUTER = Uint8Array.of(0x4d);
const NONCE = 12;
const TAG = 16;

export function deriveKey(code) {
  return hkdf(sha256, utf8.encode(code), utf8.encode('vorla-screen'), utf8.encode('v1'), 32);
}

export function seal(key, kind, seq, payload = new Uint8Array(0)) {
  const plain = new Uint8Array(9 + payload.length);
  plain[0] = kind;
  new DataView(plain.buffer).setBigUint64(1, BigInt(seq), false);
  plain.set(payload, 9);
  const nonce = crypto.getRandomValues(new Uint8Array(NONCE));
  const sealed = gcm(key, nonce, PHONE).encrypt(plain);
  const box = new Uint8Array(NONCE + sealed.length);
  box.set(nonce, 0);
  box.set(sealed, NONCE);
  return box;
}

// { kind, seq (BigInt), payload } or null for any box that does not open.
export function open(key, box) {
  if (box.length < NONCE + TAG + 9) return null;
  let plain;
  try {
    plain = gcm(key, box.subarray(0, NONCE), COMPUTER).decrypt(box.subarray(NONCE));
  } catch {
    return null;
  }
  const kind = plain[0];
  if (kind < 1 || kind > 8) return null;
  const seq = new DataView(plain.buffer, plain.byteOffset, plain.byteLength).getBigUint64(1, false);
  return { kind, seq, payload: plain.subarray(9) };
}
