// The status cards: the computer's metrics document as the tray shows it.
import { $, el } from '/phone/dom.js';

const pct = (fraction) => Math.round(Math.max(0, Math.min(1, fraction)) * 100);
const gb = (bytes) => (bytes / 1e9).toFixed(1) + ' GB';

export function rate(bytesPerSecond) {
  const b = Math.max(0, bytesPerSecond || 0);
  if (b >= 1e6) return (b / 1e6).toFixed(1) + ' MB/s';
  if (b >= 1e3) return Math.round(b / 1e3) + ' KB/s';
  return Math.round(b) + ' B/s';
}

// One metric card; `raw` keeps the document's own value for whoever checks the page.
function card(id, label, value, raw, fraction = null, sub = '') {
  return el('div', { class: 'card metric', id: 'metric-' + id, dataset: { raw: JSON.stringify(raw) } },
    el('div', { class: 'label', text: label }),
    el('div', { class: 'value', text: value }),
    sub ? el('div', { class: 'sub', text: sub }) : null,
    fraction === null ? null
      : el('div', { class: 'track' }, el('div', { class: 'fill', style: `width:${pct(fraction)}%` })));
}

export function renderStatus(m) {
  $('title').textContent = m.host || 'Vorla';
  const cards = [
    card('cpu', 'CPU', pct(m.cpu) + '%', m.cpu, m.cpu, m.load ? 'load ' + Number(m.load).toFixed(2) : ''),
    card('memory', 'Memory', pct(m.ram) + '%', m.ram, m.ram,
      m.ramTotal ? `${gb(m.ramUsed)} of ${gb(m.ramTotal)}` : ''),
    card('disk', 'Disk', pct(m.disk) + '%', m.disk, m.disk,
      m.diskTotal ? `${gb(m.diskUsed)} of ${gb(m.diskTotal)}` : ''),
    card('network', 'Network', '↓ ' + rate(m.rx), [m.rx, m.tx], null, '↑ ' + rate(m.tx)),
  ];
  if (m.battery >= 0)
    cards.push(card('battery', 'Battery', Math.round(m.battery) + '%', m.battery, m.battery / 100,
      m.onAC ? 'on power' : 'on battery'));
  if (m.temp > 0) cards.push(card('temperature', 'Temperature', Math.round(m.temp) + '°C', m.temp));
  $('status').replaceChildren(...cards);

  const procs = (m.top || []).map((p) =>
    el('li', { class: 'proc', dataset: { pid: String(p.pid) } },
      el('span', { class: 'name', text: p.name }),
      el('span', { class: 'meta', text: `${Math.round(p.memMB)} MB · ${Number(p.cpu).toFixed(1)}%` })));
  $('procs').replaceChildren(...procs);
}
