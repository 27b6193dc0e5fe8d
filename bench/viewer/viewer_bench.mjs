// The viewer's figures at 1920 x 1080 in Debian's chromium, driven through the page as a user
// drives it (playwright-core from tests/serve/node_modules): the parameter slider's round trip,
// a frame change with the keyed frame in the cache and without it, a video's step back, and
// playback once the shot is cached. Medians and 95th percentiles, in milliseconds; reported,
// never asserted.
//
//   node bench/viewer/viewer_bench.mjs --huesift build/bin/huesift [--json FILE]
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const driver = path.join(here, '..', '..', 'tests', 'serve', 'node_modules', 'playwright-core', 'index.mjs');
const { chromium } = await import(driver).catch(() => {
  throw new Error('tests/serve/node_modules is missing: make test installs it (npm ci there)');
});

const args = process.argv.slice(2);
const option = (name) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : undefined;
};
const PROGRAM = path.resolve(option('--huesift') || 'build/bin/huesift');
const JSON_OUT = option('--json');
const FRAMES = 24;
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'huesift-viewer-bench-'));
const servers = [];

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return sorted.length === 0 ? { count: 0 }
    : { count: sorted.length, median_ms: +at(0.5).toFixed(1), p95_ms: +at(0.95).toFixed(1) };
}

async function startServer(input, ...extra) {
  const child = spawn(PROGRAM, ['serve', input, '--port', '0',
    '--save-settings', path.join(work, `settings-${servers.length}.json`), ...extra],
  { cwd: work, stdio: ['ignore', 'pipe', 'inherit'] });
  servers.push(child);
  const address = await new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`huesift serve exited with ${code}`)));
    readline.createInterface({ input: child.stdout }).once('line', resolve);
  });
  return address;
}

async function openPage(browser, address) {
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  await page.goto(address);
  await page.evaluate(() => window.huesift.ready);
  return page;
}

const timings = (page) => page.evaluate(() => window.huesift.timings);
const idle = (page) => page.waitForFunction(() => window.huesift.idle());

// Every frame of the shot keyed ahead by the server (it keys while nothing else goes on).
async function cachedWhole(page) {
  const end = Date.now() + 120000;
  for (;;) {
    const cache = await page.evaluate(async () => {
      const token = new URLSearchParams(location.search).get('token');
      return (await fetch(`/api/cache?token=${token}`)).json();
    });
    if (cache.keyed >= FRAMES) return;
    if (Date.now() > end) throw new Error(`the cache keyed ${cache.keyed} frames only`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// A key that keys the test pattern's colours partly out, so that the frames are keyed work;
// the page loaded again shows it.
async function setKey(page) {
  for (const [name, value] of [['min1', 40], ['max1', 200], ['fuzziness', 30]]) {
    await page.evaluate(async ([n, v]) => {
      const token = new URLSearchParams(location.search).get('token');
      await fetch(`/api/param?token=${token}`, { method: 'POST', headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ name: n, value: v }) });
    }, [name, value]);
  }
  await page.reload();
  await page.evaluate(() => window.huesift.ready);
}

async function main() {
  const sequence = path.join(work, 'shot.%04d.png');
  execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
    'testsrc2=size=1920x1080:rate=24', '-frames:v', String(FRAMES), '-start_number', '1', sequence]);
  const video = path.join(work, 'shot.mp4');
  execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
    'testsrc2=size=1920x1080:rate=24', '-frames:v', '48', '-c:v', 'libx264', '-pix_fmt', 'yuv420p',
    '-g', '48', video]);
  const shot = path.join(work, 'shot.####.png');
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
  const report = {
    machine: `${os.cpus()[0].model}, ${os.cpus().length} cores`,
    browser: browser.version(),
    frame: '1920x1080',
    cache_limit_mb: 1024,
  };
  try {
    // The slider, then the cached frame changes and playback, on the whole shot cached.
    let page = await openPage(browser, await startServer(shot));
    await setKey(page);
    const slider = page.getByLabel('Fuzziness', { exact: true });
    await slider.focus();
    for (let i = 0; i < 30; i++) {
      const before = (await timings(page)).slider.length;
      await page.keyboard.press(i % 2 ? 'ArrowLeft' : 'ArrowRight');
      await page.waitForFunction((n) => window.huesift.timings.slider.length > n, before);
    }
    report.slider = summary((await timings(page)).slider);
    await idle(page);
    await page.evaluate(() => document.activeElement.blur());
    await cachedWhole(page);
    await page.evaluate(() => { window.huesift.timings.frame_cached.length = 0; });
    for (let i = 1; i < FRAMES; i++) {
      await page.keyboard.press('ArrowRight');
      await page.waitForFunction((n) => window.huesift.state().frame === n && window.huesift.idle(), i);
    }
    report.cached_frame_change = summary((await timings(page)).frame_cached);
    await page.keyboard.press('Home');
    await idle(page);
    await page.evaluate(() => { window.huesift.timings.play.length = 0; });
    const started = Date.now();
    await page.keyboard.press('Space');
    await new Promise((resolve) => setTimeout(resolve, 4000));
    await page.keyboard.press('Space');
    const seconds = (Date.now() - started) / 1000;
    await idle(page);
    const shown = (await timings(page)).play.length;
    const dropped = await page.locator('#dropped').textContent();
    report.playback = { seconds: +seconds.toFixed(2), frames_shown: shown,
      fps: +(shown / seconds).toFixed(1), dropped: Number((dropped.match(/\d+/) || ['0'])[0]),
      frame_latency: summary((await timings(page)).play) };
    await page.close();

    // Uncached: jumps across a shot whose cache holds a few frames only.
    page = await openPage(browser, await startServer(shot, '--cache', '64'));
    await setKey(page);
    await page.evaluate(() => document.activeElement.blur());
    for (const f of [8, 16, 0, 12, 20, 4, 10, 18, 2, 14, 22, 6]) {
      await page.locator('#frame').evaluate((input, n) => {
        input.value = String(n);
        input.dispatchEvent(new Event('change'));
      }, f);
      await page.waitForFunction((n) => window.huesift.state().frame === n && window.huesift.idle(), f);
    }
    report.uncached_sequence_frame = summary((await timings(page)).frame_uncached);
    await page.close();

    // A video's steps back, from frame 40 down.
    page = await openPage(browser, await startServer(video));
    await setKey(page);
    await page.evaluate(() => document.activeElement.blur());
    await page.locator('#frame').evaluate((input) => {
      input.value = '40';
      input.dispatchEvent(new Event('change'));
    });
    await page.waitForFunction(() => window.huesift.state().frame === 40 && window.huesift.idle());
    await page.evaluate(() => {
      window.huesift.timings.frame_cached.length = 0;
      window.huesift.timings.frame_uncached.length = 0;
    });
    for (let f = 39; f >= 20; f--) {
      await page.keyboard.press('ArrowLeft');
      await page.waitForFunction((n) => window.huesift.state().frame === n && window.huesift.idle(), f);
    }
    const t = await timings(page);
    report.video_step_back = summary([...t.frame_cached, ...t.frame_uncached]);
    report.video_step_back.keyed_from_cache = t.frame_cached.length;
    await page.close();
  } finally {
    await browser.close();
    for (const child of servers) child.kill('SIGTERM');
    fs.rmSync(work, { recursive: true, force: true });
  }
  console.log(JSON.stringify(report, null, 2));
  if (JSON_OUT) fs.writeFileSync(JSON_OUT, JSON.stringify(report, null, 2));
}

await main();
