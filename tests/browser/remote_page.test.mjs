// The remote control page in real headless Chromium, driven as phones would drive it, against
// the real server in remote_test_host (four zones, the 300 ms sync tick). 127.0.0.1 only.
//
// Environment: REMOTE_TEST_HOST = path of the remote_test_host program (ctest sets it);
// CHROMIUM = the browser (default /usr/bin/chromium).
import {test, before, after} from 'node:test';
import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import {mkdtempSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import path from 'node:path';
import {createInterface} from 'node:readline';

let chromium;
try {
  ({chromium} = await import('playwright-core'));
} catch (error) {
  throw new Error(`playwright-core is missing: run "npm ci" in tests/browser (${error.message})`);
}

const HOST = process.env.REMOTE_TEST_HOST;
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];
const PHONE = {viewport: {width: 390, height: 844}, deviceScaleFactor: 3, isMobile: true,
  hasTouch: true};
const NAMES = ['Bar <b>Main</b> & Co', 'Terrace', 'Caf\u00e9 \u2615', 'Zone 4'];

let host;
let base;
const phones = [];
const dirs = [];

function startHost() {
  return new Promise((resolve, reject) => {
    assert.ok(HOST, 'REMOTE_TEST_HOST must name the remote_test_host program');
    host = spawn(HOST, [], {stdio: ['pipe', 'pipe', 'ignore']});
    host.on('error', reject);
    host.on('exit', (code) => reject(new Error(`remote_test_host ended early (${code})`)));
    createInterface({input: host.stdout}).once('line', (line) => {
      const match = /^PORT (\d+)$/.exec(line);
      if (match) resolve(`http://127.0.0.1:${match[1]}`);
      else reject(new Error(`unexpected host output: ${line}`));
    });
  });
}

function stopHost() {
  if (!host || host.exitCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    host.removeAllListeners('exit');
    host.once('exit', resolve);
    host.stdin.end(); // the host quits when its input closes
    setTimeout(() => host.kill('SIGKILL'), 5000).unref();
  });
}

// A phone: its own browser with a new, empty profile.
async function openPhone() {
  const dir = mkdtempSync(path.join(tmpdir(), 'velmora-phone-'));
  dirs.push(dir);
  const context = await chromium.launchPersistentContext(dir, {
    executablePath: CHROMIUM, headless: true, args: FLAGS, ...PHONE});
  phones.push(context);
  const page = context.pages()[0] ?? await context.newPage();
  await page.goto(`${base}/`);
  await page.waitForSelector('#z3');
  return page;
}

async function zones() {
  const answer = await fetch(`${base}/api/zones`);
  return answer.json();
}

// Polls `condition` every 20 ms; resolves with the elapsed milliseconds, fails after `limit`.
async function within(limit, condition, what) {
  const start = Date.now();
  for (;;) {
    if (await condition()) return Date.now() - start;
    if (Date.now() - start > limit) assert.fail(`not within ${limit} ms: ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

let phone;

before(async () => {
  base = await startHost();
  phone = await openPhone();
});

after(async () => {
  for (const context of phones) await context.close().catch(() => {});
  await stopHost();
  for (const dir of dirs) rmSync(dir, {recursive: true, force: true});
});

test('cards show every zone, names literally, volumes rounded half up', async () => {
  assert.equal(await phone.title(), 'Velmora Remote');
  assert.deepEqual(await phone.$$eval('.zone-name', (els) => els.map((e) => e.textContent)),
      NAMES);
  assert.equal(await phone.$$eval('.zone-name *', (els) => els.length), 0, 'no markup from names');
  assert.equal(await phone.textContent('#p0'), '80%');
  assert.equal(await phone.textContent('#p2'), '13%'); // 0.125 shows 13 on the phone
  assert.equal(await phone.inputValue('#s2'), '13');
  assert.equal(await phone.textContent('#m0'), 'Active');
  assert.equal(await phone.textContent('#m3'), 'Muted');
  assert.equal(await phone.getAttribute('#m3', 'class'), 'mute-btn muted');
  assert.equal(await phone.textContent('.vol-icon'), '\u{1F50A}');
});

test('dragging a slider changes the zone as the API reports it', async () => {
  const box = await phone.locator('#s1').boundingBox();
  const y = box.y + box.height / 2;
  // The thumb sits at 80 %; drag it to the left part of the track.
  await phone.mouse.move(box.x + 16 + (box.width - 32) * 0.8, y);
  await phone.mouse.down();
  await phone.mouse.move(box.x + 16 + (box.width - 32) * 0.3, y, {steps: 8});
  await phone.mouse.up();
  const value = Number(await phone.inputValue('#s1'));
  assert.ok(value > 20 && value < 40, `slider at ${value}`);
  assert.equal(await phone.textContent('#p1'), `${value}%`);
  await within(2000, async () => (await zones())[1].volume === value / 100,
      `zone 1 at ${value / 100}`);
  // After the hold ends, polling leaves the slider where the zone is.
  await phone.waitForTimeout(1800);
  assert.equal(Number(await phone.inputValue('#s1')), value);
});

test('a mute tap mutes the zone and shows it at once', async () => {
  await phone.tap('#m1');
  assert.equal(await phone.textContent('#m1'), 'Muted');
  await within(2000, async () => (await zones())[1].muted === true, 'zone 1 muted');
  await phone.tap('#m1');
  await within(2000, async () => (await zones())[1].muted === false, 'zone 1 unmuted');
});

test('a change from a second phone shows on the first within a second', async () => {
  const second = await openPhone();
  const answered = second.waitForResponse((r) => r.url().endsWith('/api/zones/0/mute'));
  await second.tap('#m0');
  await answered;
  const elapsed = await within(1500, async () => (await phone.textContent('#m0')) === 'Muted',
      'first phone shows zone 0 muted');
  console.log(`# second phone's mute shown on the first after ${elapsed} ms`);
  assert.ok(elapsed < 1000 + 200, `took ${elapsed} ms`);

  // A volume set on the first phone reaches the second one.
  await phone.$eval('#s0', (s) => {
    s.value = '42';
    s.dispatchEvent(new Event('input', {bubbles: true}));
  });
  await within(1500, async () => (await second.textContent('#p0')) === '42%',
      'second phone shows 42%');
});

test('a mute tap while the computer is unreachable flips back', async () => {
  await phone.evaluate(() => {
    window.__seen = [];
    const btn = document.getElementById('m2');
    new MutationObserver(() => window.__seen.push(btn.textContent))
        .observe(btn, {childList: true, characterData: true, subtree: true});
  });
  await stopHost();
  await phone.tap('#m2');
  await within(3000, async () => (await phone.evaluate(() => window.__seen.length)) >= 2,
      'button flipped and flipped back');
  assert.deepEqual(await phone.evaluate(() => window.__seen.slice(0, 2)), ['Muted', 'Active']);
  assert.equal(await phone.textContent('#m2'), 'Active');
  assert.equal(await phone.getAttribute('#m2', 'class'), 'mute-btn');
  // Polls fail silently; the cards stay as they were.
  await phone.waitForTimeout(700);
  assert.equal(await phone.locator('.zone').count(), 4);
});
