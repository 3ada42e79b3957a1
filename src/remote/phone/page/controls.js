// Keep awake, volume, the computer's actions and developer workloads, from
// the control document; every action goes sealed with the pairing code.
import { $, el } from '/phone/dom.js';

export function clock(seconds) {
  const s = Math.max(0, Math.floor(seconds));
  const h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), r = s % 60;
  const two = (n) => String(n).padStart(2, '0');
  return h ? `${h}:${two(m)}:${two(r)}` : `${m}:${two(r)}`;
}

export class Controls {
  // act(action, params) → Promise of the answer's body object.
  constructor(act) {
    this.act = act;
    this.awakeEnds = null;  // ms timestamp, null: not running or no end
    this.awakeActive = false;
    this.lastDev = '';
    this.sliding = false;
    setInterval(() => this.tickAwake(), 1000);

    $('awake-start').onclick = () => this.run('awake.start', { s: $('awake-for').value });
    $('awake-extend').onclick = () => this.run('awake.extend', { s: '1800' });
    $('awake-stop').onclick = () => this.run('awake.stop');
    $('volume-mute').onclick = () => this.volume('mute');
    $('volume-up').onclick = () => this.volume('volume.up');
    $('volume-down').onclick = () => this.volume('volume.down');
    const slider = $('volume');
    slider.oninput = () => { this.sliding = true; $('volume-value').textContent = slider.value + '%'; };
    slider.onchange = () => { this.sliding = false; this.volume('volume.set', { v: slider.value }); };
    for (const b of document.querySelectorAll('#computer-card [data-action]')) {
      b.onclick = () => this.run(b.dataset.action, b.dataset.app ? { app: b.dataset.app } : {});
    }
    $('dev-resume-all').onclick = () => this.run('dev.resumeAll');
  }

  async run(action, params = {}) {
    try {
      return await this.act(action, params);
    } catch {
      return null;
    }
  }

  async volume(action, params = {}) {
    const answer = await this.run(action, params);
    if (answer && answer.ok && typeof answer.volume === 'number') this.showVolume(answer.volume, answer.muted);
  }

  showVolume(volume, muted) {
    if (!this.sliding) $('volume').value = String(volume);
    $('volume-value').textContent = muted ? 'Muted' : volume + '%';
    $('volume-mute').textContent = muted ? 'Unmute' : 'Mute';
    $('volume-mute').classList.toggle('primary', !!muted);
  }

  render(c) {
    const a = c.awake || {};
    this.awakeActive = !!a.active;
    // Switched on, but no sleep lock is held (yet): the computer may still sleep.
    this.awakeWanted = !!a.wanted && !this.awakeActive;
    this.awakeEnds = a.active && typeof a.remaining === 'number' ? Date.now() + a.remaining * 1000 : null;
    this.tickAwake();
    $('awake-card').dataset.active = String(this.awakeActive);
    $('awake-stop').disabled = !this.awakeActive && !this.awakeWanted;
    $('awake-extend').disabled = !this.awakeActive || this.awakeEnds === null;
    $('awake-start').disabled = this.awakeActive || this.awakeWanted;
    if (typeof c.volume === 'number') this.showVolume(c.volume, c.muted);
    this.renderDev(c);
  }

  tickAwake() {
    const left = $('awake-left');
    if (this.awakeWanted) left.textContent = 'No sleep lock';
    else if (!this.awakeActive) left.textContent = 'Off';
    else if (this.awakeEnds === null) left.textContent = 'On';
    else left.textContent = clock((this.awakeEnds - Date.now()) / 1000);
  }

  renderDev(c) {
    // Rebuilt only when something changed, so that a button is not replaced under a finger.
    const key = JSON.stringify([c.items, c.hibernated, c.anyPaused]);
    if (key === this.lastDev) return;
    this.lastDev = key;
    const button = (label, action, id) =>
      el('button', { class: 'small', text: label, dataset: { action, id }, onclick: () => this.run(action, { id }) });
    const items = (c.items || []).map((i) =>
      el('li', { class: i.paused ? 'paused' : '', dataset: { id: i.id } },
        el('div', { class: 'name', text: i.name }),
        el('div', { class: 'meta', text: `${i.kind} · ${Math.round(i.ramMB)} MB · ${Number(i.cpu).toFixed(1)}%` }),
        el('div', { class: 'buttons' },
          i.paused ? button('Resume', 'dev.resume', i.id) : button('Pause', 'dev.pause', i.id),
          i.canHibernate ? button('Hibernate', 'dev.hibernate', i.id) : null,
          button('Quit', 'dev.quit', i.id))));
    const hibernated = (c.hibernated || []).map((h) =>
      el('li', { dataset: { id: h.id } },
        el('div', { class: 'row' }, el('span', { class: 'name', text: h.name + ' · hibernated' }),
          button('Wake', 'dev.wake', h.id))));
    $('dev-items').replaceChildren(...items);
    $('dev-hibernated').replaceChildren(...hibernated);
    $('dev-empty').hidden = items.length + hibernated.length > 0;
    $('dev-resume-all').hidden = !c.anyPaused;
  }
}
