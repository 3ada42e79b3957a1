// The pairing code: read from the address's fragment (which a browser never
// sends), taken out of the address bar at once, and kept in this phone's
// storage for this computer's address until the person forgets it.
const CODE = /^[A-Za-z0-9_-]{32}$/;

const storageKey = () => 'vorla.code.' + location.host;

export function valid(code) {
  return CODE.test(code);
}

// What a person types or pastes: the spaces between the groups of four go
// (a dash belongs to the code).
export function normalise(text) {
  return text.replace(/\s+/g, '');
}

// The code from "#CODE", removed from the address (and its history entry).
export function fromAddress() {
  const hash = location.hash.slice(1);
  if (!hash) return null;
  history.replaceState(null, '', location.pathname + location.search);
  return valid(hash) ? hash : null;
}

export function load() {
  try {
    const code = localStorage.getItem(storageKey());
    return code && valid(code) ? code : null;
  } catch {
    return null;
  }
}

export function keep(code) {
  try {
    localStorage.setItem(storageKey(), code);
  } catch {
    // Private browsing: the code lasts as long as the page.
  }
}

export function forget() {
  try {
    localStorage.removeItem(storageKey());
  } catch {
    // nothing kept
  }
}
