// Takes the remote control page as a phone shows it: node phone_shot.mjs URL OUTPUT.png
// Uses playwright-core from tests/browser (npm ci there) and the system's Chromium, with a new
// empty profile; talks to the given (loopback) address only.
import {createRequire} from 'node:module';
import {mkdtempSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '../../tests/browser/package.json'));
const {chromium} = require('playwright-core');
const [url, output] = process.argv.slice(2);
const profile = mkdtempSync(path.join(tmpdir(), 'velmora-shot-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  viewport: {width: 390, height: 844}, deviceScaleFactor: 2, isMobile: true, hasTouch: true});
try {
  const page = context.pages()[0] ?? await context.newPage();
  await page.goto(url);
  await page.waitForSelector('#z3');
  await page.waitForSelector('.scene-btn');
  await page.waitForTimeout(1200);
  await page.screenshot({path: output, fullPage: true});
  console.log(`Saved ${output}`);
} finally {
  await context.close();
  rmSync(profile, {recursive: true, force: true});
}
