// huesift serve's page in a real browser (Debian's chromium, driven by playwright-core): every
// click and drag goes through the page's own handlers to the server, and what the page ends
// with is held against `huesift key` run on the same input with the same picks and drags.
//
//   HUESIFT_PROGRAM=build/bin/huesift node --test tests/serve/browser.test.mjs
//
// HUESIFT_SCREENSHOT=FILE also saves a picture of the page keying the demo frame;
// HUESIFT_TIMINGS=FILE writes the measured round trips there as JSON.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

// The driver and the PNG reader come from tests/serve/node_modules, which make test installs.
const { chromium, pngjs } = await Promise.all([import('playwright-core'), import('pngjs')])
  .then(([driver, png]) => ({ chromium: driver.chromium, pngjs: png.default }))
  .catch(() => {
    throw new Error('tests/serve/node_modules is missing: make test installs it (npm ci there)');
  });

const PROGRAM = process.env.HUESIFT_PROGRAM && path.resolve(process.env.HUESIFT_PROGRAM);
assert.ok(PROGRAM, 'HUESIFT_PROGRAM names the huesift program');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'huesift-serve-'));
let plate;  // the demo's green-screen frame, 640 x 480
let browser;
const servers = [];

function huesift(...args) {
  return execFileSync(PROGRAM, args, { cwd: work, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}

// `huesift key` on the plate with `args`; its report and the named outputs.
function keyWithCli(name, args) {
  const out = (suffix) => path.join(work, `${name}-${suffix}`);
  huesift('key', plate, out('keyed.png'), '--report', out('report.json'), '--panel', out('panel.png'),
    '--composite', out('composite.png'), ...args);
  return {
    report: JSON.parse(fs.readFileSync(out('report.json'), 'utf8')),
    panel: pngjs.PNG.sync.read(fs.readFileSync(out('panel.png'))),
    composite: pngjs.PNG.sync.read(fs.readFileSync(out('composite.png'))),
  };
}

// Starts `huesift serve` on `input` (any free port) and reads the address it prints.
// `stderr`: 'pipe' to read what it says (server.said).
async function startServer(input, ...args) {
  const stderr = args[0] && args[0].stderr ? args.shift().stderr : 'inherit';
  const settings = path.join(work, `settings-${servers.length}.json`);
  const child = spawn(PROGRAM, ['serve', input, '--port', '0', '--save-settings', settings, ...args],
    { cwd: work, stdio: ['ignore', 'pipe', stderr] });
  let said = '';
  child.stderr?.on('data', (chunk) => { said += chunk; });
  const lines = readline.createInterface({ input: child.stdout });
  const address = await new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`huesift serve exited with ${code}`)));
    lines.once('line', resolve);
  });
  const url = new URL(address);
  const server = { child, address, url, token: url.searchParams.get('token'), settings,
    said: () => said };
  servers.push(server);
  return server;
}

async function stopServer(server) {
  if (server.child.exitCode !== null) return server.child.exitCode;
  const exited = new Promise((resolve) => server.child.once('exit', (code) => resolve(code)));
  server.child.kill('SIGTERM');
  return exited;
}

// A raw request, with whatever headers the test chooses (a browser would not let it).
function request(server, { method = 'GET', pathname = '/api/state', token = server.token,
  headers = {}, body } = {}) {
  const query = token === null ? '' : `?token=${token}`;
  return new Promise((resolve, reject) => {
    const req = http.request({
      host: '127.0.0.1', port: server.url.port, method, path: `${pathname}${query}`,
      headers: { Host: server.url.host, ...headers },
    }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString() }));
    });
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

// Waits for `condition` (an async test of the server's state) to hold, asking again and again.
async function until(condition, timeout = 10000) {
  const end = Date.now() + timeout;
  while (!(await condition())) {
    assert.ok(Date.now() < end, 'the condition never held');
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

async function openPage(server) {
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  await page.goto(server.address);
  await page.evaluate(() => window.huesift.ready);
  return page;
}

// The page's state and its count of complete redraws; an action is over once the page has
// redrawn after it and has nothing else under way.
const pageState = (page) => page.evaluate(() => window.huesift.state());
const drawnCount = (page) => page.evaluate(() => window.huesift.drawn());
async function afterRedraw(page, action) {
  const before = await drawnCount(page);
  await action();
  await page.waitForFunction((n) => window.huesift.drawn() > n && window.huesift.idle(), before);
}

function valuesOf(state) {
  return Object.fromEntries(state.params.map((p) => [p.name, p.value]));
}

// The pixel at (x, y) of a canvas, in the page's coordinates, wherever zoom and pan put it.
async function pointOf(page, id, x, y) {
  const box = await page.evaluate((canvasId) => {
    const canvas = document.getElementById(canvasId);
    const r = canvas.getBoundingClientRect();
    const step = Number(canvas.dataset.step || 1);  // a viewer zoomed out shows every step-th pixel
    return { left: r.left, top: r.top, sx: r.width / (canvas.width * step),
             sy: r.height / (canvas.height * step) };
  }, id);
  return { x: box.left + (x + 0.5) * box.sx, y: box.top + (y + 0.5) * box.sy };
}

async function clickAt(page, id, x, y) {
  const p = await pointOf(page, id, x, y);
  await page.mouse.click(p.x, p.y);
}

async function canvasPixels(page, id) {
  const { width, height, data } = await page.evaluate((canvasId) => {
    const canvas = document.getElementById(canvasId);
    const bytes = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return { width: canvas.width, height: canvas.height, data: btoa(text) };
  }, id);
  return { width, height, data: Buffer.from(data, 'base64') };
}

// Both pictures hold the same colour at every pixel (PNGs from pngjs are RGBA too).
function assertSamePicture(actual, expected, what) {
  assert.equal(actual.width, expected.width, `${what}: width`);
  assert.equal(actual.height, expected.height, `${what}: height`);
  let differing = 0, first = -1;
  for (let i = 0; i < actual.data.length; i += 4) {
    if (actual.data[i] !== expected.data[i] || actual.data[i + 1] !== expected.data[i + 1] ||
        actual.data[i + 2] !== expected.data[i + 2]) {
      if (first < 0) first = i / 4;
      differing++;
    }
  }
  assert.equal(differing, 0, `${what}: ${differing} pixels differ, the first at ` +
    `${first % actual.width},${Math.floor(first / actual.width)}`);
}

// The grey matte of a keyed picture: its alpha in every colour channel.
function matteOf(keyed) {
  const matte = { width: keyed.width, height: keyed.height, data: Buffer.alloc(keyed.data.length) };
  for (let i = 0; i < keyed.data.length; i += 4) {
    matte.data.fill(keyed.data[i + 3], i, i + 3);
    matte.data[i + 3] = 255;
  }
  return matte;
}

// What the composition viewer shows once it has drawn again after `action`.
async function redrawnAfter(page, action) {
  const before = await page.evaluate(() => window.huesift.compositions());
  await action();
  await page.waitForFunction((n) => window.huesift.compositions() > n, before);
  return canvasPixels(page, 'comp');
}

// What the page's View shows once it has drawn it.
function showView(page, mode) {
  return redrawnAfter(page, () => page.getByLabel('View').selectOption(mode));
}

// Frame `n` (from 0) of a video, decoded by the ffmpeg program into a PNG.
function videoFrame(video, n) {
  const out = path.join(work, `${path.basename(video)}-${n}.png`);
  execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-i', video,
    '-vf', `select=eq(n\\,${n})`, '-frames:v', '1', out]);
  return pngjs.PNG.sync.read(fs.readFileSync(out));
}

async function clickTool(page, tool) {
  const state = await pageState(page);
  const button = state.panel.buttons.find((b) => b.tool === tool);
  await afterRedraw(page, () => clickAt(page, 'panel', button.x, button.y));
}

// A drag over the panel's preview through `points`, one step at a time: each move waits for
// the page to have drawn the preview of the step before it.
async function dragOverPreview(page, points, { release = true } = {}) {
  const steps = () => page.evaluate(() => window.huesift.timings.drag_step.length);
  const start = await pointOf(page, 'panel', points[0][0], points[0][1]);
  await page.mouse.move(start.x, start.y);
  await page.mouse.down();
  await page.waitForFunction(() => window.huesift.state().dragging);
  for (const [x, y] of points) {
    const before = await steps();
    const p = await pointOf(page, 'panel', x, y);
    // A quarter pixel aside, so that even a step to the press's own pixel is a move.
    await page.mouse.move(p.x + 0.25, p.y + 0.25);
    await page.waitForFunction((n) => window.huesift.timings.drag_step.length > n, before);
  }
  if (release) await afterRedraw(page, () => page.mouse.up());
}

before(async () => {
  huesift('demo', '--out', work);
  plate = path.join(work, 'greenscreen.png');
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
});

after(async () => {
  await browser?.close();
  for (const server of servers) await stopServer(server);
  fs.rmSync(work, { recursive: true, force: true });
});

describe('keying by hand', () => {
  test('a pick in the composition viewer keys as huesift key --pick does', async () => {
    const server = await startServer(plate);
    const page = await openPage(server);
    await clickTool(page, 'key');
    await afterRedraw(page, () => clickAt(page, 'comp', 20, 20));
    const cli = keyWithCli('pick', ['--pick', '20,20', '--view', 'comp']);
    assert.deepEqual(valuesOf(await pageState(page)), cli.report.parameters);
    assertSamePicture(await canvasPixels(page, 'comp'), cli.composite, 'the composite');
    assertSamePicture(await canvasPixels(page, 'panel'), cli.panel, 'the panel');
    await page.close();
  });

  test('a pick in the layer viewer with each tool in turn keys as the same picks do', async () => {
    const server = await startServer(plate);
    const page = await openPage(server);
    const picks = [['key', 30, 40], ['add', 600, 60], ['subtract', 320, 240]];
    for (const [tool, x, y] of picks) {
      await clickTool(page, tool);
      await afterRedraw(page, () => clickAt(page, 'layer', x, y));
    }
    const cli = keyWithCli('layer', picks.flatMap(([tool, x, y]) => ['--pick', `${tool}@${x},${y}`]));
    assert.deepEqual(valuesOf(await pageState(page)), cli.report.parameters);
    assertSamePicture(await canvasPixels(page, 'panel'), cli.panel, 'the panel');
    await page.close();
  });

  test('a drag over the preview ends with the values of --drag along the same path', async () => {
    const server = await startServer(plate);
    const page = await openPage(server);
    const path_ = [[10, 10], [60, 30], [120, 80], [170, 20]];
    await clickTool(page, 'key');
    await dragOverPreview(page, path_.slice(0, 1));
    await clickTool(page, 'add');
    await dragOverPreview(page, path_);
    const cli = keyWithCli('drag', ['--drag', 'key@10,10',
      '--drag', `add@${path_.map((p) => p.join(',')).join(':')}`]);
    assert.deepEqual(valuesOf(await pageState(page)), cli.report.parameters);
    assertSamePicture(await canvasPixels(page, 'panel'), cli.panel, 'the panel');
    assertSamePicture(await canvasPixels(page, 'comp'), cli.composite, 'the composite');
    await page.close();
  });

  test('shift-drag in the viewer picks the armed tool at its first pixel, then adds the rest', async () => {
    const server = await startServer(plate);
    const page = await openPage(server);
    await clickTool(page, 'key');
    // A rectangle of 3 x 2 layer pixels, from its lower right corner up to its upper left.
    const from = await pointOf(page, 'comp', 302, 201);
    const to = await pointOf(page, 'comp', 300, 200);
    await page.keyboard.down('Shift');
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move((from.x + to.x) / 2, (from.y + to.y) / 2);
    await page.mouse.move(to.x, to.y);
    await afterRedraw(page, () => page.mouse.up());
    await page.keyboard.up('Shift');
    const picks = ['--pick', 'key@302,201'];
    for (const y of [200, 201]) {
      for (const x of [300, 301, 302]) if (!(x === 302 && y === 201)) picks.push('--pick', `add@${x},${y}`);
    }
    const cli = keyWithCli('rect', [...picks, '--view', 'comp']);
    assert.deepEqual(valuesOf(await pageState(page)), cli.report.parameters);
    assertSamePicture(await canvasPixels(page, 'comp'), cli.composite, 'the composite');
    await page.close();
  });

  test('a change made on one page shows on every other page of the server', async () => {
    const server = await startServer(plate);
    const watching = await openPage(server);
    const working = await openPage(server);
    await clickTool(working, 'key');
    await afterRedraw(working, () => clickAt(working, 'comp', 20, 20));
    const values = valuesOf(await pageState(working));
    await watching.waitForFunction((min1) => window.huesift.state().params
      .find((p) => p.name === 'min1').value === min1 && window.huesift.idle(), values.min1);
    await watching.waitForFunction(() => window.huesift.idle());
    assert.equal(await watching.getByLabel('Min (L, Y, R) value').inputValue(), String(values.min1));
    assertSamePicture(await canvasPixels(watching, 'comp'), await canvasPixels(working, 'comp'),
      'the composite on the other page');
    await watching.close();
    await working.close();
  });

  test('undo and redo step through every change, picks and drags included', async () => {
    const server = await startServer(plate);
    const page = await openPage(server);
    const history = [valuesOf(await pageState(page))];
    await clickTool(page, 'key');
    await afterRedraw(page, () => clickAt(page, 'comp', 20, 20));
    history.push(valuesOf(await pageState(page)));
    await afterRedraw(page, () => page.getByLabel('Fuzziness value').fill('55').then(
      () => page.getByLabel('Fuzziness value').press('Enter')));
    history.push(valuesOf(await pageState(page)));
    assert.equal(history[2].fuzziness, 55);
    await clickTool(page, 'add');
    await dragOverPreview(page, [[150, 100], [5, 5]]);
    history.push(valuesOf(await pageState(page)));
    assert.notDeepEqual(history[3], history[2]);

    for (let i = history.length - 2; i >= 0; i--) {
      await afterRedraw(page, () => page.getByRole('button', { name: 'Undo' }).click());
      assert.deepEqual(valuesOf(await pageState(page)), history[i], `undo to step ${i}`);
    }
    assert.ok(await page.getByRole('button', { name: 'Undo' }).isDisabled());
    for (let i = 1; i < history.length; i++) {
      await afterRedraw(page, () => page.keyboard.press('Control+Shift+Z'));
      assert.deepEqual(valuesOf(await pageState(page)), history[i], `redo to step ${i}`);
    }
    await page.close();
  });

  test('a slider dragged is one undo step, each arrow key press a step of its own', async () => {
    const server = await startServer(plate);
    const page = await openPage(server);
    const start = valuesOf(await pageState(page)).fuzziness;
    const slider = page.getByLabel('Fuzziness', { exact: true });
    const box = await slider.boundingBox();
    const y = box.y + box.height / 2;
    await page.mouse.move(box.x + box.width * 0.5, y);
    await page.mouse.down();
    for (let i = 1; i <= 8; i++) await page.mouse.move(box.x + box.width * (0.5 + 0.04 * i), y);
    await page.mouse.up();
    await page.waitForFunction(() => window.huesift.idle());
    const dragged = await pageState(page);
    assert.ok(valuesOf(dragged).fuzziness > start + 50, `fuzziness ${valuesOf(dragged).fuzziness}`);
    assert.equal(dragged.undo, 1);
    await slider.press('ArrowRight');
    await slider.press('ArrowRight');
    await page.waitForFunction(() => window.huesift.idle());
    const pressed = await pageState(page);
    assert.equal(valuesOf(pressed).fuzziness, valuesOf(dragged).fuzziness + 2);
    assert.equal(pressed.undo, 3);
    for (let i = 0; i < 3; i++) {
      await afterRedraw(page, () => page.getByRole('button', { name: 'Undo' }).click());
    }
    assert.equal(valuesOf(await pageState(page)).fuzziness, start);
    await page.close();
  });

  test('saved settings hold the values and a keyframe set on the page', async () => {
    const server = await startServer(plate);
    const page = await openPage(server);
    await clickTool(page, 'key');
    await afterRedraw(page, () => clickAt(page, 'comp', 20, 20));
    await afterRedraw(page, () => page.getByLabel('Fuzziness keyframes').check());
    await afterRedraw(page, () => page.getByLabel('Fuzziness value').fill('60').then(
      () => page.getByLabel('Fuzziness value').press('Enter')));
    await page.getByRole('button', { name: 'Save settings' }).click();
    await page.getByText(`saved ${server.settings}`).waitFor();
    const saved = JSON.parse(fs.readFileSync(server.settings, 'utf8'));
    assert.equal(saved.format, 'huesift-settings');
    const values = valuesOf(await pageState(page));
    for (const [name, value] of Object.entries(values)) {
      const entry = saved.parameters[name];
      assert.equal(name === 'color_space' ? ['lab', 'yuv', 'rgb'].indexOf(entry.value) + 1 : entry.value,
        value, name);
    }
    assert.deepEqual(saved.parameters.fuzziness.keyframes, [{ frame: 0, value: 60 }]);
    assert.ok(await page.getByLabel('Fuzziness keyframes').isChecked());

    // Rendered in batch, the saved file gives the page's final frame: the same matte.
    const keyedFile = path.join(work, 'settings-keyed.png');
    huesift('key', plate, keyedFile, '--settings', server.settings);
    const matte = matteOf(pngjs.PNG.sync.read(fs.readFileSync(keyedFile)));
    const redrawn = page.evaluate(() => window.huesift.compositions());
    await page.getByLabel('View').selectOption('matte');
    await page.waitForFunction((n) => window.huesift.compositions() > n, await redrawn);
    assertSamePicture(await canvasPixels(page, 'comp'), matte, 'the matte of the saved settings');
    await page.close();
  });

  test('a sequence is keyed frame by frame, with keyframes at the frames', async () => {
    for (const [n, op] of [[1, []], [2, ['--flip']], [3, ['--flop']]]) {
      execFileSync('oiiotool', [plate, ...op, '-o', path.join(work, `seq.000${n}.png`)]);
    }
    const server = await startServer(path.join(work, 'seq.####.png'));
    const page = await openPage(server);
    assert.ok(await page.locator('#timeline').isVisible());
    await afterRedraw(page, () => page.locator('#frame').fill('1'));
    assert.equal(await page.locator('#frame-number').textContent(), '2');
    const redrawn = await page.evaluate(() => window.huesift.compositions());
    await page.getByLabel('View').selectOption('original');
    await page.waitForFunction((n) => window.huesift.compositions() > n, redrawn);
    assertSamePicture(await canvasPixels(page, 'comp'),
      pngjs.PNG.sync.read(fs.readFileSync(path.join(work, 'seq.0002.png'))), 'frame 2');

    await clickTool(page, 'key');
    await afterRedraw(page, () => clickAt(page, 'comp', 20, 20));
    await afterRedraw(page, () => page.getByLabel('Min (L, Y, R) keyframes').check());
    const min1 = valuesOf(await pageState(page)).min1;
    assert.equal(await page.locator('.param[data-name="min1"] .keys span').count(), 1);
    await page.getByRole('button', { name: 'Save settings' }).click();
    await page.getByText(`saved ${server.settings}`).waitFor();
    const saved = JSON.parse(fs.readFileSync(server.settings, 'utf8'));
    // Frame 2, the second of a shot from frame 1: one frame after its first, as key counts it.
    assert.deepEqual(saved.parameters.min1.keyframes, [{ frame: 1, value: min1 }]);

    const past = await request(server, { method: 'POST', pathname: '/api/frame', body: '{"frame": 3}',
      headers: { 'Content-Type': 'application/json' } });
    assert.equal(past.status, 400, past.body);
    await page.close();
  });

  test('a video is keyed frame by frame at its own rate, as huesift key keys it', async () => {
    // Three 48 x 36 frames at 25 frames a second, stored losslessly, from timecode 01:00:00:00,
    // tagged sRGB: the space they are keyed in, so that the layer is the frame as decoded.
    const clip = path.join(work, 'clip.mov');
    execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
      'testsrc2=size=48x36:rate=25,trim=end_frame=3', '-c:v', 'png', '-pix_fmt', 'rgb24',
      '-color_trc', 'iec61966-2-1', '-colorspace', 'rgb', '-color_primaries', 'bt709',
      '-timecode', '01:00:00:00', clip]);
    const server = await startServer(clip);
    const page = await openPage(server);
    assert.ok(await page.locator('#timeline').isVisible());
    const state = await pageState(page);
    assert.equal(state.frames, 3);
    assert.deepEqual(state.fps, { num: 25, den: 1 });
    await afterRedraw(page, () => page.locator('#frame').fill('2'));
    assert.equal(await page.locator('#frame-number').textContent(), '2');
    assert.equal(await page.locator('#timecode').textContent(), '01:00:00:02', 'the video\'s own');
    assert.equal((await pageState(page)).timecode, '01:00:00:02');
    assertSamePicture(await showView(page, 'original'), videoFrame(clip, 2), 'frame 2');

    await clickTool(page, 'key');
    await afterRedraw(page, () => clickAt(page, 'comp', 30, 12));
    await afterRedraw(page, () => page.getByLabel('Min (L, Y, R) keyframes').check());
    const min1 = valuesOf(await pageState(page)).min1;
    assert.equal(await page.locator('.param[data-name="min1"] .keys span').count(), 1);
    await page.getByRole('button', { name: 'Save settings' }).click();
    await page.getByText(`saved ${server.settings}`).waitFor();
    const saved = JSON.parse(fs.readFileSync(server.settings, 'utf8'));
    assert.deepEqual(saved.parameters.min1.keyframes, [{ frame: 2, value: min1 }]);

    // The whole video keyed in batch with the saved settings: its frame 2 is the page's.
    const keyedClip = path.join(work, 'clip-keyed.mov');
    huesift('key', clip, keyedClip, '--codec', 'png', '--settings', server.settings);
    const keyed = videoFrame(keyedClip, 2);
    assert.ok(keyed.data.some((v, i) => i % 4 === 3 && v < 255), 'the pick keys something out');
    assertSamePicture(await showView(page, 'matte'), matteOf(keyed), 'the matte of frame 2');

    const past = await request(server, { method: 'POST', pathname: '/api/frame', body: '{"frame": 3}',
      headers: { 'Content-Type': 'application/json' } });
    assert.equal(past.status, 400, past.body);
    assert.equal((await pageState(page)).frame, 2);
    await page.close();
  });

  test('the view modes show the keyed frame over the checkerboard, a colour, as a matte and unkeyed', async () => {
    const server = await startServer(plate);
    const page = await openPage(server);
    await clickTool(page, 'key');
    await afterRedraw(page, () => clickAt(page, 'comp', 20, 20));
    const matteFile = path.join(work, 'modes-matte.png');
    keyWithCli('modes', ['--pick', '20,20', '--view', 'comp', '--matte', matteFile]);
    const keyed = pngjs.PNG.sync.read(fs.readFileSync(path.join(work, 'modes-keyed.png')));
    const matte = pngjs.PNG.sync.read(fs.readFileSync(matteFile));
    const original = pngjs.PNG.sync.read(fs.readFileSync(plate));
    const show = async (mode) => {
      const before = await page.evaluate(() => window.huesift.compositions());
      await page.getByLabel('View').selectOption(mode);
      await page.waitForFunction((n) => window.huesift.compositions() > n, before);
      return canvasPixels(page, 'comp');
    };
    assertSamePicture(await show('matte'), matte, 'the matte');
    assertSamePicture(await show('original'), original, 'the original');
    await page.locator('#background').evaluate((input) => { input.value = '#ff0000'; });
    const overRed = await show('colour');
    // Over red, a pixel shows red as far as it is keyed out: the keyed image's own alpha.
    for (const i of [0, 4 * (240 * 640 + 320), 4 * (479 * 640 + 639)]) {
      const a = keyed.data[i + 3];
      const expected = [0, 1, 2].map((k) => Math.floor(
        (keyed.data[i + k] * a + (k === 0 ? 255 : 0) * (255 - a) + 127) / 255));
      assert.deepEqual([...overRed.data.subarray(i, i + 3)], expected, `pixel ${i / 4}`);
    }
    await page.close();
  });
});

describe('hands on the keys', () => {
  test('K, A and S arm the eyedroppers by their buttons, and the picks key as --pick does', async () => {
    const server = await startServer(plate);
    const page = await openPage(server);
    const picks = [['k', 'key', 30, 40], ['a', 'add', 600, 60], ['s', 'subtract', 320, 240]];
    for (const [key, , x, y] of picks) {
      await afterRedraw(page, () => page.keyboard.press(key));
      await afterRedraw(page, () => clickAt(page, 'comp', x, y));
    }
    const cli = keyWithCli('keys', ['--view', 'comp',
      ...picks.flatMap(([, tool, x, y]) => ['--pick', `${tool}@${x},${y}`])]);
    assert.deepEqual(valuesOf(await pageState(page)), cli.report.parameters);
    // The views by their letters; a letter typed into a field stays the field's.
    assertSamePicture(await (async () => {
      const before = await page.evaluate(() => window.huesift.compositions());
      await page.keyboard.press('m');
      await page.waitForFunction((n) => window.huesift.compositions() > n, before);
      return canvasPixels(page, 'comp');
    })(), matteOf(pngjs.PNG.sync.read(fs.readFileSync(path.join(work, 'keys-keyed.png')))), 'the matte');
    assert.equal(await page.getByLabel('View').inputValue(), 'matte');
    await page.getByLabel('Fuzziness value').press('o');
    assert.equal(await page.getByLabel('View').inputValue(), 'matte');
    await page.close();
  });

  test('Keep tool re-arms the eyedropper after each pick; a click with none armed says so', async () => {
    const server = await startServer(plate);
    const page = await openPage(server);
    // No eyedropper armed: nothing is picked, and the status line says what to do.
    const start = valuesOf(await pageState(page));
    await afterRedraw(page, () => clickAt(page, 'comp', 20, 20));
    assert.deepEqual(valuesOf(await pageState(page)), start);
    assert.match(await page.locator('#status').textContent(), /No eyedropper armed/);

    await page.getByLabel('Keep tool').check();
    await clickTool(page, 'add');
    const points = [[20, 20], [620, 460], [610, 40]];
    for (const [x, y] of points) await afterRedraw(page, () => clickAt(page, 'comp', x, y));
    const cli = keyWithCli('rearm', ['--view', 'comp',
      ...points.flatMap(([x, y]) => ['--pick', `add@${x},${y}`])]);
    assert.deepEqual(valuesOf(await pageState(page)), cli.report.parameters);
    await page.close();
  });

  test('the drag path shows over the preview while the button is held, and goes on release', async () => {
    const server = await startServer(plate);
    const page = await openPage(server);
    await clickTool(page, 'add');
    const points = [[20, 20], [80, 20], [80, 60]];
    await dragOverPreview(page, points, { release: false });
    const drawn_ = await canvasPixels(page, 'drag-path');
    const at = (x, y) => drawn_.data[4 * (y * drawn_.width + x) + 3];
    for (const [x, y] of [[50, 20], [80, 40]]) assert.ok(at(x, y) > 0, `the path at ${x},${y}`);
    assert.equal(at(50, 50), 0, 'off the path');
    await afterRedraw(page, () => page.mouse.up());
    assert.ok((await canvasPixels(page, 'drag-path')).data.every((v) => v === 0), 'cleared');
    await page.close();
  });
});

describe('compare', () => {
  test('the wipe shows the original left of its line and the keyed view right of it', async () => {
    const server = await startServer(plate);
    const page = await openPage(server);
    await clickTool(page, 'key');
    await afterRedraw(page, () => clickAt(page, 'comp', 20, 20));
    const cli = keyWithCli('wipe', ['--pick', '20,20', '--view', 'comp']);
    const original = pngjs.PNG.sync.read(fs.readFileSync(plate));
    await redrawnAfter(page, () => page.keyboard.press('w'));
    const shown = await redrawnAfter(page, () => page.getByLabel('Wipe position').fill('25'));
    // Columns 0..159 from the original, 160.. from the composite, row by row.
    const part = (picture, from, to) => {
      const out = { width: to - from, height: picture.height, data: Buffer.alloc((to - from) * picture.height * 4) };
      for (let y = 0; y < picture.height; y++) {
        picture.data.copy(out.data, y * (to - from) * 4, (y * picture.width + from) * 4, (y * picture.width + to) * 4);
      }
      return out;
    };
    assertSamePicture(part(shown, 0, 160), part(original, 0, 160), 'left of the wipe');
    assertSamePicture(part(shown, 160, 640), part(cli.composite, 160, 640), 'right of the wipe');
    await page.close();
  });

  test('exposure brightens the colour views as the display shows them, and leaves the matte alone', async () => {
    const server = await startServer(plate);
    const page = await openPage(server);
    await clickTool(page, 'key');
    await afterRedraw(page, () => clickAt(page, 'comp', 20, 20));
    const original = pngjs.PNG.sync.read(fs.readFileSync(plate));
    const matte = await showView(page, 'matte');
    await redrawnAfter(page, () => page.getByLabel('Exposure').fill('1'));
    assertSamePicture(await canvasPixels(page, 'comp'), matte, 'the matte at +1');
    // Raw: every colour value doubled, clipped at white.
    await redrawnAfter(page, () => page.getByLabel('Display').selectOption('raw'));
    const raw = await showView(page, 'original');
    const doubled = { ...original, data: Buffer.from(original.data.map((v, i) => (i % 4 === 3 ? v : Math.min(255, 2 * v)))) };
    assertSamePicture(raw, doubled, 'the original at +1, raw');
    // sRGB: a stop more light, encoded for the display: mid grey 0.5 goes to 0.5^(1/2.4)-ish.
    const srgb = await redrawnAfter(page, () => page.getByLabel('Display').selectOption('srgb'));
    let brighter = 0, differs = 0;
    for (let i = 0; i < srgb.data.length; i += 4) {
      if (srgb.data[i + 1] >= original.data[i + 1]) brighter++;
      if (srgb.data[i + 1] !== raw.data[i + 1]) differs++;
    }
    assert.equal(brighter, srgb.data.length / 4, 'no pixel darker');
    assert.ok(differs > 0, 'the sRGB display is no plain doubling');
    await page.close();
  });
});

describe('inspect', () => {
  test('the readout shows the pixel under the cursor, the histogram each channel with its Min and Max', async () => {
    const server = await startServer(plate);
    const page = await openPage(server);
    await page.locator('.param[data-name="color_space"] select').selectOption('3');
    await page.waitForFunction(() => window.huesift.idle() && window.huesift.histogram()?.space === 'RGB');
    const original = pngjs.PNG.sync.read(fs.readFileSync(plate));
    const p = await pointOf(page, 'comp', 100, 200);
    const before = await page.evaluate(() => window.huesift.readouts());
    await page.mouse.move(p.x, p.y);
    await page.waitForFunction((n) => window.huesift.readouts() > n, before);
    const i = 4 * (200 * 640 + 100);
    const rgb = [...original.data.subarray(i, i + 3)];
    const text = await page.locator('#readout').textContent();
    assert.ok(text.startsWith('100, 200'), text);
    assert.ok(text.includes(`stored (8-bit) ${rgb.join(' ')}`), text);
    assert.ok(text.includes(`RGB R ${rgb[0]} G ${rgb[1]} B ${rgb[2]}`), text);
    assert.ok(text.includes('alpha 255'), text);

    // In RGB the histogram is the count of each value of the frame's channels.
    const { counts } = await page.evaluate(() => window.huesift.histogram());
    const expected = [0, 1, 2].map((k) => {
      const c = new Array(256).fill(0);
      for (let j = k; j < original.data.length; j += 4) c[original.data[j]]++;
      return c;
    });
    assert.deepEqual(counts, expected);
    // The Min of the first channel moved: its line is drawn where it now stands, at once.
    const slider = page.getByLabel('Min (L, Y, R)', { exact: true });
    await afterRedraw(page, () => page.getByLabel('Min (L, Y, R) value').fill('100').then(
      () => page.getByLabel('Min (L, Y, R) value').press('Enter')));
    const drawnHistogram = await canvasPixels(page, 'histogram');
    const at = (x, y) => [...drawnHistogram.data.subarray(4 * (y * 256 + x), 4 * (y * 256 + x) + 3)];
    assert.deepEqual(at(100, 40), [255, 204, 51], 'the Min line of R at 100');
    assert.ok(await slider.isVisible());
    await page.close();
  });
});

describe('frames', () => {
  // Six 64 x 48 frames, numbered from 1, each its own picture.
  function shot(name) {
    const pattern = path.join(work, `${name}.%04d.png`);
    execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
      'testsrc2=size=64x48:rate=24', '-frames:v', '6', '-start_number', '1', pattern]);
    return { input: path.join(work, `${name}.####.png`),
      frame: (n) => pngjs.PNG.sync.read(fs.readFileSync(pattern.replace('%04d', String(n).padStart(4, '0')))) };
  }

  test('the viewer follows the frame slider while it is held, with number, timecode and rate', async () => {
    const { input, frame } = shot('scrub');
    const server = await startServer(input, '--fps', '2');
    const page = await openPage(server);
    await page.getByLabel('View').selectOption('original');
    assert.equal(await page.locator('#rate').textContent(), '2 fps');
    await page.locator('#frame').scrollIntoViewIfNeeded();
    const box = await page.locator('#frame').boundingBox();
    const y = box.y + box.height / 2;
    const at = (f) => box.x + 8 + ((box.width - 16) * f) / 5;  // the thumb's centre at frame f
    await page.mouse.move(at(0), y);
    await page.mouse.down();
    for (const f of [2, 4, 3]) {
      await page.mouse.move(at(f), y);
      await page.waitForFunction((n) => window.huesift.state().frame === n && window.huesift.idle(), f);
      assert.equal(await page.locator('#frame-number').textContent(), String(f + 1));
      assertSamePicture(await canvasPixels(page, 'comp'), frame(f + 1), `frame ${f + 1}, the slider held`);
    }
    // Frame 4 at 2 frames a second: one second and a frame.
    assert.equal(await page.locator('#timecode').textContent(), '00:00:02:00');
    await page.mouse.up();
    // Every frame visited was kept keyed: going back to one takes the cache's.
    await afterRedraw(page, () => page.keyboard.press('ArrowLeft'));
    assert.equal((await pageState(page)).frame, 2);
    const cached = await page.evaluate(() => window.huesift.timings.frame_cached.length);
    assert.ok(cached >= 1, 'a step back to a frame shown before is the cache\'s');
    const cache = JSON.parse((await request(server, { pathname: '/api/cache' })).body);
    assert.ok(cache.keyed >= 3 && cache.bytes <= cache.limit, JSON.stringify(cache));
    await page.close();
  });

  test('play goes round the shot at its rate, pause stops it, and without Loop it stops at the end', async () => {
    const { input } = shot('play');
    const server = await startServer(input, '--fps', '25');
    const page = await openPage(server);
    await page.keyboard.press('Space');
    // Round once at least: a frame before one already shown.
    await page.waitForFunction(() => window.huesift.timings.play.length >= 8);
    await page.keyboard.press('Space');
    await page.waitForFunction(() => window.huesift.idle());
    assert.equal(await page.getByRole('button', { name: 'Play' }).count(), 1);
    const paused = (await pageState(page)).frame;
    assert.match(await page.locator('#dropped').textContent(), /^(\d+ dropped)?$/);

    await page.getByLabel('Loop').uncheck();
    await afterRedraw(page, () => page.getByRole('button', { name: 'First frame' }).click());
    assert.equal((await pageState(page)).frame, 0);
    await page.getByRole('button', { name: 'Play' }).click();
    await page.waitForFunction(() => window.huesift.state().frame === 5 && window.huesift.idle());
    assert.equal(await page.getByRole('button', { name: 'Play' }).count(), 1, 'stopped at the end');
    assert.ok(paused >= 0 && paused < 6);
    await page.close();
  });
});

describe('one drag owner', () => {
  test("another page's press while a page drags is refused, and the drag stays the first page's", async () => {
    const server = await startServer(plate);
    const first = await openPage(server);
    const second = await openPage(server);
    await clickTool(first, 'key');
    await dragOverPreview(first, [[20, 20], [60, 30]], { release: false });
    const held = valuesOf(JSON.parse((await request(server)).body));
    const p = await pointOf(second, 'panel', 150, 90);
    await second.mouse.click(p.x, p.y);
    await second.getByText('another page is dragging').waitFor();
    await second.evaluate(() => { document.getElementById('status').textContent = ''; });
    await second.getByLabel('Fuzziness value').fill('77');
    await second.getByLabel('Fuzziness value').press('Enter');
    await second.getByText('another page is dragging').waitFor();
    assert.deepEqual(valuesOf(JSON.parse((await request(server)).body)), held);

    // The first page's drag goes on where it was, and ends as one drag through every point.
    const last = await pointOf(first, 'panel', 90, 50);
    await first.mouse.move(last.x + 0.25, last.y + 0.25);
    await afterRedraw(first, () => first.mouse.up());
    const cli = keyWithCli('owner', ['--drag', 'key@20,20:60,30:90,50']);
    assert.deepEqual(valuesOf(await pageState(first)), cli.report.parameters);
    await first.close();
    await second.close();
  });
});

// The picture in docs/: the demo frame keyed by a pick and a few widening picks.
// The Windows module (HUESIFT_WINDOWS_MODULE, the Windows build's .kqx) in its child under wine,
// through the bridge: the page keys with it as `huesift key` keys with the Linux module.
describe('the Windows module through the bridge', () => {
  test('a pick and a drag key on the page as huesift key does with the Linux module', async () => {
    const windowsModule = process.env.HUESIFT_WINDOWS_MODULE;
    assert.ok(windowsModule && fs.existsSync(windowsModule),
      `the Windows module ${windowsModule} is missing: make win32 builds it`);
    const server = await startServer(plate, '--module', windowsModule);
    const page = await openPage(server);
    await clickTool(page, 'key');
    await afterRedraw(page, () => clickAt(page, 'comp', 20, 20));
    const path_ = [[10, 10], [60, 30], [120, 80]];
    await clickTool(page, 'add');
    await dragOverPreview(page, path_);
    const cli = keyWithCli('windows', ['--view', 'comp', '--pick', '20,20',
      '--drag', `add@${path_.map((p) => p.join(',')).join(':')}`]);
    assert.deepEqual(valuesOf(await pageState(page)), cli.report.parameters);
    assertSamePicture(await canvasPixels(page, 'panel'), cli.panel, 'the panel');
    assertSamePicture(await canvasPixels(page, 'comp'), cli.composite, 'the composite');
    await page.close();
    // SIGTERM releases the module in its child as it does in the program itself.
    assert.equal(await stopServer(server), 0);
  });

  test('the module\'s child killed, the server says so in one line and exits 1', async () => {
    const server = await startServer(plate, { stderr: 'pipe' }, '--module', process.env.HUESIFT_WINDOWS_MODULE);
    const exited = new Promise((resolve) => server.child.once('exit', resolve));
    const children = fs.readFileSync(`/proc/${server.child.pid}/task/${server.child.pid}/children`, 'utf8')
      .trim().split(/\s+/).filter(Boolean).map(Number);
    assert.equal(children.length, 1, 'the module\'s child');
    // No request comes: the server finds the child gone by itself.
    process.kill(children[0], 'SIGKILL');
    assert.equal(await exited, 1);
    const lines = server.said().trim().split('\n');
    assert.equal(lines.length, 1, server.said());
    assert.match(lines[0], /^huesift: the module's Windows child .*signal/);
  });
});

test('a screenshot of the page', { skip: !process.env.HUESIFT_SCREENSHOT }, async () => {
  const server = await startServer(plate);
  const page = await openPage(server);
  for (const [tool, x, y] of [['key', 20, 20], ['add', 620, 460], ['add', 610, 40], ['add', 30, 440]]) {
    await clickTool(page, tool);
    await afterRedraw(page, () => clickAt(page, 'comp', x, y));
  }
  await afterRedraw(page, () => page.getByLabel('Fuzziness value').fill('40').then(
    () => page.getByLabel('Fuzziness value').press('Enter')));
  await page.screenshot({ path: process.env.HUESIFT_SCREENSHOT });
  await page.close();
});

// HUESIFT_SCREENSHOTS=DIR: the pictures of docs/ (scrubbing, the wipe, the readout and the
// histogram), on a sequence of the demo frame keyed by a few picks.
test('screenshots of the viewer', { skip: !process.env.HUESIFT_SCREENSHOTS }, async () => {
  const dir = path.resolve(process.env.HUESIFT_SCREENSHOTS);
  for (const [n, op] of [[1, []], [2, ['--rotate', '2']], [3, ['--rotate', '4']], [4, ['--rotate', '6']],
    [5, ['--rotate', '8']], [6, ['--rotate', '10']]]) {
    execFileSync('oiiotool', [plate, ...op, '-o', path.join(work, `shots.000${n}.png`)]);
  }
  const server = await startServer(path.join(work, 'shots.####.png'));
  const page = await openPage(server);
  await clickTool(page, 'key');
  await afterRedraw(page, () => clickAt(page, 'comp', 20, 20));
  await page.getByLabel('Keep tool').check();
  await clickTool(page, 'add');
  for (const [x, y] of [[620, 460], [610, 40], [30, 440], [40, 250], [600, 250]]) {
    await afterRedraw(page, () => clickAt(page, 'comp', x, y));
  }
  await afterRedraw(page, () => page.getByLabel('Fuzziness value').fill('40').then(
    () => page.getByLabel('Fuzziness value').press('Enter')));
  await page.getByLabel('Keep tool').uncheck();
  // Scrubbing: the slider held at frame 4.
  await page.locator('#frame').scrollIntoViewIfNeeded();
  const box = await page.locator('#frame').boundingBox();
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + 8, y);
  await page.mouse.down();
  await page.mouse.move(box.x + 8 + ((box.width - 16) * 3) / 5, y);
  await page.waitForFunction(() => window.huesift.state().frame === 3 && window.huesift.idle());
  await page.screenshot({ path: path.join(dir, 'serve-scrub.png') });
  await page.mouse.up();
  await page.waitForFunction(() => window.huesift.idle());
  // The wipe at 40%.
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.getByLabel('Wipe', { exact: true }).check();
  await page.getByLabel('Wipe position').fill('40');
  await page.waitForFunction(() => window.huesift.idle());
  await page.screenshot({ path: path.join(dir, 'serve-wipe.png') });
  await page.getByLabel('Wipe', { exact: true }).uncheck();
  // The readout under the cursor and the histogram with the Min and Max.
  const p = await pointOf(page, 'comp', 330, 200);
  const before = await page.evaluate(() => window.huesift.readouts());
  await page.mouse.move(p.x, p.y);
  await page.waitForFunction((n) => window.huesift.readouts() > n && window.huesift.idle(), before);
  await page.locator('#viewers').screenshot({ path: path.join(dir, 'serve-readout.png') });
  await page.locator('#controls').screenshot({ path: path.join(dir, 'serve-histogram.png') });
  await page.close();
});

describe('the server', () => {
  test('refuses requests without the token or from another site or name', async () => {
    const server = await startServer(plate);
    const origin = `http://${server.url.host}`;
    const cases = [
      { name: 'no token', token: null },
      { name: 'wrong token', token: '0'.repeat(32) },
      { name: 'foreign Origin', headers: { Origin: 'http://attacker.example' }, method: 'POST',
        pathname: '/api/undo', body: '{}' },
      { name: 'foreign Host', headers: { Host: `attacker.example:${server.url.port}` } },
      { name: 'the page without the token', pathname: '/', token: null },
      { name: 'a picture with a foreign Host', pathname: '/api/panel',
        headers: { Host: 'rebound.example' } },
    ];
    for (const c of cases) {
      const response = await request(server, c);
      assert.equal(response.status, 403, c.name);
      assert.ok(JSON.parse(response.body).error, c.name);
    }
    assert.equal((await request(server, { headers: { Origin: origin } })).status, 200);
  });

  test('refuses malformed and out-of-range commands with 400 and changes nothing', async () => {
    const server = await startServer(plate);
    const before = JSON.parse((await request(server)).body);
    const post = (pathname, body) => request(server, { method: 'POST', pathname, body,
      headers: { 'Content-Type': 'application/json' } });
    const cases = [
      ['/api/param', '{"name": "fuzziness", "value": '],
      ['/api/param', '[1, 2]'],
      ['/api/param', '{"name": "fuzziness", "value": 201}'],
      ['/api/param', '{"name": "fuzziness", "value": -1}'],
      ['/api/param', '{"name": "fuzziness", "value": 2.5}'],
      ['/api/param', '{"name": "fuzziness", "value": "20"}'],
      ['/api/param', '{"name": "color_space", "value": 4}'],
      ['/api/param', '{"name": "min1", "value": 99999999999999999999}'],
      ['/api/param', '{"name": "gain", "value": 1}'],
      ['/api/param', '{"name": "fuzziness", "value": 30, "extra": 1}'],
      ['/api/frame', '{"frame": 1}'],
      ['/api/frame', '{"frame": -1}'],
      ['/api/click', '{"view": "comp", "x": 640, "y": 0}'],
      ['/api/click', '{"view": "side", "x": 1, "y": 1}'],
      ['/api/press', '{"x": 0, "y": 140}'],
      ['/api/keyframe', '{"name": "fuzziness", "on": 1}'],
      ['/api/rect', '{"view": "comp", "x0": 0, "y0": 0, "x1": 0, "y1": 480}'],
    ];
    for (const [pathname, body] of cases) {
      const response = await post(pathname, body);
      assert.equal(response.status, 400, `${pathname} ${body}: ${response.body}`);
      assert.ok(JSON.parse(response.body).error);
    }
    assert.equal((await post('/api/move', '{"x": 1, "y": 1}')).status, 409);
    const afterwards = JSON.parse((await request(server)).body);
    assert.deepEqual(afterwards, before);
  });

  test('shows the parameters in the host language chosen', async () => {
    const server = await startServer(plate, '--lang', 'de');
    const page = await openPage(server);
    const labels = await page.locator('.param label').allTextContents();
    const info = huesift('info', '--lang', 'de');
    // The module's own German names, as the host received them.
    assert.deepEqual(labels.slice(0, 3), ['Toleranz', 'Farbraum', 'Min. (L, Y, R)']);
    for (const label of labels) assert.ok(info.includes(`  ${label}  `), `${label} in huesift info --lang de`);
    await page.close();
  });

  test('says in one line why it cannot start, and exits 1', async () => {
    const running = await startServer(plate);
    fs.writeFileSync(path.join(work, 'not-a-video.mov'), 'no video here');
    const cases = [
      [['serve', path.join(work, 'missing.png')], /missing\.png/],
      [['serve', path.join(work, 'not-a-video.mov')], /not-a-video\.mov/],
      [['serve', plate, '--port', running.url.port], new RegExp(`:${running.url.port}`)],
      [['serve', plate, '--host', '192.0.2.1', '--port', '0'], /192\.0\.2\.1/],
    ];
    for (const [args, named] of cases) {
      const run = spawnSync(PROGRAM, args, { cwd: work, encoding: 'utf8', timeout: 30000 });
      assert.equal(run.status, 1, `${args.join(' ')}: ${run.stderr}`);
      assert.equal(run.stdout, '');
      const lines = run.stderr.trim().split('\n');
      assert.equal(lines.length, 1, run.stderr);
      assert.match(lines[0], /^huesift: /);
      assert.match(lines[0], named);
    }
  });

  test('a page closed in the middle of a drag leaves the server working', async () => {
    const server = await startServer(plate);
    const first = await openPage(server);
    await clickTool(first, 'key');
    await dragOverPreview(first, [[20, 20], [40, 30]], { release: false });
    await first.close();
    assert.equal(JSON.parse((await request(server)).body).dragging, true);

    // The server lets the drag go once it finds the page's live updates gone.
    const second = await openPage(server);
    await until(async () => !JSON.parse((await request(server)).body).drag_held);
    await afterRedraw(second, () => second.getByLabel('Fuzziness value').fill('33').then(
      () => second.getByLabel('Fuzziness value').press('Enter')));
    const state = await pageState(second);
    assert.equal(state.dragging, false);
    assert.equal(valuesOf(state).fuzziness, 33);
    await second.close();
    assert.equal(await stopServer(server), 0);
  });
});

// Round trips at 1080p as the page measures them: from the mouse move to the new preview
// drawn, and from the slider's change to the new composite drawn. Reported, not asserted.
describe('round trips', () => {
  test('drag steps and slider changes at 1920 x 1080', async () => {
    const big = path.join(work, 'plate-1080.png');
    execFileSync('oiiotool', [plate, '--resize', '1920x1080', '-o', big]);
    const server = await startServer(big);
    const page = await openPage(server);
    await clickTool(page, 'key');
    const points = [];
    for (let i = 0; i < 30; i++) points.push([10 + ((i * 37) % 160), 10 + ((i * 23) % 80)]);
    await dragOverPreview(page, points);
    const slider = page.getByLabel('Fuzziness', { exact: true });
    await slider.focus();
    for (let i = 0; i < 20; i++) {
      const before = await page.evaluate(() => window.huesift.timings.slider.length);
      await page.keyboard.press(i % 2 ? 'ArrowLeft' : 'ArrowRight');
      await page.waitForFunction((n) => window.huesift.timings.slider.length > n, before);
    }
    const timings = await page.evaluate(() => window.huesift.timings);
    const summary = (values) => {
      const sorted = [...values].sort((a, b) => a - b);
      const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
      return { count: sorted.length, median_ms: +at(0.5).toFixed(2), p95_ms: +at(0.95).toFixed(2) };
    };
    const report = {
      machine: `${os.cpus()[0].model}, ${os.cpus().length} cores`,
      browser: browser.version(),
      frame: '1920x1080',
      drag_step: summary(timings.drag_step),
      slider: summary(timings.slider),
    };
    console.log(JSON.stringify(report));
    if (process.env.HUESIFT_TIMINGS) fs.writeFileSync(process.env.HUESIFT_TIMINGS, JSON.stringify(report, null, 2));
    await page.close();
  });
});
