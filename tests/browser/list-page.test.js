// The list page in a real browser: headless Chromium, driven by playwright-core, against
// parvaned running from a copy of the program folder on a free 127.0.0.1 port.
//
//   node list-page.test.js PROGRAM_FOLDER STORE_SETUP_HELPER SCREENSHOT_FOLDER
//
// Chromium is the one named by the CHROMIUM setting, else `chromium` on PATH.
'use strict';

const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const [programFolder, storeSetup, screenshotFolder] = process.argv.slice(2);
if (!programFolder || !storeSetup || !screenshotFolder) {
  console.error('usage: node list-page.test.js PROGRAM_FOLDER STORE_SETUP_HELPER SCREENSHOT_FOLDER');
  process.exit(2);
}

let chromiumLib;
try {
  chromiumLib = require('playwright-core').chromium;
} catch (error) {
  console.error('playwright-core is missing: run scripts/setup (npm install in tests/browser)');
  process.exit(1);
}

const START_WAIT_MS = 15000;  // parvaned opens its store and binds within this time
const STOP_WAIT_MS = 5000;    // after SIGTERM, before it is killed
const STEP_TIMEOUT_MS = 15000;  // any one browser action
const USER = 'anna';
const PASSWORD = 'Sesame-42';
const DESKTOP = { width: 1280, height: 800 };
const PHONE = { width: 390, height: 844 };

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const candidate = path.join(dir, 'chromium');
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch (error) { /* not in this folder */ }
  }
  throw new Error('chromium is not on PATH (or set CHROMIUM)');
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function canConnect(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

// A program folder of our own: the built one without any state of earlier runs.
function makeProgramFolder(root, port) {
  const folder = path.join(root, 'parvane');
  fs.cpSync(programFolder, folder, { recursive: true });
  for (const state of ['parvane.mdb', 'parvane.mdb-wal', 'parvane.mdb-shm', 'parvane.ini', 'Upload']) {
    fs.rmSync(path.join(folder, state), { recursive: true, force: true });
  }
  fs.writeFileSync(path.join(folder, 'parvane.ini'), '[System]\r\nPort=' + port + '\r\n');
  return folder;
}

function writeFiles(dir, files) {
  fs.mkdirSync(dir, { recursive: true });
  const paths = {};
  for (const [name, content] of Object.entries(files)) {
    paths[name] = path.join(dir, name);
    fs.writeFileSync(paths[name], content);
  }
  return paths;
}

// The rows the page shows, read from the rendered page.
function visibleRows(page) {
  return page.$$eval('tr.file', (rows) => rows
    .filter((row) => getComputedStyle(row).display !== 'none')
    .map((row) => ({
      name: row.querySelector('a.download').textContent,
      href: row.querySelector('a.download').getAttribute('href'),
      icon: row.querySelector('.col-icon img').getAttribute('src'),
      type: row.querySelector('img.type').getAttribute('src'),
      actions: getComputedStyle(row.querySelector('.col-actions span')).display !== 'none',
    })));
}

async function rowNames(page) {
  return (await visibleRows(page)).map((row) => row.name).sort();
}

// Every picture of the page arrived and decoded.
async function assertImagesLoaded(page) {
  const broken = await page.$$eval('img', (images) => images
    .filter((img) => getComputedStyle(img).display !== 'none' && img.offsetParent !== null)
    .filter((img) => !img.complete || img.naturalWidth === 0)
    .map((img) => img.getAttribute('src')));
  assert.deepEqual(broken, [], 'pictures that did not load');
}

function rowLink(page, name, selector) {
  return page.locator('tr.file', { has: page.locator('a.download', { hasText: name }) }).locator(selector);
}

// The service answers with the password challenge and its sign-in page as the body;
// should the page show, its "Try again" leads to the next challenge, which the context
// answers.
async function passSignInPage(page) {
  for (let attempt = 0; attempt < 3 && (await page.isVisible('#try-again')); attempt++) {
    const loaded = page.waitForEvent('load');
    await page.click('#try-again');
    await loaded;
  }
}

// Clicks a link whose answer sends the browser back to "/" and waits until it is there.
async function clickThrough(page, locator, viaPath, base) {
  await Promise.all([
    page.waitForURL((url) => url.pathname === viaPath),
    locator.click(),
  ]);
  await page.waitForURL(base + '/', { waitUntil: 'load' });
}

async function main() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'parvane-browser-'));
  let daemon = null;
  let daemonExit = null;
  let browser = null;
  const daemonOutput = [];
  let failed = false;

  let current = null;  // the page in use, shown when a step fails
  const step = async (name, body) => {
    const began = Date.now();
    try {
      await body();
      console.log('ok - ' + name + ' (' + (Date.now() - began) + ' ms)');
    } catch (error) {
      failed = true;
      console.log('not ok - ' + name);
      if (current && !current.isClosed()) {
        console.log('page ' + current.url() + ':\n' + (await current.innerText('body').catch(() => '?')));
        await current.screenshot({ path: path.join(screenshotFolder, 'failure.png'), fullPage: true })
          .catch(() => {});
      }
      throw error;
    }
  };

  try {
    const port = await freePort();
    const base = 'http://127.0.0.1:' + port;
    const folder = makeProgramFolder(root, port);
    const upload = path.join(folder, 'Upload');
    const shared = writeFiles(path.join(root, 'shared'), {
      'free-notes.txt': 'Notes everyone may read.\n',
      'remove-me.txt': 'Shared for a while.\n',
      'friends-only.bin': crypto.randomBytes(300 * 1024 + 7),
      'delete-me.doc': 'Soon gone.\n',
    });
    const picked = writeFiles(path.join(root, 'picked'), {
      'holiday plan.txt': 'Day 1: the sea.\n',
      'photo-01.jpg': crypto.randomBytes(150 * 1024),
    });

    childProcess.execFileSync(storeSetup, [
      folder,
      'account', 'Anna', USER, PASSWORD, '1', '1',
      'share', shared['free-notes.txt'], '0',
      'share', shared['remove-me.txt'], '0',
      'share', shared['friends-only.bin'], '1',
      'share', shared['delete-me.doc'], '1',
    ], { stdio: ['ignore', 'ignore', 'inherit'] });

    daemon = childProcess.spawn(path.join(folder, 'parvaned'), [], {
      cwd: root, stdio: ['ignore', 'pipe', 'pipe'],
    });
    daemonExit = new Promise((resolve) => daemon.once('exit', (code, signal) => resolve({ code, signal })));
    // Stopped from outside (a time-out of the test runner): parvaned ends with us.
    for (const signal of ['SIGINT', 'SIGTERM']) {
      process.once(signal, () => {
        if (daemon.exitCode === null && daemon.signalCode === null) process.kill(daemon.pid, 'SIGKILL');
        fs.rmSync(root, { recursive: true, force: true });
        process.exit(1);
      });
    }
    daemon.stderr.on('data', (chunk) => daemonOutput.push(chunk));
    // parvaned prints its address line once it listens.
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('parvaned printed no address line in time')), START_WAIT_MS);
      daemon.stdout.on('data', (chunk) => {
        daemonOutput.push(chunk);
        if (Buffer.concat(daemonOutput).includes('\n')) { clearTimeout(timer); resolve(); }
      });
      daemonExit.then((how) => {
        clearTimeout(timer);
        reject(new Error('parvaned ended at start (' + JSON.stringify(how) + '): ' + Buffer.concat(daemonOutput)));
      });
    });
    assert.equal(await canConnect(port), true, 'parvaned listens on port ' + port);

    browser = await chromiumLib.launch({
      executablePath: findChromium(),
      headless: true,
      chromiumSandbox: process.getuid && process.getuid() !== 0,
      args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
             '--disable-component-update', '--disable-sync'],
    });
    fs.mkdirSync(screenshotFolder, { recursive: true });

    // A visitor without an account.
    const guest = await browser.newContext({ viewport: DESKTOP, acceptDownloads: true });
    guest.setDefaultTimeout(STEP_TIMEOUT_MS);
    const guestPage = await guest.newPage();
    current = guestPage;

    await step('the list page shows a visitor the free shares only', async () => {
      await guestPage.goto(base + '/');
      assert.deepEqual(await rowNames(guestPage), ['free-notes.txt', 'remove-me.txt']);
      assert.equal(await guestPage.isVisible('#sign-in'), true, 'sign-in link');
      assert.equal(await guestPage.isVisible('#sign-out'), false, 'sign-out link');
      assert.equal(await guestPage.isVisible('#upload-form'), false, 'upload form');
      for (const row of await visibleRows(guestPage)) {
        assert.equal(row.actions, false, 'actions of ' + row.name);
        assert.equal(row.type, '/images/type_share.png');
        assert.match(row.href, /^\/download\.htm\?file=\d+$/);
      }
      assert.equal((await visibleRows(guestPage)).find((r) => r.name === 'free-notes.txt').icon, '/icons/txt.gif');
      await assertImagesLoaded(guestPage);
      await guestPage.screenshot({ path: path.join(screenshotFolder, 'list-page-guest.png'), fullPage: true });
    });

    await step('a visitor downloads a free share', async () => {
      const [download] = await Promise.all([
        guestPage.waitForEvent('download'),
        rowLink(guestPage, 'free-notes.txt', 'a.download').click(),
      ]);
      assert.equal(download.suggestedFilename(), 'free-notes.txt');
      assert.deepEqual(fs.readFileSync(await download.path()), fs.readFileSync(shared['free-notes.txt']));
    });
    await guest.close();

    // Anna, who signs in with her password.
    const anna = await browser.newContext({
      viewport: DESKTOP, acceptDownloads: true, httpCredentials: { username: USER, password: PASSWORD },
    });
    anna.setDefaultTimeout(STEP_TIMEOUT_MS);
    const page = await anna.newPage();
    current = page;

    await step('signing in with Basic credentials shows the auth shares', async () => {
      await page.goto(base + '/');
      await Promise.all([page.waitForURL(base + '/index.htm'), page.click('#sign-in')]);
      await passSignInPage(page);
      assert.equal(await page.isVisible('#sign-out'), true, 'sign-out link after signing in');
      assert.equal(await page.isVisible('#sign-in'), false, 'sign-in link after signing in');
      assert.deepEqual(await rowNames(page),
                       ['delete-me.doc', 'free-notes.txt', 'friends-only.bin', 'remove-me.txt']);
      for (const row of await visibleRows(page)) assert.equal(row.actions, true, 'actions of ' + row.name);
      assert.equal(await page.isVisible('#upload-form'), true, 'upload form');
    });

    await step('a download of an auth share has the bytes of the file', async () => {
      const [download] = await Promise.all([
        page.waitForEvent('download'),
        rowLink(page, 'friends-only.bin', 'a.download').click(),
      ]);
      assert.equal(download.suggestedFilename(), 'friends-only.bin');
      assert.ok(fs.readFileSync(await download.path()).equals(fs.readFileSync(shared['friends-only.bin'])),
                'downloaded bytes differ from the file');
    });

    await step('two files uploaded through the page are stored and listed as uploads', async () => {
      await page.setInputFiles('#upload-files', [picked['holiday plan.txt'], picked['photo-01.jpg']]);
      // The page's script sends the files itself and shows its progress bar meanwhile.
      const progressShown = new Promise((resolve) => page.exposeFunction('progressShown', resolve));
      await page.evaluate(() => {
        const bar = document.getElementById('upload-progress');
        new MutationObserver(() => {
          if (bar.classList.contains('active')) window.progressShown(true);
        }).observe(bar, { attributes: true });
      });
      const posted = page.waitForResponse((response) => response.request().method() === 'POST');
      const reloaded = page.waitForEvent('load');
      await page.click('#upload-button');
      const answer = await posted;
      assert.equal(answer.status(), 200);
      assert.equal(answer.request().resourceType(), 'xhr', 'the upload was sent by the page script');
      await reloaded;
      assert.equal(await progressShown, true);
      for (const name of ['holiday plan.txt', 'photo-01.jpg']) {
        assert.ok(fs.readFileSync(path.join(upload, name)).equals(fs.readFileSync(picked[name])),
                  name + ' in the upload folder differs from the file sent');
      }
      const rows = await visibleRows(page);
      for (const row of rows) {
        const uploaded = row.name === 'holiday plan.txt' || row.name === 'photo-01.jpg';
        assert.equal(row.type, uploaded ? '/images/type_upload.gif' : '/images/type_share.png', row.name);
      }
      assert.equal(rows.find((r) => r.name === 'photo-01.jpg').icon, '/icons/jpg.gif');
      const known = await page.getAttribute('#upload-form', 'data-uploaded');
      assert.ok(known.includes('/holiday plan.txt/') && known.includes('/photo-01.jpg/'), known);
      await assertImagesLoaded(page);
    });

    await page.screenshot({ path: path.join(screenshotFolder, 'list-page.png'), fullPage: true });
    await page.setViewportSize(PHONE);
    await page.screenshot({ path: path.join(screenshotFolder, 'list-page-phone.png'), fullPage: true });
    await page.setViewportSize(DESKTOP);

    await step('a file dropped on the page is uploaded', async () => {
      const reloaded = page.waitForEvent('load');
      await page.evaluate(() => {
        const data = new DataTransfer();
        data.items.add(new File(['dropped on the page\n'], 'dropped.txt', { type: 'text/plain' }));
        for (const type of ['dragenter', 'dragover', 'drop']) {
          document.body.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data }));
        }
      });
      await reloaded;
      assert.equal(fs.readFileSync(path.join(upload, 'dropped.txt'), 'utf8'), 'dropped on the page\n');
      const row = (await visibleRows(page)).find((r) => r.name === 'dropped.txt');
      assert.ok(row, 'dropped.txt is listed');
      assert.equal(row.type, '/images/type_upload.gif');
    });

    await step('sending a name already uploaded asks first, and No sends nothing', async () => {
      let posts = 0;
      const countPosts = (request) => { if (request.method() === 'POST') posts++; };
      page.on('request', countPosts);
      const asked = new Promise((resolve) => page.once('dialog', async (dialog) => {
        const message = dialog.message();
        await dialog.dismiss();
        resolve(message);
      }));
      await page.setInputFiles('#upload-files', [picked['holiday plan.txt']]);
      await page.click('#upload-button');
      assert.match(await asked, /holiday plan\.txt/);
      // The page's script has run to its end once this answers: had it sent, its
      // progress bar would be showing.
      const sending = await page.evaluate(() =>
        document.getElementById('upload-progress').classList.contains('active') ||
        document.getElementById('upload-button').disabled);
      page.off('request', countPosts);
      assert.equal(sending, false, 'the page started an upload after No');
      assert.equal(posts, 0, 'an upload was sent after No');
    });

    await step('a file the service cannot store is told as a failure, with the reason', async () => {
      // The service keeps this prefix for its own temporary files: the name is refused.
      const refused = '.parvane-upload-notes.txt';
      const posted = page.waitForResponse((response) => response.request().method() === 'POST');
      await page.setInputFiles('#upload-files', [{ name: refused, mimeType: 'text/plain', buffer: Buffer.from('x\n') }]);
      await page.click('#upload-button');
      const answer = await posted;
      assert.equal(answer.status(), 400);
      await page.waitForFunction(() => /its name cannot be used/.test(document.getElementById('upload-status').textContent));
      const status = await page.textContent('#upload-status');
      assert.ok(status.startsWith('No file was stored.') && status.includes(refused), status);
      assert.equal(await page.getAttribute('#upload-status', 'class'), 'status error');
      assert.equal(fs.existsSync(path.join(upload, refused)), false);
      await page.screenshot({ path: path.join(screenshotFolder, 'list-page-upload-refused.png'), fullPage: true });
    });

    await step('Remove takes the share off the list and keeps the file', async () => {
      await clickThrough(page, rowLink(page, 'remove-me.txt', 'a.remove'), '/remove.htm', base);
      assert.equal((await rowNames(page)).includes('remove-me.txt'), false);
      assert.equal(fs.existsSync(shared['remove-me.txt']), true);
    });

    await step('Delete asks, and on OK removes the share and its file', async () => {
      page.once('dialog', (dialog) => dialog.dismiss());
      await rowLink(page, 'delete-me.doc', 'a.delete').click();
      assert.equal(fs.existsSync(shared['delete-me.doc']), true, 'deleted although the question was declined');
      assert.equal((await rowNames(page)).includes('delete-me.doc'), true);

      let question = '';
      page.once('dialog', (dialog) => { question = dialog.message(); dialog.accept(); });
      await clickThrough(page, rowLink(page, 'delete-me.doc', 'a.delete'), '/delete.htm', base);
      assert.match(question, /delete-me\.doc/);
      assert.equal((await rowNames(page)).includes('delete-me.doc'), false);
      assert.equal(fs.existsSync(shared['delete-me.doc']), false);
    });

    await step('signing out shows the page of a visitor without rights', async () => {
      await Promise.all([page.waitForURL(base + '/logout.htm'), page.click('#sign-out')]);
      assert.equal(await page.isVisible('#sign-in'), true, 'sign-in link after signing out');
      assert.equal(await page.isVisible('#sign-out'), false, 'sign-out link after signing out');
      assert.equal(await page.isVisible('#upload-form'), false, 'upload form after signing out');
      assert.deepEqual(await rowNames(page), ['free-notes.txt']);
    });
    await anna.close();

    await step('with scripts off, the plain form uploads several files', async () => {
      const plain = await browser.newContext({
        viewport: DESKTOP, javaScriptEnabled: false, httpCredentials: { username: USER, password: PASSWORD },
      });
      plain.setDefaultTimeout(STEP_TIMEOUT_MS);
      const plainPage = await plain.newPage();
      current = plainPage;
      await plainPage.goto(base + '/index.htm');
      await passSignInPage(plainPage);
      assert.equal(await plainPage.isVisible('#upload-form'), true, 'upload form');
      const files = writeFiles(path.join(root, 'plain'), { 'first.txt': 'one\n', 'second.txt': 'two\n' });
      await plainPage.setInputFiles('#upload-files', [files['first.txt'], files['second.txt']]);
      const [answer] = await Promise.all([
        plainPage.waitForResponse((response) => response.request().method() === 'POST'),
        plainPage.click('#upload-button'),
      ]);
      assert.equal(answer.status(), 200);
      for (const name of ['first.txt', 'second.txt']) {
        assert.ok(fs.readFileSync(path.join(upload, name)).equals(fs.readFileSync(files[name])), name);
      }
      await plainPage.goto(base + '/');
      const names = await rowNames(plainPage);
      assert.ok(names.includes('first.txt') && names.includes('second.txt'), names.join(', '));
      await plain.close();
    });
  } catch (error) {
    failed = true;
    console.error(error && error.stack ? error.stack : error);
    if (daemonOutput.length) console.error('parvaned said:\n' + Buffer.concat(daemonOutput).toString());
  } finally {
    if (browser) await browser.close().catch(() => {});
    if (daemon && daemon.exitCode === null && daemon.signalCode === null) {
      process.kill(daemon.pid, 'SIGTERM');
      let timer = null;
      const stopped = await Promise.race([
        daemonExit, new Promise((resolve) => { timer = setTimeout(() => resolve(null), STOP_WAIT_MS); })]);
      clearTimeout(timer);
      if (stopped === null) {
        process.kill(daemon.pid, 'SIGKILL');
        await daemonExit;
        console.error('parvaned did not end on SIGTERM');
        failed = true;
      } else if (stopped.code !== 0) {
        console.error('parvaned ended with ' + JSON.stringify(stopped));
        failed = true;
      }
    }
    fs.rmSync(root, { recursive: true, force: true });
  }
  if (failed) process.exit(1);
  console.log('screenshots in ' + screenshotFolder);
}

main();
