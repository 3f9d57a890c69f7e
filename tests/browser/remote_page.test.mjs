// The remote control page in real headless Chromium, driven as phones would drive it, against
// the real server in remote_test_host (four zones, the 300 ms sync tick, an access key). Phones
// open the address of the QR code, key included. 127.0.0.1 only.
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
let pageUrl; // the QR code's address: base + '/?key=...'
let key;
let hostLines; // the host's output lines after the first two
const phones = [];
const dirs = [];

function startHost() {
  return new Promise((resolve, reject) => {
    assert.ok(HOST, 'REMOTE_TEST_HOST must name the remote_test_host program');
    host = spawn(HOST, [], {stdio: ['pipe', 'pipe', 'ignore']});
    host.on('error', reject);
    host.on('exit', (code) => reject(new Error(`remote_test_host ended early (${code})`)));
    const lines = createInterface({input: host.stdout});
    lines.once('line', (first) => {
      const port = /^PORT (\d+)$/.exec(first);
      if (!port) return reject(new Error(`unexpected host output: ${first}`));
      lines.once('line', (second) => {
        const url = /^URL (http:\/\/127\.0\.0\.1:(\d+)\/\?key=([A-Za-z0-9_-]{22}))$/.exec(second);
        if (!url || url[2] !== port[1]) return reject(new Error(`unexpected URL line: ${second}`));
        hostLines = lines;
        resolve({base: `http://127.0.0.1:${port[1]}`, pageUrl: url[1], key: url[3]});
      });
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

// A phone: its own browser with a new, empty profile, opened at `address` (the QR code's).
async function openPhone(address = pageUrl, waitForCards = true) {
  const dir = mkdtempSync(path.join(tmpdir(), 'velmora-phone-'));
  dirs.push(dir);
  const context = await chromium.launchPersistentContext(dir, {
    executablePath: CHROMIUM, headless: true, args: FLAGS, ...PHONE});
  phones.push(context);
  const page = context.pages()[0] ?? await context.newPage();
  await page.goto(address);
  if (waitForCards) await page.waitForSelector('#z3');
  return page;
}

async function zones() {
  const answer = await fetch(`${base}/api/zones`, {headers: {'X-Velmora-Key': key}});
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
  ({base, pageUrl, key} = await startHost());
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

test('the slider stops at the zone volume limit, and the API keeps at most the limit', async () => {
  assert.equal((await zones())[3].max_volume, 0.6);
  assert.equal(await phone.getAttribute('#s3', 'max'), '60');
  assert.equal(await phone.inputValue('#s3'), '60');
  const box = await phone.locator('#s3').boundingBox();
  const y = box.y + box.height / 2;
  // Dragged to the far right end of the track: the thumb stops at the limit.
  await phone.mouse.move(box.x + 16 + (box.width - 32) * 0.5, y);
  await phone.mouse.down();
  await phone.mouse.move(box.x + box.width + 20, y, {steps: 8});
  await phone.mouse.up();
  assert.equal(await phone.inputValue('#s3'), '60');
  // A request past the limit is cut to it, and the answer says so.
  const answer = await fetch(`${base}/api/zones/3/volume`, {method: 'POST',
    headers: {'X-Velmora-Key': key, 'Content-Type': 'application/json'},
    body: JSON.stringify({volume: 0.9})});
  assert.deepEqual(await answer.json(), {ok: true, volume: 0.6});
  await phone.waitForTimeout(700);
  assert.equal((await zones())[3].volume, 0.6);
  assert.equal(await phone.inputValue('#s3'), '60');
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

test('the key leaves the address bar once read, and a reload works from the session copy',
    async () => {
  const fresh = await openPhone();
  assert.equal(fresh.url(), `${base}/`, 'no key in the visible address');
  assert.equal(await fresh.evaluate(() => location.search), '');
  assert.equal(await fresh.evaluate(() => sessionStorage.getItem('velmora-key')), key);

  const keys = [];
  fresh.on('request', (r) => {
    if (r.url().includes('/api/')) keys.push(r.headers()['x-velmora-key']);
  });
  await fresh.reload();
  await fresh.waitForSelector('#z3');
  assert.equal(fresh.url(), `${base}/`);
  await fresh.waitForTimeout(700); // at least one poll
  assert.ok(keys.length > 0 && keys.every((k) => k === key),
      'after the reload every request still carries the key');
  assert.equal(await fresh.locator('.zone').count(), 4);
});

test('scene buttons list the scenes literally, light the one in force, and a tap recalls',
    async () => {
  await phone.waitForSelector('#sc1');
  assert.deepEqual(await phone.$$eval('.scene-btn', (els) => els.map((e) => e.textContent)),
      ['Lunch', 'Night <i>late</i>']);
  assert.equal(await phone.getAttribute('#sc0', 'class'), 'scene-btn on');
  assert.equal(await phone.getAttribute('#sc1', 'class'), 'scene-btn');
  await phone.tap('#sc1');
  // Lit at once, before the computer has answered.
  assert.equal(await phone.getAttribute('#sc1', 'class'), 'scene-btn on');
  assert.equal(await phone.getAttribute('#sc0', 'class'), 'scene-btn');
  const scenes = async () => (await fetch(`${base}/api/scenes`,
      {headers: {'X-Velmora-Key': key}})).json();
  await within(2000, async () => (await scenes()).scenes[1].in_force === true, 'Night in force');
  await within(2000, async () => (await zones())[1].volume === 0.55, 'the recall reached zone 1');
  await within(2500, async () => (await phone.textContent('#p1')) === '55%',
      'the phone shows the recalled volume');
  await phone.tap('#sc0');
  await within(2000, async () => (await scenes()).scenes[0].in_force === true, 'Lunch again');
  await within(3000, async () => (await phone.getAttribute('#sc0', 'class')) === 'scene-btn on',
      'Lunch lit after polling');
});

test('"Mute all" mutes every zone, then unmutes them all', async () => {
  await phone.waitForSelector('#mall');
  assert.equal(await phone.textContent('#mall'), 'Mute all');
  await phone.tap('#mall');
  for (const i of [0, 1, 2, 3]) assert.equal(await phone.textContent(`#m${i}`), 'Muted');
  await within(2000, async () => (await zones()).every((z) => z.muted), 'every zone muted');
  await within(3000, async () => (await phone.textContent('#mall')) === 'Unmute all',
      'the button offers to unmute');
  await phone.tap('#mall');
  await within(2000, async () => (await zones()).every((z) => !z.muted), 'every zone unmuted');
  await within(3000, async () => (await phone.textContent('#m3')) === 'Active', 'zone 3 shown');
  assert.equal(await phone.textContent('#mall'), 'Mute all');
});

test('a zone source is picked on its card, posted, and shown by name', async () => {
  const selected = (id) => phone.$eval(id, (s) => s.options[s.selectedIndex].textContent);
  const options = (id) => phone.$$eval(`${id} option`, (os) => os.map((o) => [o.value,
    o.textContent]));
  // "Main source", the offer, then zone 2's own source under its device id; names as text.
  const listed = [['', 'Main source'], ['velmora_cable_2', 'Cable 2 <b>'],
    ['mic:usb_mic', 'USB Mic \u00e9'], ['mic:line_gone', 'line_gone']];
  await within(3000, async () => (await options('#src0')).length === listed.length,
      'the sources are listed');
  assert.deepEqual(await options('#src0'), listed);
  assert.equal(await phone.$$eval('.src-sel option *', (els) => els.length), 0);
  assert.equal(await selected('#src0'), 'Main source');
  assert.equal(await selected('#src2'), 'line_gone');

  const answered = phone.waitForResponse((r) => r.url().endsWith('/api/zones/0/source'));
  await phone.selectOption('#src0', 'mic:usb_mic');
  const answer = await answered;
  const request = answer.request();
  assert.equal(request.method(), 'POST');
  assert.deepEqual(request.postDataJSON(), {source_id: 'mic:usb_mic'});
  assert.equal(answer.status(), 200);
  await within(2000, async () => (await zones())[0].source === 'USB Mic \u00e9',
      'zone 0 plays the microphone');
  assert.equal(await selected('#src0'), 'USB Mic \u00e9');

  // A change made elsewhere shows on the card by name.
  await fetch(`${base}/api/zones/1/source`, {method: 'POST',
    headers: {'X-Velmora-Key': key, 'Content-Type': 'application/json'},
    body: JSON.stringify({source_id: 'velmora_cable_2'})});
  await within(2500, async () => (await selected('#src1')) === 'Cable 2 <b>',
      'zone 1 shown on Cable 2');

  // Back to the main source: null on the wire.
  const reset = phone.waitForRequest((r) => r.url().endsWith('/api/zones/0/source'));
  await phone.selectOption('#src0', '');
  assert.deepEqual((await reset).postDataJSON(), {source_id: null});
  await within(2000, async () => (await zones())[0].source === null, 'zone 0 on the main source');
});

test('every request of the page carries the key; without it the page asks for the QR code',
    async () => {
  const seen = [];
  phone.on('request', (r) => seen.push(r.headers()['x-velmora-key']));
  await phone.waitForTimeout(700); // at least one poll
  assert.ok(seen.length > 0);
  assert.ok(seen.every((k) => k === key), 'the key goes with every request');

  // The page itself is served without a key (a reload needs it); with no key of its own it
  // asks for the QR code and shows no zone.
  const stranger = await openPhone(`${base}/`, false);
  await within(2000, async () => (await stranger.locator('.rescan').count()) === 1,
      'a page without a key asks for the QR code');
  assert.equal(await stranger.textContent('.rescan'), 'Scan the QR code again');
  assert.equal(await stranger.locator('.zone').count(), 0);
  const stale = await openPhone(`${base}/?key=AAAAAAAAAAAAAAAAAAAAAA`, false);
  assert.equal(await stale.textContent('h1'), 'Scan the QR code again');
  assert.equal((await fetch(`${base}/api/zones`)).status, 403);
});

test('a new key shuts out the phones that had the old one', async () => {
  const oldPhone = phone;
  const renewed = new Promise((resolve) => hostLines.once('line', resolve));
  host.stdin.write('new-key\n'); // what the dialog's "New key" button does
  const line = await renewed;
  const url = /^URL (http:\/\/127\.0\.0\.1:\d+\/\?key=([A-Za-z0-9_-]{22}))$/.exec(line);
  assert.ok(url, `new URL line: ${line}`);
  assert.notEqual(url[2], key);
  await within(2000, async () => (await oldPhone.locator('.rescan').count()) === 1,
      'the old phone asks for the QR code');
  assert.equal(await oldPhone.textContent('.rescan'), 'Scan the QR code again');
  assert.equal(await oldPhone.locator('.zone').count(), 0);
  assert.equal((await fetch(`${base}/api/zones`, {headers: {'X-Velmora-Key': key}})).status, 403);

  [pageUrl, key] = [url[1], url[2]];
  phone = await openPhone(); // scanned again: it works
  assert.equal(await phone.locator('.zone').count(), 4);
});

test('a mute tap while the computer is unreachable flips back', async () => {
  await phone.evaluate(() => {
    // Changes of the label only: a poll that answers just now rewrites the same text.
    window.__seen = [];
    const btn = document.getElementById('m2');
    let last = btn.textContent;
    new MutationObserver(() => {
      if (btn.textContent !== last) window.__seen.push(last = btn.textContent);
    }).observe(btn, {childList: true, characterData: true, subtree: true});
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
