// The page of `huesift serve`: it shows what the server's host holds and sends every click,
// drag and value to it. It keeps no keying or range rule of its own: every picture it draws
// comes from the server as the host and the module made it.
'use strict';

const token = new URLSearchParams(location.search).get('token') || '';
const $ = (id) => document.getElementById(id);

// Timings of the round trips, read by the browser tests (milliseconds).
const timings = { drag_step: [], slider: [] };
// Counts the page's complete redraws (the tests wait on it).
let drawn = 0;
let compositions = 0;
let state = null;
let zoom = 1, panX = 0, panY = 0;
let busy = 0;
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

function showStatus(text, error = false) {
  const status = $('status');
  status.textContent = text;
  status.classList.toggle('error', error);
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
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
    });
    if (!response.ok) await failure(response);
    return adopt(await response.json());
  } finally {
    busy--;
  }
}

// A picture as the server sends it: rows of RGBA bytes, the size in two headers.
async function picture(path, params = {}, init = undefined) {
  const response = await fetch(url(path, params), init);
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

async function drawComposition() {
  draw($('comp'), await picture('/api/image', viewParams()));
  compositions++;
}

async function drawPanel() {
  const pic = await picture('/api/panel');
  draw($('panel'), pic);
  $('panel').style.setProperty('--panel-width', pic.width);
}

async function drawLayer() {
  draw($('layer'), await picture('/api/image', { view: 'original', step: $('layer').dataset.step || '1' }));
}

async function refreshAll() {
  refreshing++;
  try {
    await Promise.all([drawComposition(), drawPanel(), drawLayer()]);
    showControls();
    drawn++;
  } finally {
    refreshing--;
  }
}

// Nothing sent and not answered, nothing drawing.
const idle = () => busy === 0 && refreshing === 0 && !drag && pending.size === 0;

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
    await drawPanel();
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
  $('frame').value = String(state.frame);
  $('frame-number').textContent = String(state.frame_numbers[state.frame]);
}

function showValues(values) {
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
    await refreshAll();
    return;
  }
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
$('background').addEventListener('input', () => {
  if ($('mode').value === 'colour') drawComposition().catch(() => {});
});

// ---- History, frames, settings ---------------------------------------------------------

$('undo').addEventListener('click', () => send('/api/undo').then(refreshAll).catch(() => {}));
$('redo').addEventListener('click', () => send('/api/redo').then(refreshAll).catch(() => {}));
$('save').addEventListener('click', () => send('/api/save')
  .then(() => showStatus(`saved ${state.settings}`)).catch(() => {}));
$('frame').addEventListener('change', () => send('/api/frame', { frame: Number($('frame').value) })
  .then(refreshAll).catch(() => {}));
window.addEventListener('keydown', (event) => {
  if (!(event.ctrlKey || event.metaKey) || event.key.toLowerCase() !== 'z') return;
  event.preventDefault();
  $(event.shiftKey ? 'redo' : 'undo').click();
});

// Live updates: another page (or tab) changed something. A server with as many pages open as
// it serves live updates to answers 503, which ends an event source for good: this page asks
// again a little later.
function listen() {
  const events = new EventSource(url('/api/events'));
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
                    compositions: () => compositions };
