// The page a browser gets for any path that is not an API route. Every value
// from the metrics document is set with textContent: a host or chip name is
// outside text and must never be read as markup.
#include "remote/http/RemoteServer.h"

const QString& RemoteServer::dashboardPage() {
    static const QString page = QStringLiteral(R"HTML(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Vorla</title>
<style>
body{background:#111;color:#eee;font:15px -apple-system,system-ui,sans-serif;padding:20px;margin:0}
h1{font-size:20px}
.card{background:#1d1d1f;border-radius:12px;padding:14px;margin:10px 0}
.row{display:flex;justify-content:space-between}
.track{height:8px;background:#333;border-radius:4px;margin-top:8px;overflow:hidden}
.fill{height:8px;background:#0a84ff;border-radius:4px}
.note{color:#aaa;font-size:13px;margin-top:16px}
code{color:#eee}
a{color:#0a84ff}
</style>
</head>
<body>
<h1 id="title">Vorla</h1>
<p><a id="phone" href="/phone">Open the phone page</a> to control this computer and see its screen.</p>
<div id="content"></div>
<p class="note">Prometheus can scrape this computer at <code id="scrape">/metrics</code> (text format, asked for by its Accept header; <code>/metrics.json</code> is the JSON document).</p>
<script>
document.getElementById('scrape').textContent = location.protocol + '//' + location.host + '/metrics';
function el(tag, cls, text) {
  var e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}
function bar(label, pct, fraction) {
  var card = el('div', 'card');
  var row = el('div', 'row');
  row.appendChild(el('b', null, label));
  row.appendChild(el('span', null, pct + '%'));
  card.appendChild(row);
  var track = el('div', 'track');
  var fill = el('div', 'fill');
  fill.style.width = Math.max(0, Math.min(100, Math.round(fraction * 100))) + '%';
  track.appendChild(fill);
  card.appendChild(track);
  return card;
}
function kv(label, value) {
  var row = el('div', 'row');
  row.appendChild(el('span', null, label));
  row.appendChild(el('span', null, value));
  return row;
}
function render(m) {
  document.getElementById('title').textContent = m.host + ' - ' + m.chip;
  var cards = [];
  [['CPU', m.cpu], ['GPU', m.gpu], ['RAM', m.ram], ['Disk', m.disk]].forEach(function (b) {
    cards.push(bar(b[0], Math.round(b[1] * 100), b[1]));
  });
  if (m.battery >= 0) cards.push(bar('Battery', m.battery, m.battery / 100));
  var net = el('div', 'card');
  net.appendChild(kv('Download', (m.rx / 1e6).toFixed(2) + ' MB/s'));
  net.appendChild(kv('Upload', (m.tx / 1e6).toFixed(2) + ' MB/s'));
  net.appendChild(kv('Temperature', Math.round(m.temp) + '\u00b0C'));
  cards.push(net);
  var content = document.getElementById('content');
  content.replaceChildren.apply(content, cards);
}
function tick() {
  fetch('/metrics.json').then(function (r) { return r.json(); }).then(render).catch(function () {});
}
tick();
setInterval(tick, 2000);
</script>
</body>
</html>
)HTML");
    return page;
}
