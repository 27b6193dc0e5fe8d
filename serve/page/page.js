// The page of `huesift serve`: it shows what the server's host holds and sends every click,
// drag and value to it. It keeps no keying or range rule of its own: every picture it draws
// comes from the server as the host and the module made it.
'use strict';

const token = new URLSearchParams(location.search).get('token') || '';
// This page's name to the server, which keeps a drag over the preview the page's own while the
// page is open (another page's press is refused meanwhile).
const pageId = (crypto.randomUUID ? crypto.randomUUID() : String(Math.random()).slice(2));
const pageHeaders = { 'X-Page': pageId };
const $ = (id) => document.getElementById(id);

// Timings of the round trips, read by the browser tests (milliseconds).
const timings = { drag_step: [], slider: [], frame_cached: [], frame_uncached: [], play: [] };
// Counts the page's complete redraws (the tests wait on it).
let drawn = 0;
let compositions = 0;
let state = null;
let zoom = 1, panX = 0, panY = 0;
let busy = 0;
let lastAnswer = null;  // the last command's whole answer (a click's says whether it sampled)
let refreshing = 0;

// Requests are answered one at a time, each with the version it left: a state that arrives
// late (an update's read overtaken by a command) never replaces a newer one.
function adopt(next) {
  if (!state || next.version >= state.version) state = next;
  return state;
}

function url(path, params = {}) {
  const query = new URLSearchParams({ ...params, token });
  return `${path}?${query}`;
}

function showStatus(text, error = false, hint = false) {
  const status = $('status');
  status.textContent = text;
  status.classList.toggle('error', error);
  status.classList.toggle('hint', hint);
}

async function failure(response) {
  let message = `${response.status}`;
  try { message = (await response.json()).error || message; } catch (e) { /* not JSON */ }
  showStatus(message, true);
  throw new Error(message);
}

async function send(path, body = {}) {
  busy++;
  try {
    const response = await fetch(url(path), {
      method: 'POST', headers: { 'Content-Type': 'application/json', ...pageHeaders },
      body: JSON.stringify(body),
    });
    if (!response.ok) await failure(response);
    const answer = await response.json();
    adopt(answer);
    lastAnswer = answer;
    return state;
  } finally {
    busy--;
  }
}

// A picture as the server sends it: rows of RGBA bytes, the size in two headers.
async function picture(path, params = {}, init = undefined) {
  const response = await fetch(url(path, params),
    { ...init, headers: { ...(init && init.headers), ...pageHeaders } });
  if (!response.ok) await failure(response);
  const width = Number(response.headers.get('X-Width'));
  const height = Number(response.headers.get('X-Height'));
  const bytes = new Uint8ClampedArray(await response.arrayBuffer());
  return { width, height, bytes, headers: response.headers };
}

function draw(canvas, pic) {
  if (canvas.width !== pic.width || canvas.height !== pic.height) {
    canvas.width = pic.width;
    canvas.height = pic.height;
  }
  canvas.getContext('2d').putImageData(new ImageData(pic.bytes, pic.width, pic.height), 0, 0);
}

// A viewer shows the frame reduced when it is zoomed out: every step-th pixel of every step-th
// row, as the server picks them, so that no more comes over than the screen can show.
function stepFor(scale) {
  let step = 1;
  while (step < 8 && scale * step * 2 <= 1) step *= 2;
  return step;
}

function viewParams() {
  const mode = $('mode').value;
  const params = { view: mode, step: $('comp').dataset.step || '1' };
  if (mode === 'colour') params.background = $('background').value.slice(1);
  return params;
}

// ---- Compare: the wipe, the exposure and the display transform ------------------------------

// How a colour value the server sent is shown, as a table of the 256 values: the exposure in
// stops applied in linear light and the result encoded for an sRGB display ("srgb"), or the
// values multiplied as they are ("raw"). The values are taken as sRGB-encoded unless the state
// says the key space is linear, which the sRGB display then encodes.
function displayTable() {
  const stops = Number($('exposure').value);
  const raw = $('display').value === 'raw';
  const linear = Boolean(state && state.key_space_linear);
  if (stops === 0 && (raw || !linear)) return null;
  const gain = 2 ** stops;
  const decode = (v) => (v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
  const encode = (v) => (v <= 0.0031308 ? v * 12.92 : 1.055 * v ** (1 / 2.4) - 0.055);
  const table = new Uint8ClampedArray(256);
  for (let i = 0; i < 256; i++) {
    const v = i / 255;
    const shown = raw ? v * gain : encode((linear ? v : decode(v)) * gain);
    table[i] = Math.round(Math.min(1, Math.max(0, shown)) * 255);
  }
  return table;
}

// Colour channels through the display table; alpha, and a matte (alpha shown as grey), as
// they are.
function displayed(pic, table) {
  if (!table) return pic;
  const bytes = pic.bytes;
  for (let i = 0; i < bytes.length; i += 4) {
    bytes[i] = table[bytes[i]];
    bytes[i + 1] = table[bytes[i + 1]];
    bytes[i + 2] = table[bytes[i + 2]];
  }
  return pic;
}

// The original left of column `at` of the view, the view from there on.
function wiped(original, view, at) {
  const columns = Math.round(view.width * at);
  const out = view.bytes;
  for (let y = 0; y < view.height; y++) {
    const row = y * view.width * 4;
    out.set(original.bytes.subarray(row, row + columns * 4), row);
  }
  return view;
}

// `other`: another frame than the session's ({ frame, loop }), for playing.
async function drawComposition(other = {}) {
  const params = { ...viewParams(), ...other };
  const wipe = $('wipe').checked && params.view !== 'original';
  const [pic, original] = await Promise.all([
    picture('/api/image', params),
    wipe ? picture('/api/image', { ...other, view: 'original', step: params.step }) : null,
  ]);
  const table = displayTable();
  if (params.view !== 'matte') displayed(pic, table);
  draw($('comp'), wipe ? wiped(displayed(original, table), pic, Number($('wipe-at').value) / 100) : pic);
  compositions++;
  return pic.headers.get('X-Cached') !== '0';
}

async function drawPanel() {
  const pic = await picture('/api/panel');
  draw($('panel'), pic);
  $('panel').style.setProperty('--panel-width', pic.width);
}

async function drawLayer() {
  draw($('layer'), await picture('/api/image', { view: 'original', step: $('layer').dataset.step || '1' }));
}

// ---- Inspect: the pixel under the cursor and the histogram -----------------------------------

// One readout in flight; the pointer moved meanwhile asks next for where it is last.
const readout = { inFlight: false, next: null, last: null, shown: 0 };
async function readPixel(p) {
  if (readout.inFlight) {
    readout.next = p;
    return;
  }
  readout.inFlight = true;
  try {
    const response = await fetch(url('/api/pixel', p), { headers: pageHeaders });
    if (response.ok) showPixel(await response.json());
  } catch (e) { /* the next move asks again */ }
  readout.inFlight = false;
  const next = readout.next;
  readout.next = null;
  if (next) readPixel(next);
}

function showPixel(r) {
  readout.last = r;
  const box = $('readout');
  box.textContent = `${r.x}, ${r.y}`;
  const part = (label, text) => {
    const b = document.createElement('b');
    b.textContent = `${label} ${text}`;
    box.append(b);
  };
  part(`stored (${r.stored.bits}-bit)`, r.stored.rgba.slice(0, 3).join(' '));
  part('key space', r.key.join(' '));
  part(r.space, r.names.map((n, i) => `${n} ${r.channels[i]}`).join(' '));
  part('alpha', r.alpha);
  readout.shown++;
}

// The histogram of each channel, its counts on a root scale (a screen's peak beside small
// ones), with the channel's Min and Max drawn over it and the values outside them shaded.
let histogram = null;
const CHANNEL_COLOURS = ['#ddd', '#e66', '#69f'];
function drawHistogram() {
  const canvas = $('histogram');
  const context = canvas.getContext('2d');
  context.clearRect(0, 0, canvas.width, canvas.height);
  if (!histogram || !state) return;
  $('histogram-title').textContent = `Histogram (${histogram.space})`;
  const rowHeight = canvas.height / 3;
  // As the controls show them: a slider moved or a drag step shows before the server answers.
  const value = (name) => {
    const input = document.querySelector(`.param[data-name="${name}"] .value`);
    return input && input.value !== '' ? Number(input.value) : (state.params.find((p) => p.name === name) || {}).value;
  };
  histogram.counts.forEach((counts, k) => {
    const top = k * rowHeight;
    const peak = Math.sqrt(Math.max(1, ...counts));
    context.fillStyle = CHANNEL_COLOURS[k];
    counts.forEach((c, v) => {
      const h = (Math.sqrt(c) / peak) * (rowHeight - 14);
      context.fillRect(v, top + rowHeight - h, 1, h);
    });
    const min = value(`min${k + 1}`), max = value(`max${k + 1}`);
    context.fillStyle = 'rgba(0, 0, 0, 0.55)';
    context.fillRect(0, top, Math.min(min, max), rowHeight);
    context.fillRect(Math.max(min, max) + 1, top, 255 - Math.max(min, max), rowHeight);
    context.fillStyle = '#fc3';
    context.fillRect(min, top, 1, rowHeight);
    context.fillRect(max, top, 1, rowHeight);
    context.fillStyle = '#aaa';
    context.font = '10px sans-serif';
    context.fillText(`${histogram.names[k]}  ${min}..${max}`, 3, top + 10);
  });
}

async function fetchHistogram() {
  const response = await fetch(url('/api/histogram'), { headers: pageHeaders });
  if (!response.ok) return;
  histogram = await response.json();
  drawHistogram();
}

async function refreshAll() {
  refreshing++;
  try {
    await Promise.all([drawComposition(), drawPanel(), drawLayer(), fetchHistogram()]);
    showControls();
    drawn++;
  } finally {
    refreshing--;
  }
}

// Nothing sent and not answered, nothing drawing.
const idle = () => busy === 0 && refreshing === 0 && !drag && pending.size === 0 &&
  !scrub.inFlight && !play.on && !play.inFlight;

// ---- Parameters ------------------------------------------------------------------------

// One value in flight per parameter: a slider moved while its last value is on its way sends
// only its newest value next. A value that `continues` a slider's movement (every one after
// its first) joins the undo step the movement began; one that stands in for a movement's
// first value still begins a step.
const pending = new Map();

async function sendValue(name, value, started, continues = false) {
  if (pending.has(name)) {
    const waiting = pending.get(name).next;
    const joins = continues && (!waiting || waiting.continues);
    pending.get(name).next = { value, started, continues: joins };
    return;
  }
  pending.set(name, {});
  try {
    // The Finishing group's controls are named "finishing.NAME".
    const finish = name.startsWith('finishing.');
    const body = { name: finish ? name.slice('finishing.'.length) : name, value };
    if (continues) body.continues = true;
    await send(finish ? '/api/finish' : '/api/param', body);
    await drawComposition();
    timings.slider.push(performance.now() - started);
    await Promise.all([drawPanel(), fetchHistogram()]);
    showControls();
    drawn++;
  } catch (e) { /* shown in the status line */ }
  const next = pending.get(name).next;
  pending.delete(name);
  if (next) sendValue(name, next.value, next.started, next.continues);
}

// The frame slider's place of a keyframe at host time `time`: the nearest frame of the shot.
// The clock starts at the shot's first frame, and a frame lasts den units of it.
function frameOfTime(time) {
  const number = state.frame_numbers[0] + time / state.fps.den;
  let best = 0;
  state.frame_numbers.forEach((n, i) => {
    if (Math.abs(n - number) < Math.abs(state.frame_numbers[best] - number)) best = i;
  });
  return best;
}

function buildControls() {
  const box = $('params');
  box.textContent = '';
  for (const p of state.params) {
    const row = document.createElement('div');
    row.className = 'param';
    row.dataset.name = p.name;
    const key = document.createElement('input');
    key.type = 'checkbox';
    key.className = 'keytoggle';
    key.title = 'Keyframes';
    key.setAttribute('aria-label', `${p.label} keyframes`);
    key.addEventListener('change', () => send('/api/keyframe', { name: p.name, on: key.checked })
      .then(refreshAll).catch(() => showControls()));
    const label = document.createElement('label');
    label.textContent = p.label;
    row.append(key, label);
    if (p.choices) {
      const select = document.createElement('select');
      select.className = 'value';
      select.setAttribute('aria-label', p.label);
      p.choices.split('|').forEach((choice, i) => {
        const option = document.createElement('option');
        option.value = String(p.min + i);
        option.textContent = choice;
        select.append(option);
      });
      select.addEventListener('change', () =>
        sendValue(p.name, Number(select.value), performance.now()));
      select.style.gridColumn = '3 / 5';
      row.append(select);
    } else {
      const slider = document.createElement('input');
      slider.type = 'range';
      slider.className = 'slider';
      slider.min = p.min;
      slider.max = p.max;
      slider.setAttribute('aria-label', p.label);
      const number = document.createElement('input');
      number.type = 'number';
      number.className = 'value';
      number.min = p.min;
      number.max = p.max;
      number.setAttribute('aria-label', `${p.label} value`);
      // A movement lasts from its first input event to the change event that ends it.
      let moving = false;
      slider.addEventListener('input', () => {
        number.value = slider.value;
        drawHistogram();
        sendValue(p.name, Number(slider.value), performance.now(), moving);
        moving = true;
      });
      slider.addEventListener('change', () => { moving = false; });
      number.addEventListener('change', () => {
        if (number.value === '') return;
        sendValue(p.name, Number(number.value), performance.now());
      });
      row.append(slider, number);
    }
    const keys = document.createElement('div');
    keys.className = 'keys';
    row.append(keys);
    box.append(row);
  }
  buildFinishing(box);
}

// The stages after the module, under its controls: a slider and a number each, one undo step
// a movement as for a parameter; they hold no keyframes.
function buildFinishing(box) {
  const title = document.createElement('h2');
  title.textContent = 'Finishing';
  box.append(title);
  for (const c of state.finishing.controls) {
    const name = `finishing.${c.name}`;
    const row = document.createElement('div');
    row.className = 'finish';
    row.dataset.name = name;
    const label = document.createElement('label');
    label.textContent = c.label;
    label.style.gridColumn = '2';
    const slider = document.createElement('input');
    slider.type = 'range';
    slider.className = 'slider';
    const number = document.createElement('input');
    number.type = 'number';
    number.className = 'value';
    for (const input of [slider, number]) {
      input.min = c.min;
      input.max = c.max;
      input.step = c.step;
    }
    slider.setAttribute('aria-label', c.label);
    number.setAttribute('aria-label', `${c.label} value`);
    let moving = false;
    slider.addEventListener('input', () => {
      number.value = slider.value;
      sendValue(name, Number(slider.value), performance.now(), moving);
      moving = true;
    });
    slider.addEventListener('change', () => { moving = false; });
    number.addEventListener('change', () => {
      if (number.value !== '') sendValue(name, Number(number.value), performance.now());
    });
    row.append(label, slider, number);
    box.append(row);
  }
  const row = document.createElement('div');
  row.className = 'finish';
  const label = document.createElement('label');
  label.textContent = 'Screen colour';
  label.style.gridColumn = '2';
  const screen = document.createElement('input');
  screen.type = 'color';
  screen.id = 'screen';
  screen.setAttribute('aria-label', 'Screen colour');
  screen.addEventListener('change', () => send('/api/screen', { colour: screen.value.slice(1) })
    .then(refreshAll).catch(() => showControls()));
  row.append(label, screen);
  box.append(row);
}

function showControls() {
  if (!state) return;
  drawHistogram();
  $('input-name').textContent = state.input.split('/').pop();
  $('input-name').title = state.input;
  $('undo').disabled = state.undo === 0;
  $('redo').disabled = state.redo === 0;
  for (const p of state.params) {
    const row = document.querySelector(`.param[data-name="${p.name}"]`);
    if (!row) continue;
    const value = row.querySelector('.value');
    if (document.activeElement !== value) value.value = String(p.value);
    const slider = row.querySelector('.slider');
    if (slider && !pending.has(p.name)) slider.value = String(p.value);
    row.querySelector('.keytoggle').checked = p.keyframes.length > 0;
    const keys = row.querySelector('.keys');
    keys.hidden = state.frames <= 1;
    keys.textContent = '';
    const last = Math.max(1, state.frames - 1);
    for (const k of p.keyframes) {
      const mark = document.createElement('span');
      mark.style.left = `${(100 * frameOfTime(k.time)) / last}%`;
      mark.title = `frame ${frameOfTime(k.time)}: ${k.value}`;
      keys.append(mark);
    }
  }
  for (const c of state.finishing.controls) {
    const row = document.querySelector(`.finish[data-name="finishing.${c.name}"]`);
    if (!row) continue;
    const value = row.querySelector('.value');
    if (document.activeElement !== value) value.value = String(c.value);
    if (!pending.has(`finishing.${c.name}`)) row.querySelector('.slider').value = String(c.value);
  }
  if ($('screen')) $('screen').value = `#${state.finishing.screen.toLowerCase()}`;
  $('timeline').hidden = state.frames <= 1;
  $('frame').max = String(state.frames - 1);
  if (!scrub.moving) showFrame(state.frame);
  $('rate').textContent = rateText();
}

// ---- Frames: scrub, step, play --------------------------------------------------------------

function rateText() {
  const fps = state.fps.num / state.fps.den;
  return `${Number.isInteger(fps) ? fps : fps.toFixed(3).replace(/0+$/, '')} fps`;
}

// Frame `f` (number `n`) as a timecode at the shot's rate, counted in whole frames a second (a
// 29.97 shot counts 30): from a video's own timecode when it has one (the server's for a
// drop-frame one, which the page does not count), else from the frame number.
function timecode(f, n) {
  const base = Math.round(state.fps.num / state.fps.den);
  const pad = (v) => String(v).padStart(2, '0');
  let start = 0;
  if (state.start_timecode) {
    const fields = state.start_timecode.split(/[:;]/).map(Number);
    if (state.start_timecode.includes(';') || fields.length !== 4) {
      return f === state.frame ? state.timecode : '';
    }
    start = ((fields[0] * 60 + fields[1]) * 60 + fields[2]) * base + fields[3];
    n = f;
  }
  const total = start + n;
  const seconds = Math.floor(total / base);
  return `${pad(Math.floor(seconds / 3600) % 24)}:${pad(Math.floor(seconds / 60) % 60)}:` +
    `${pad(seconds % 60)}:${pad(total % base)}`;
}

function showFrame(f) {
  $('frame').value = String(f);
  const n = state.frame_numbers[f];
  $('frame-number').textContent = String(n);
  $('timecode').textContent = timecode(f, n);
}

// One frame change in flight: the slider moved meanwhile asks next for the frame it stands at
// last. `moving`: the slider is held, and shows its own frame. Each change is timed from its
// request to the composite drawn, apart by whether the server had the keyed frame.
const scrub = { inFlight: false, next: null, moving: false };
async function goFrame(f, { full = true, loop = false } = {}) {
  if (scrub.inFlight) {
    scrub.next = { f, full, loop };
    return false;
  }
  scrub.inFlight = true;
  const started = performance.now();
  try {
    busy++;
    try {
      await send('/api/frame', loop ? { frame: f, loop } : { frame: f });
    } finally {
      busy--;
    }
    await drawComposition();
    (lastAnswer.cached ? timings.frame_cached : timings.frame_uncached)
      .push(performance.now() - started);
    if (full) {
      await Promise.all([drawPanel(), drawLayer(), fetchHistogram()]);
      showControls();
      drawn++;
    }
  } catch (e) { /* shown in the status line */ }
  scrub.inFlight = false;
  const next = scrub.next;
  scrub.next = null;
  if (next) await goFrame(next.f, next);
  return true;
}

$('frame').addEventListener('input', () => {
  scrub.moving = true;
  const f = Number($('frame').value);
  showFrame(f);
  goFrame(f);
});
$('frame').addEventListener('change', () => {
  scrub.moving = false;
  goFrame(Number($('frame').value));
});

// Playing: a frame is due every 1/rate seconds; one due while the last is still on its way is
// dropped (counted on screen) and the next due is asked for instead.
// The frames played are only shown, each asked for by number with no frame change (the session
// stays where play began); the frame shown last becomes the session's when play stops.
const play = { on: false, timer: 0, dropped: 0, due: 0, started: 0, from: 0, inFlight: false,
               shown: 0 };
function showDropped() {
  $('dropped').textContent = play.dropped ? `${play.dropped} dropped` : '';
  $('dropped').classList.toggle('dropping', play.dropped > 0);
}
function stopPlaying() {
  if (!play.on) return;
  play.on = false;
  clearTimeout(play.timer);
  $('play').textContent = '\u25B6';
  $('play').setAttribute('aria-label', 'Play');
  settle();
}
// Once the last frame played is on screen, the session goes to it.
async function settle() {
  while (play.inFlight) await new Promise((resolve) => setTimeout(resolve, 5));
  if (play.on) return;
  if (play.shown !== state.frame) await goFrame(play.shown);
  else await refreshAll().catch(() => {});
}
async function playFrame(f) {
  play.inFlight = true;
  const started = performance.now();
  try {
    const cached = await drawComposition({ frame: f, loop: $('loop').checked ? '1' : '0' });
    (cached ? timings.frame_cached : timings.frame_uncached).push(performance.now() - started);
    timings.play.push(performance.now() - started);
    play.shown = f;
  } catch (e) {
    stopPlaying();
  } finally {
    play.inFlight = false;
  }
}
function playTick() {
  if (!play.on) return;
  const period = (1000 * state.fps.den) / state.fps.num;
  // Frames due since the start: frame from + n is due n periods after it (a timer that fires
  // a little early still moves on by one).
  const index = Math.max(play.due + 1, Math.floor((performance.now() - play.started) / period));
  if (index > play.due + 1) play.dropped += index - play.due - 1;
  play.due = index;
  let f = play.from + index;
  if (f >= state.frames) {
    if (!$('loop').checked) {
      f = state.frames - 1;
      stopPlaying();
    } else {
      f %= state.frames;
    }
  }
  if (play.inFlight) {
    play.dropped++;
  } else {
    showFrame(f);
    playFrame(f);
  }
  showDropped();
  if (play.on) play.timer = setTimeout(playTick, Math.max(0, play.started + (index + 1) * period - performance.now()));
}
function startPlaying() {
  if (play.on || state.frames <= 1) return;
  play.on = true;
  play.dropped = 0;
  play.due = 0;
  play.from = state.frame === state.frames - 1 && !$('loop').checked ? -1 : state.frame;
  play.shown = state.frame;
  play.started = performance.now();
  $('play').textContent = '\u25AE\u25AE';
  $('play').setAttribute('aria-label', 'Pause');
  showDropped();
  play.timer = setTimeout(playTick, (1000 * state.fps.den) / state.fps.num);
}
function togglePlay() {
  if (play.on) stopPlaying();
  else startPlaying();
}
function stepBy(d) {
  stopPlaying();
  const f = Math.min(Math.max(state.frame + d, 0), state.frames - 1);
  showFrame(f);
  return goFrame(f);
}
$('play').addEventListener('click', togglePlay);
$('step-back').addEventListener('click', () => stepBy(-1));
$('step-forward').addEventListener('click', () => stepBy(1));
$('first').addEventListener('click', () => stepBy(-state.frames));

function showValues(values) {
  requestAnimationFrame(drawHistogram);
  for (const [name, value] of Object.entries(values)) {
    const row = document.querySelector(`.param[data-name="${name}"]`);
    if (!row) continue;
    row.querySelector('.value').value = String(value);
    const slider = row.querySelector('.slider');
    if (slider) slider.value = String(value);
  }
}

// ---- The panel: clicks and drags go to the module ----------------------------------------

function panelPoint(event) {
  const canvas = $('panel');
  const box = canvas.getBoundingClientRect();
  const x = Math.floor(((event.clientX - box.left) * canvas.width) / box.width);
  const y = Math.floor(((event.clientY - box.top) * canvas.height) / box.height);
  return {
    x: Math.min(Math.max(x, 0), canvas.width - 1),
    y: Math.min(Math.max(y, 0), canvas.height - 1),
  };
}

let drag = null;

// The eyedropper whose button the last press on the panel landed on, for "Keep tool".
let lastTool = null;
function buttonAt(point) {
  return state.panel.buttons.find((b) => point.x >= b.rect[0] && point.y >= b.rect[1] &&
    point.x < b.rect[2] && point.y < b.rect[3]);
}

// The drag's path over the preview, drawn while the button is held so that the user sees
// where it went (an add-drag that crossed the subject keys the subject out).
const dragPath = [];
function drawDragPath() {
  const canvas = $('drag-path');
  const panel = $('panel');
  if (canvas.width !== panel.width || canvas.height !== panel.height) {
    canvas.width = panel.width;
    canvas.height = panel.height;
  }
  const context = canvas.getContext('2d');
  context.clearRect(0, 0, canvas.width, canvas.height);
  if (dragPath.length === 0) return;
  context.save();
  context.beginPath();
  context.rect(0, 0, state.panel.preview.width, state.panel.preview.height);
  context.clip();
  context.strokeStyle = '#ff0';
  context.fillStyle = '#ff0';
  context.lineWidth = 1;
  context.beginPath();
  dragPath.forEach((p, i) => (i ? context.lineTo(p.x + 0.5, p.y + 0.5) : context.moveTo(p.x + 0.5, p.y + 0.5)));
  context.stroke();
  context.fillRect(dragPath[0].x - 1, dragPath[0].y - 1, 3, 3);
  context.restore();
}
function clearDragPath() {
  dragPath.length = 0;
  drawDragPath();
}

async function dragStep() {
  if (!drag || drag.inFlight || !drag.next) return;
  const { point, started } = drag.next;
  drag.next = null;
  drag.inFlight = true;
  try {
    const pic = await picture('/api/move', {}, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(point),
    });
    draw($('panel'), pic);
    timings.drag_step.push(performance.now() - started);
    const step = JSON.parse(pic.headers.get('X-Step'));
    showValues(step.values);
  } catch (e) { /* shown in the status line */ }
  if (!drag) return;
  drag.inFlight = false;
  if (drag.next) dragStep();
  else if (drag.released) finishDrag();
}

async function finishDrag() {
  drag = null;
  clearDragPath();
  try {
    await send('/api/release');
    await refreshAll();
  } catch (e) { /* shown */ }
}

$('panel').addEventListener('pointerdown', async (event) => {
  if (event.button !== 0) return;
  event.preventDefault();
  const point = panelPoint(event);
  drag = { inFlight: true, next: null, released: false };
  try {
    await send('/api/press', point);
  } catch (e) {
    drag = null;
    return;
  }
  if (!state.dragging) {
    drag = null;
    const button = buttonAt(point);
    if (button) lastTool = button.tool;
    await refreshAll();
    return;
  }
  dragPath.push(point);
  drawDragPath();
  // The press samples where it lands, as the module's first look at the mouse finds it there:
  // its preview and values show before any move.
  try {
    await drawPanel();
    showControls();
  } catch (e) { /* shown in the status line */ }
  drag.inFlight = false;
  if (drag.next) dragStep();
  else if (drag.released) finishDrag();
});

window.addEventListener('pointermove', (event) => {
  if (!drag || drag.released) return;
  drag.next = { point: panelPoint(event), started: performance.now() };
  if (dragPath.length) {
    dragPath.push(drag.next.point);
    drawDragPath();
  }
  dragStep();
});

window.addEventListener('pointerup', () => {
  if (!drag || drag.released) return;
  drag.released = true;
  if (!drag.inFlight) finishDrag();
});

// Pointer events carry the position to a fraction of a pixel, so that a zoomed viewer maps a
// point to the layer pixel under it exactly.

// ---- Viewers: a click picks, shift-drag picks over a rectangle, a drag pans ----------------

// The layer pixel under the pointer, whatever the zoom and the viewer's step.
function layerPixel(canvas, event) {
  const box = canvas.getBoundingClientRect();
  const step = Number(canvas.dataset.step || 1);
  return {
    x: Math.floor(((event.clientX - box.left) * canvas.width * step) / box.width),
    y: Math.floor(((event.clientY - box.top) * canvas.height * step) / box.height),
  };
}

function inside(p) {
  return p.x >= 0 && p.y >= 0 && p.x < state.width && p.y < state.height;
}

function applyZoom() {
  const canvas = $('comp');
  const step = stepFor(zoom);
  const redraw = String(step) !== canvas.dataset.step;
  canvas.dataset.step = String(step);
  canvas.style.transform = `translate(${panX}px, ${panY}px) scale(${zoom * step})`;
  $('zoom-level').textContent = `${Math.round(zoom * 100)}%`;
  return redraw;
}

async function fit() {
  const viewport = $('comp-viewport');
  zoom = Math.min(viewport.clientWidth / state.width, viewport.clientHeight / state.height);
  panX = (viewport.clientWidth - state.width * zoom) / 2;
  panY = (viewport.clientHeight - state.height * zoom) / 2;
  if (applyZoom()) await drawComposition();
}

function fitLayer() {
  const viewport = $('layer-viewport');
  const canvas = $('layer');
  const scale = Math.min(viewport.clientWidth / state.width, viewport.clientHeight / state.height);
  const step = stepFor(scale);
  canvas.dataset.step = String(step);
  canvas.style.transform = `scale(${scale * step})`;
}

function zoomAt(factor, cx, cy) {
  const next = Math.min(32, Math.max(1 / 32, zoom * factor));
  panX = cx - ((cx - panX) * next) / zoom;
  panY = cy - ((cy - panY) * next) / zoom;
  zoom = next;
  if (applyZoom()) drawComposition().catch(() => {});
}

function watchViewer(viewport, canvas, view, pans) {
  let press = null;
  viewport.addEventListener('pointermove', (event) => {
    if (press || !state) return;
    const p = layerPixel(canvas, event);
    if (inside(p)) readPixel(p);
  });
  viewport.addEventListener('pointerdown', (event) => {
    if (event.button !== 0) return;
    event.preventDefault();
    press = { x: event.clientX, y: event.clientY, panX, panY, shift: event.shiftKey,
              pixel: layerPixel(canvas, event), moved: false };
  });
  viewport.addEventListener('pointermove', (event) => {
    if (!press) return;
    const dx = event.clientX - press.x, dy = event.clientY - press.y;
    if (Math.abs(dx) + Math.abs(dy) > 3) press.moved = true;
    if (!press.moved) return;
    if (press.shift) {
      const mark = $('rect-mark');
      const box = viewport.getBoundingClientRect();
      mark.hidden = view !== 'comp';
      mark.style.left = `${Math.min(press.x, event.clientX) - box.left}px`;
      mark.style.top = `${Math.min(press.y, event.clientY) - box.top}px`;
      mark.style.width = `${Math.abs(dx)}px`;
      mark.style.height = `${Math.abs(dy)}px`;
    } else if (pans) {
      panX = press.panX + dx;
      panY = press.panY + dy;
      if (applyZoom()) drawComposition().catch(() => {});
    }
  });
  viewport.addEventListener('pointerup', async (event) => {
    if (!press) return;
    const start = press;
    press = null;
    $('rect-mark').hidden = true;
    const end = layerPixel(canvas, event);
    try {
      if (start.shift && start.moved) {
        const clamp = (v, n) => Math.min(Math.max(v, 0), n - 1);
        if (!inside(start.pixel)) return;
        await send('/api/rect', { view, x0: start.pixel.x, y0: start.pixel.y,
                                  x1: clamp(end.x, state.width), y1: clamp(end.y, state.height) });
      } else if (!start.moved && inside(start.pixel)) {
        await send('/api/click', { view, x: start.pixel.x, y: start.pixel.y });
      } else {
        return;
      }
      const sampled = lastAnswer.sampled;
      if (!sampled) {
        showStatus('No eyedropper armed: click one in the panel (or press K, A or S), then the picture', false, true);
      } else if ($('rearm').checked && lastTool) {
        // As the user would: a click on the same eyedropper's button.
        await pressButton(lastTool);
      }
      await refreshAll();
    } catch (e) { /* shown */ }
  });
}

watchViewer($('comp-viewport'), $('comp'), 'comp', true);
watchViewer($('layer-viewport'), $('layer'), 'layer', false);
$('comp-viewport').addEventListener('wheel', (event) => {
  event.preventDefault();
  const box = $('comp-viewport').getBoundingClientRect();
  zoomAt(event.deltaY < 0 ? 1.25 : 0.8, event.clientX - box.left, event.clientY - box.top);
}, { passive: false });
$('zoom-in').addEventListener('click', () => zoomAt(1.25, 0, 0));
$('zoom-out').addEventListener('click', () => zoomAt(0.8, 0, 0));
$('zoom-fit').addEventListener('click', fit);
$('mode').addEventListener('change', () => drawComposition().catch(() => {}));
$('wipe').addEventListener('change', () => {
  $('wipe-at').hidden = !$('wipe').checked;
  drawComposition().catch(() => {});
});
$('wipe-at').addEventListener('input', () => drawComposition().catch(() => {}));
$('exposure').addEventListener('input', () => {
  $('exposure-value').textContent = $('exposure').value;
  drawComposition().catch(() => {});
});
$('exposure').addEventListener('dblclick', () => {
  $('exposure').value = '0';
  $('exposure').dispatchEvent(new Event('input'));
});
$('display').addEventListener('change', () => drawComposition().catch(() => {}));
$('background').addEventListener('input', () => {
  if ($('mode').value === 'colour') drawComposition().catch(() => {});
});

// ---- History, frames, settings ---------------------------------------------------------

$('undo').addEventListener('click', () => send('/api/undo').then(refreshAll).catch(() => {}));
$('redo').addEventListener('click', () => send('/api/redo').then(refreshAll).catch(() => {}));
$('save').addEventListener('click', () => send('/api/save')
  .then(() => showStatus(`saved ${state.settings}`)).catch(() => {}));
// A click on eyedropper `tool`'s button in the panel, as the user makes it.
async function pressButton(tool) {
  const button = state.panel.buttons.find((b) => b.tool === tool);
  await send('/api/press', { x: button.x, y: button.y });
  lastTool = tool;
}

// The keys: eyedroppers, views, play and step, undo. Letters and arrows are left to a field
// that has the focus (a slider's arrows move it).
const TOOL_KEYS = { k: 'key', a: 'add', s: 'subtract' };
const VIEW_KEYS = { c: 'checker', b: 'colour', m: 'matte', o: 'original' };
const shortcuts = {
  tool: (tool) => pressButton(tool).then(refreshAll),
  view: (mode) => {
    $('mode').value = mode;
    return drawComposition();
  },
};
window.addEventListener('keydown', (event) => {
  const key = event.key.toLowerCase();
  if (event.ctrlKey || event.metaKey) {
    if (key === 'z' || key === 'y') {
      event.preventDefault();
      $(event.shiftKey || key === 'y' ? 'redo' : 'undo').click();
    }
    return;
  }
  if (event.altKey || (event.target.closest && event.target.closest('input, select, textarea'))) return;
  let action = null;
  if (TOOL_KEYS[key]) action = () => shortcuts.tool(TOOL_KEYS[key]);
  else if (VIEW_KEYS[key]) action = () => shortcuts.view(VIEW_KEYS[key]);
  else if (key === 'w') action = () => $('wipe').click();
  else if (key === 'r') action = () => { $('rearm').checked = !$('rearm').checked; };
  else if (event.key === ' ') action = togglePlay;
  else if (event.key === 'ArrowLeft') action = () => stepBy(-1);
  else if (event.key === 'ArrowRight') action = () => stepBy(1);
  else if (event.key === 'Home') action = () => stepBy(-state.frames);
  else if (event.key === 'End') action = () => stepBy(state.frames);
  if (!action) return;
  event.preventDefault();
  Promise.resolve().then(action).catch(() => {});
});

// Live updates: another page (or tab) changed something. A server with as many pages open as
// it serves live updates to answers 503, which ends an event source for good: this page asks
// again a little later.
function listen() {
  const events = new EventSource(url('/api/events', { page: pageId }));
  events.onerror = () => {
    if (events.readyState === EventSource.CLOSED) setTimeout(listen, 5000);
  };
  events.onmessage = async (message) => {
    const { version } = JSON.parse(message.data);
    if (!idle() || (state && version <= state.version)) return;
    busy++;
    try {
      const response = await fetch(url('/api/state'));
      if (response.ok) adopt(await response.json());
    } finally {
      busy--;
    }
    await refreshAll().catch(() => {});
  };
}

async function start() {
  const response = await fetch(url('/api/state'));
  if (!response.ok) await failure(response);
  adopt(await response.json());
  buildControls();
  applyZoom();
  fitLayer();
  await refreshAll();
  await fit();
  listen();
  showStatus('ready');
}

window.huesift = { timings, ready: start(), state: () => state, drawn: () => drawn, idle,
                    readouts: () => readout.shown, histogram: () => histogram,
                    compositions: () => compositions };
