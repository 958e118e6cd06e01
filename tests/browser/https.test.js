// The pages over HTTPS in headless Chromium (playwright-core): parvaned on one port for
// both, its self-signed certificate accepted as a friend accepts it once; signing in, a
// download and an upload.
//
//   node https.test.js PROGRAM_FOLDER STORE_SETUP_HELPER SCREENSHOT_FOLDER
'use strict';

const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {
  START_WAIT_MS, freePort, makeProgramFolder, writeFiles, startDaemon, endRun, stepRunner,
  testArguments, requireInstalled, showFailedPage, reportError, launchChromium,
} = require('./harness');

const { programFolder, storeSetup, screenshotFolder } = testArguments('https.test.js');
const chromiumLib = requireInstalled('playwright-core').chromium;

const STEP_TIMEOUT_MS = 15000;
const USER = 'anna';
const PASSWORD = 'Sesame-42';

// The https:// line parvaned prints after its address lines, and the fingerprint after it.
async function httpsLines(output) {
  const until = Date.now() + START_WAIT_MS;
  for (;;) {
    const lines = Buffer.concat(output).toString().split('\n');
    const at = lines.findIndex((line) => line.startsWith('https://'));
    if (at >= 0 && lines.length > at + 2) return { address: lines[at], fingerprint: lines[at + 1] };
    if (Date.now() > until) throw new Error('parvaned printed no https:// line: ' + lines.join('\n'));
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

async function main() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'parvane-https-'));
  let daemon = null;
  let daemonExit = null;
  let browser = null;
  const daemonOutput = [];
  let failed = false;
  let current = null;
  const step = stepRunner(() => showFailedPage(current, {
    path: path.join(screenshotFolder, 'https-failure.png'), fullPage: true,
  }));

  try {
    const folder = makeProgramFolder(programFolder, root, await freePort());
    const shared = writeFiles(path.join(root, 'shared'), {
      'friends-only.bin': crypto.randomBytes(2 * 1024 * 1024 + 11),
      'free-notes.txt': 'Notes everyone may read.\n',
    });
    const picked = writeFiles(path.join(root, 'picked'), { 'photo-02.jpg': crypto.randomBytes(700 * 1024) });
    childProcess.execFileSync(storeSetup, [
      folder,
      'account', 'Anna', USER, PASSWORD, '1', '0',
      'share', shared['friends-only.bin'], '1',
      'share', shared['free-notes.txt'], '0',
    ], { stdio: ['ignore', 'ignore', 'inherit'] });

    ({ daemon, daemonExit } = await startDaemon(folder, root, daemonOutput));
    const { address, fingerprint } = await httpsLines(daemonOutput);
    assert.match(address, /^https:\/\/.+:\d+$/);
    const base = 'https://127.0.0.1:' + address.match(/:(\d+)$/)[1];
    // The fingerprint printed is the certificate's, as a browser shows it.
    const made = childProcess.execFileSync('openssl', ['x509', '-noout', '-fingerprint', '-sha256', '-in',
                                                       path.join(folder, 'parvane.crt')]).toString();
    assert.equal(fingerprint, 'Certificate fingerprint (SHA-256): ' + made.split('=')[1].trim());

    browser = await launchChromium(chromiumLib);
    fs.mkdirSync(screenshotFolder, { recursive: true });
    const anna = await browser.newContext({
      ignoreHTTPSErrors: true, acceptDownloads: true, viewport: { width: 1280, height: 800 },
      httpCredentials: { username: USER, password: PASSWORD },
    });
    anna.setDefaultTimeout(STEP_TIMEOUT_MS);
    const page = await anna.newPage();
    current = page;

    await step('signing in over HTTPS shows the auth shares', async () => {
      const answer = await page.goto(base + '/index.htm');
      assert.equal(answer.status(), 200);
      assert.equal((await answer.securityDetails()).protocol, 'TLS 1.3');
      assert.equal(await page.textContent('#signed-in-name'), 'Anna');
      const names = await page.$$eval('tr.file', (rows) => rows
        .filter((row) => getComputedStyle(row).display !== 'none')
        .map((row) => row.querySelector('a.download').textContent).sort());
      assert.deepEqual(names, ['free-notes.txt', 'friends-only.bin']);
      await page.screenshot({ path: path.join(screenshotFolder, 'list-page-https.png'), fullPage: true });
    });

    await step('a download over HTTPS has the bytes of the file', async () => {
      const [download] = await Promise.all([
        page.waitForEvent('download'),
        page.locator('tr.file', { has: page.locator('a.download', { hasText: 'friends-only.bin' }) })
          .locator('a.download').click(),
      ]);
      assert.ok(fs.readFileSync(await download.path()).equals(fs.readFileSync(shared['friends-only.bin'])),
                'downloaded bytes differ from the file');
    });

    await step('an upload over HTTPS is stored whole', async () => {
      await page.setInputFiles('#upload-files', [picked['photo-02.jpg']]);
      const posted = page.waitForResponse((response) => response.request().method() === 'POST');
      const reloaded = page.waitForEvent('load');
      await page.click('#upload-button');
      assert.equal((await posted).status(), 200);
      await reloaded;
      assert.ok(fs.readFileSync(path.join(folder, 'Upload', 'photo-02.jpg')).equals(fs.readFileSync(picked['photo-02.jpg'])),
                'the uploaded file differs from the one sent');
    });
  } catch (error) {
    failed = true;
    reportError(error, daemonOutput);
  } finally {
    if (!(await endRun(browser, [{ daemon, daemonExit }], root))) failed = true;
  }
  if (failed) process.exit(1);
}

main();
