#include "remote/remote_html.h"

namespace remote::detail {

// The start that both pages share, up to their style sheets: a phone-sized page that cannot be
// zoomed.
#define PAGE_HEAD                                                                                  \
    "<!DOCTYPE html>\n"                                                                            \
    "<html lang=\"en\">\n"                                                                         \
    "<head>\n"                                                                                     \
    "<meta charset=\"UTF-8\">\n"                                                                   \
    "<meta name=\"viewport\" "                                                                     \
    "content=\"width=device-width,initial-scale=1,maximum-scale=1,user-scalable=no\">\n"           \
    "<title>Velmora Remote</title>\n"

// The script polls /api/zones every 500 ms (counted from the start of each request), builds a
// card per zone on first sight and then only updates it. A control the user just touched is
// held against polling: the volume until 1500 ms after the latest answer, the mute button for
// 2000 ms after its answer. Names are set as text, never as markup. The access key comes from
// the page's own address (the QR code's): it is kept in the tab's session storage, so that a
// reload still works, and taken out of the address bar and history at once. It goes with every
// request; a 403 (no key, or it was replaced) ends polling and asks for the QR code again.
// Each card also has a source selector: "Main source" and the entries of /api/sources.
const char REMOTE_HTML[] = PAGE_HEAD R"HTML(<style>
*{box-sizing:border-box;margin:0;padding:0;-webkit-tap-highlight-color:transparent}
body{background:#000;color:#fff;font-family:-apple-system,BlinkMacSystemFont,"Segoe UI",sans-serif;min-height:100vh;padding:20px 16px 48px}
header{display:flex;flex-direction:column;align-items:center;padding:8px 0 22px;border-bottom:1px solid #1a1a1a;margin-bottom:22px}
header img{width:200px;margin-bottom:6px}
header span{font-size:11px;color:#333;letter-spacing:2px;text-transform:uppercase}
.zones{max-width:500px;margin:0 auto;display:flex;flex-direction:column;gap:14px}
.zone{background:#111;border:1px solid #1e1e1e;border-radius:20px;padding:22px 20px}
.zone-top{display:flex;justify-content:space-between;align-items:center;margin-bottom:20px}
.zone-name{font-size:18px;font-weight:700}
.mute-btn{background:#1a1a1a;border:1.5px solid #2a2a2a;color:#aaa;font-size:14px;font-weight:600;padding:10px 20px;border-radius:50px;cursor:pointer;transition:all .15s;min-width:90px;text-align:center}
.mute-btn.muted{background:#1e0808;border-color:#3a1010;color:#ff4444}
.vol-wrap{display:flex;align-items:center;gap:14px}
.vol-icon{font-size:20px;color:#333;flex-shrink:0}
input[type=range]{flex:1;-webkit-appearance:none;appearance:none;height:8px;border-radius:4px;background:#1e1e1e;outline:none;cursor:pointer}
input[type=range]::-webkit-slider-thumb{-webkit-appearance:none;width:32px;height:32px;border-radius:50%;background:linear-gradient(135deg,#1845d4,#009aff);cursor:pointer;box-shadow:0 2px 12px rgba(0,120,255,.5)}
input[type=range]::-moz-range-thumb{width:32px;height:32px;border-radius:50%;border:none;background:linear-gradient(135deg,#1845d4,#009aff)}
.pct{font-size:16px;font-weight:700;color:#555;min-width:46px;text-align:right;flex-shrink:0}
.rescan{text-align:center;color:#888;font-size:16px;padding:24px 0}
.scenes{max-width:500px;margin:0 auto 18px;display:flex;flex-wrap:wrap;gap:10px}
.scene-btn{background:#111;border:1.5px solid #2a2a2a;color:#ccc;font-size:15px;font-weight:600;padding:12px 18px;border-radius:14px;cursor:pointer;transition:all .15s}
.scene-btn.on{background:#0d1f3a;border-color:#1845d4;color:#fff}
.all-mute{margin-left:auto}
.src-wrap{display:flex;align-items:center;gap:12px;margin-top:18px}
.src-label{font-size:11px;color:#555;letter-spacing:1px;text-transform:uppercase;flex-shrink:0}
.src-sel{flex:1;min-width:0;background:#1a1a1a;border:1.5px solid #2a2a2a;color:#ccc;font-size:16px;font-weight:600;padding:10px 36px 10px 14px;border-radius:14px;-webkit-appearance:none;appearance:none;text-overflow:ellipsis;cursor:pointer;background-image:url("data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' width='12' height='8'%3E%3Cpath d='M1 1l5 5 5-5' stroke='%23666' stroke-width='2' fill='none'/%3E%3C/svg%3E");background-repeat:no-repeat;background-position:right 14px center}
</style>
</head>
<body>
<header><img src="data:image/png;base64,%%LOGO%%" alt="Velmora"><span>Remote Control</span></header>
<div class="scenes" id="scenes"></div>
<div class="zones" id="zones"></div>
<script>
var _b = {};
var _mb = {};
var _key = takeKey();
var _shut = false;

function takeKey() {
  var params = new URLSearchParams(location.search);
  var key = params.get('key');
  try {
    if (key) sessionStorage.setItem('velmora-key', key);
    else key = sessionStorage.getItem('velmora-key');
  } catch (e) {
    return key; // no session storage: the address keeps the key, so a reload still works
  }
  if (params.has('key')) {
    params.delete('key');
    var rest = params.toString();
    history.replaceState(null, '', location.pathname + (rest ? '?' + rest : '') + location.hash);
  }
  return key;
}

function withKey(headers) {
  if (_key) headers['X-Velmora-Key'] = _key;
  return headers;
}

function shutOut() {
  _shut = true;
  var box = document.getElementById('zones');
  box.textContent = '';
  box.appendChild(el('div', 'rescan')).textContent = 'Scan the QR code again';
}

function pctOf(volume) {
  return Math.round(volume * 100);
}

function showMute(btn, muted) {
  btn.className = muted ? 'mute-btn muted' : 'mute-btn';
  btn.textContent = muted ? 'Muted' : 'Active';
}

function el(tag, cls, id) {
  var e = document.createElement(tag);
  if (cls) e.className = cls;
  if (id) e.id = id;
  return e;
}

function poll() {
  if (_shut) return;
  fetch('/api/zones', {cache: 'no-store', headers: withKey({})})
    .then(function (r) {
      if (r.status === 403) { shutOut(); return []; }
      return r.json();
    })
    .then(render)
    .catch(function () {});
  setTimeout(poll, 500);
}

// The zone's volume limit in whole percent (the slider stops there); 100 when not given.
function maxOf(z) {
  var m = typeof z.max_volume === 'number' ? Math.round(z.max_volume * 100) : 100;
  return Math.max(0, Math.min(100, m));
}

function showMax(slider, m) {
  if (slider.max !== String(m)) {
    slider.max = String(m);
    slider.title = m < 100 ? 'Max ' + m + '%' : '';
  }
}

function render(zones) {
  var box = document.getElementById('zones');
  zones.forEach(function (z, i) {
    var n = pctOf(z.volume);
    if (!document.getElementById('z' + i)) {
      var card = el('div', 'zone', 'z' + i);
      var top = el('div', 'zone-top');
      var name = el('span', 'zone-name');
      name.textContent = z.name;
      var btn = el('button', 'mute-btn', 'm' + i);
      showMute(btn, z.muted);
      btn.setAttribute('onclick', 'toggleMute(' + i + ')');
      top.appendChild(name);
      top.appendChild(btn);
      var wrap = el('div', 'vol-wrap');
      var icon = el('span', 'vol-icon');
      icon.innerHTML = '&#128266;';
      var slider = el('input', '', 's' + i);
      slider.type = 'range';
      slider.min = '0';
      showMax(slider, maxOf(z));
      slider.step = '1';
      slider.value = String(n);
      slider.setAttribute('oninput', 'setVol(' + i + ', this.value)');
      var pct = el('span', 'pct', 'p' + i);
      pct.textContent = n + '%';
      wrap.appendChild(icon);
      wrap.appendChild(slider);
      wrap.appendChild(pct);
      card.appendChild(top);
      card.appendChild(wrap);
      card.appendChild(sourceRow(i));
      box.appendChild(card);
      showSource(i, z.source_id, z.source);
      return;
    }
    showMax(document.getElementById('s' + i), maxOf(z));
    if (!_b[i]) {
      document.getElementById('s' + i).value = String(n);
      document.getElementById('p' + i).textContent = n + '%';
    }
    if (!_mb[i]) {
      showMute(document.getElementById('m' + i), z.muted);
    }
    if (!_srcHold[i]) showSource(i, z.source_id, z.source);
  });
  showAllMute(zones);
}

function setVol(i, v) {
  _b[i] = true;
  document.getElementById('p' + i).textContent = v + '%';
  clearTimeout(_b['t' + i]);
  fetch('/api/zones/' + i + '/volume', {
    method: 'POST',
    headers: withKey({'Content-Type': 'application/json'}),
    body: JSON.stringify({volume: v / 100})
  }).then(function () {
    _b['t' + i] = setTimeout(function () { _b[i] = false; }, 1500);
  }, function () {
    _b[i] = false;
  });
}

function toggleMute(i) {
  var btn = document.getElementById('m' + i);
  var was = btn.classList.contains('muted');
  showMute(btn, !was);
  _mb[i] = true;
  fetch('/api/zones/' + i + '/mute', {
    method: 'POST',
    headers: withKey({'Content-Type': 'application/json'}),
    body: JSON.stringify({muted: !was})
  }).then(function () {
    setTimeout(function () { _mb[i] = false; }, 2000);
  }, function () {
    _mb[i] = false;
    showMute(btn, was);
  });
}

// Scenes and the all-zones mute. The scene row lists /api/scenes (polled every second; rebuilt
// when the names change, names as text) with the one in force lit; a tap recalls that scene and
// lights it at once, held against polling like the other controls. The "Mute all" button mutes
// every zone, or unmutes them all when every zone is muted already.
var _sceneNames = null;
var _sceneHold = false;
var _allHold = false;

function pollScenes() {
  if (_shut) return;
  fetch('/api/scenes', {cache: 'no-store', headers: withKey({})})
    .then(function (r) { return r.status === 403 ? null : r.json(); })
    .then(function (d) { if (d && d.scenes) renderScenes(d.scenes); })
    .catch(function () {});
  setTimeout(pollScenes, 1000);
}

function allMuteButton() {
  var row = document.getElementById('scenes');
  var btn = document.getElementById('mall');
  if (!btn) {
    btn = el('button', 'mute-btn all-mute', 'mall');
    btn.setAttribute('onclick', 'muteAll()');
    showAll(btn, false);
    row.appendChild(btn);
  }
  return btn;
}

function showAll(btn, allMuted) {
  btn.className = allMuted ? 'mute-btn all-mute muted' : 'mute-btn all-mute';
  btn.textContent = allMuted ? 'Unmute all' : 'Mute all';
}

function showAllMute(zones) {
  if (_shut || _allHold || !zones.length) return;
  showAll(allMuteButton(), zones.every(function (z) { return z.muted; }));
}

function showScene(i, on) {
  var btn = document.getElementById('sc' + i);
  if (btn) btn.className = on ? 'scene-btn on' : 'scene-btn';
}

function renderScenes(list) {
  if (_shut) return;
  var names = list.map(function (s) { return s.name; });
  if (!_sceneNames || names.join('\n') !== _sceneNames.join('\n')) {
    var row = document.getElementById('scenes');
    var all = allMuteButton();
    row.querySelectorAll('.scene-btn').forEach(function (b) { row.removeChild(b); });
    names.forEach(function (name, i) {
      var btn = el('button', 'scene-btn', 'sc' + i);
      btn.textContent = name;
      btn.setAttribute('onclick', 'recallScene(' + i + ')');
      row.insertBefore(btn, all);
    });
    _sceneNames = names;
  }
  if (_sceneHold) return;
  list.forEach(function (s, i) { showScene(i, s.in_force); });
}

function recallScene(i) {
  _sceneNames.forEach(function (name, j) { showScene(j, j === i); });
  _sceneHold = true;
  fetch('/api/scenes/' + i + '/recall', {
    method: 'POST',
    headers: withKey({'Content-Type': 'application/json'}),
    body: '{}'
  }).then(function () {
    setTimeout(function () { _sceneHold = false; }, 1500);
  }, function () {
    _sceneHold = false;
  });
}

function muteAll() {
  var btn = allMuteButton();
  var mute = !btn.classList.contains('muted');
  var count = document.querySelectorAll('.zone').length;
  var was = [];
  showAll(btn, mute);
  _allHold = true;
  for (var i = 0; i < count; i++) {
    var m = document.getElementById('m' + i);
    was.push(m.classList.contains('muted'));
    showMute(m, mute);
    _mb[i] = true;
  }
  fetch('/api/mute_all', {
    method: 'POST',
    headers: withKey({'Content-Type': 'application/json'}),
    body: JSON.stringify({muted: mute})
  }).then(function () {
    setTimeout(function () {
      _allHold = false;
      for (var i = 0; i < count; i++) _mb[i] = false;
    }, 2000);
  }, function () {
    _allHold = false;
    showAll(btn, !mute);
    for (var i = 0; i < count; i++) {
      _mb[i] = false;
      showMute(document.getElementById('m' + i), was[i]);
    }
  });
}

// Zone sources. The selectors list "Main source" (null) and /api/sources (polled every 2 s;
// the options are rebuilt when the list changes, names as text) and show the zone's
// "source_id". A pick is posted at once and held against polling until 2000 ms after its
// answer; a refused or failed pick flips back to the zone's source.
var _sources = [];
var _sourcesText = null;
var _srcHold = {};
var _srcShown = {}; // zone -> [id, name] as the zone last reported

function pollSources() {
  if (_shut) return;
  fetch('/api/sources', {cache: 'no-store', headers: withKey({})})
    .then(function (r) { return r.status === 403 ? null : r.json(); })
    .then(function (d) { if (d && d.sources) renderSources(d.sources); })
    .catch(function () {});
  setTimeout(pollSources, 2000);
}

function sourceRow(i) {
  var row = el('div', 'src-wrap');
  row.appendChild(el('span', 'src-label')).textContent = 'Source';
  var sel = el('select', 'src-sel', 'src' + i);
  sel.setAttribute('aria-label', 'Source');
  sel.setAttribute('onchange', 'pickSource(' + i + ')');
  row.appendChild(sel);
  fillSources(sel);
  return row;
}

function addOption(sel, id, name) {
  var o = el('option');
  o.value = id;
  o.textContent = name;
  sel.appendChild(o);
}

// Rebuilds the options, keeping the entry shown.
function fillSources(sel) {
  var shown = sel.selectedIndex >= 0 ? sel.options[sel.selectedIndex] : null;
  var id = shown ? shown.value : '';
  var name = shown ? shown.textContent : '';
  sel.textContent = '';
  addOption(sel, '', 'Main source');
  _sources.forEach(function (s) { addOption(sel, s.id, s.name); });
  showOption(sel, id, name);
}

// Selects `id` ('' for the main source), adding it under `name` when it is not listed yet.
function showOption(sel, id, name) {
  var listed = Array.prototype.some.call(sel.options, function (o) { return o.value === id; });
  if (!listed) addOption(sel, id, name || id);
  sel.value = id;
}

function showSource(i, id, name) {
  var sel = document.getElementById('src' + i);
  _srcShown[i] = [id || '', name];
  if (sel) showOption(sel, id || '', name);
}

function renderSources(list) {
  if (_shut) return;
  var text = JSON.stringify(list);
  if (text === _sourcesText) return;
  _sourcesText = text;
  _sources = list;
  document.querySelectorAll('.src-sel').forEach(fillSources);
}

function pickSource(i) {
  var sel = document.getElementById('src' + i);
  var id = sel.value;
  var was = _srcShown[i];
  _srcHold[i] = true;
  clearTimeout(_srcHold['t' + i]);
  var back = function () {
    _srcHold[i] = false;
    showSource(i, was[0], was[1]);
  };
  fetch('/api/zones/' + i + '/source', {
    method: 'POST',
    headers: withKey({'Content-Type': 'application/json'}),
    body: JSON.stringify({source_id: id === '' ? null : id})
  }).then(function (r) {
    if (!r.ok) return back();
    _srcHold['t' + i] = setTimeout(function () { _srcHold[i] = false; }, 2000);
  }, back);
}

poll();
pollScenes();
pollSources();
</script>
</body>
</html>
)HTML";

// Static text without a script, so nothing here polls or retries: the user has to open the address
// from the QR code anew. The wording of the heading matches what shutOut() puts on the control
// page after a 403, so both ways of losing access read alike. PAGE_HEAD stops after the title with
// the head element still open, which is why this literal begins with its style sheet and closes
// the head itself. It has no "%%LOGO%%" mark, so it needs no replacement before use. The raw
// literal ends at the first )HTML" sequence, which therefore must not occur in the page text.
const char RESCAN_HTML[] = PAGE_HEAD R"HTML(<style>
*{box-sizing:border-box;margin:0;padding:0}
body{background:#000;color:#fff;font-family:-apple-system,BlinkMacSystemFont,"Segoe UI",sans-serif;min-height:100vh;padding:64px 24px;text-align:center}
h1{font-size:22px;font-weight:700;margin-bottom:14px}
p{font-size:15px;line-height:1.5;color:#888;max-width:420px;margin:0 auto}
</style>
</head>
<body>
<h1>Scan the QR code again</h1>
<p>This remote needs the address from the QR code in the Remote Control window of Velmora on the computer.</p>
</body>
</html>
)HTML";

#undef PAGE_HEAD

} // namespace remote::detail
