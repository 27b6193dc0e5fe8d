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
async function startServer(input, ...args) {
  const settings = path.join(work, `settings-${servers.length}.json`);
  const child = spawn(PROGRAM, ['serve', input, '--port', '0', '--save-settings', settings, ...args],
    { cwd: work, stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  const address = await new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`huesift serve exited with ${code}`)));
    lines.once('line', resolve);
  });
  const url = new URL(address);
  const server = { child, address, url, token: url.searchParams.get('token'), settings };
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

// What the page's View shows once it has drawn it.
async function showView(page, mode) {
  const before = await page.evaluate(() => window.huesift.compositions());
  await page.getByLabel('View').selectOption(mode);
  await page.waitForFunction((n) => window.huesift.compositions() > n, before);
  return canvasPixels(page, 'comp');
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
    // Three 48 x 36 frames at 25 frames a second, stored losslessly.
    const clip = path.join(work, 'clip.mov');
    execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
      'testsrc2=size=48x36:rate=25,trim=end_frame=3', '-c:v', 'png', '-pix_fmt', 'rgb24', clip]);
    const server = await startServer(clip);
    const page = await openPage(server);
    assert.ok(await page.locator('#timeline').isVisible());
    const state = await pageState(page);
    assert.equal(state.frames, 3);
    assert.deepEqual(state.fps, { num: 25, den: 1 });
    await afterRedraw(page, () => page.locator('#frame').fill('2'));
    assert.equal(await page.locator('#frame-number').textContent(), '2');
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

    const second = await openPage(server);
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
