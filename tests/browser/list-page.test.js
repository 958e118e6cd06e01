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
const os = require('node:os');
const path = require('node:path');
const {
  freePort, canConnect, makeProgramFolder, writeFiles, startDaemon, endRun, minimalPdf, makeVideo, manyFiles,
  playAndSeekVideo, stepRunner, testArguments, requireInstalled,
  showFailedPage, reportError, launchChromium,
} = require('./harness');

const { programFolder, storeSetup, screenshotFolder } = testArguments('list-page.test.js');
const chromiumLib = requireInstalled('playwright-core').chromium;

const STEP_TIMEOUT_MS = 15000;  // any one browser action
const USER = 'anna';
const PASSWORD = 'Sesame-42';
const DESKTOP = { width: 1280, height: 800 };
const PHONE = { width: 390, height: 844 };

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
  let manyDaemon = null;
  let manyDaemonExit = null;
  let browser = null;
  const daemonOutput = [];
  let failed = false;

  let current = null;  // the page in use, shown when a step fails
  const step = stepRunner(() => showFailedPage(current, {
    path: path.join(screenshotFolder, 'failure.png'), fullPage: true,
  }));

  try {
    const folder = makeProgramFolder(programFolder, root, await freePort());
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

    // Things a browser shows by itself, for friends only.
    const shown = writeFiles(path.join(root, 'shown'), {
      'picture-a.png': fs.readFileSync(path.join(programFolder, 'images', 'logo.png')),
      'picture-b.png': fs.readFileSync(path.join(programFolder, 'images', 'type_share.png')),
      'paper.pdf': minimalPdf(),
    });
    shown['clip.webm'] = makeVideo(path.join(root, 'shown', 'clip.webm'));

    childProcess.execFileSync(storeSetup, [
      folder,
      'account', 'Anna', USER, PASSWORD, '1', '1',
      'share', shared['free-notes.txt'], '0',
      'share', shared['remove-me.txt'], '0',
      'share', shared['friends-only.bin'], '1',
      'share', shared['delete-me.doc'], '1',
      'share', shown['picture-a.png'], '1',
      'share', shown['picture-b.png'], '1',
      'share', shown['paper.pdf'], '1',
      'share', shown['clip.webm'], '1',
    ], { stdio: ['ignore', 'ignore', 'inherit'] });

    let port;
    ({ daemon, daemonExit, port } = await startDaemon(folder, root, daemonOutput));
    const base = 'http://127.0.0.1:' + port;
    assert.equal(await canConnect(port), true, 'parvaned listens on port ' + port);

    browser = await launchChromium(chromiumLib);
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

    await step('a visitor downloads a free share with its download button', async () => {
      const [download] = await Promise.all([
        guestPage.waitForEvent('download'),
        rowLink(guestPage, 'free-notes.txt', 'a.save').click(),
      ]);
      assert.equal(download.suggestedFilename(), 'free-notes.txt');
      assert.deepEqual(fs.readFileSync(await download.path()), fs.readFileSync(shared['free-notes.txt']));
    });

    await step('a text share opens in a new tab by its name', async () => {
      const [tab] = await Promise.all([
        guest.waitForEvent('page'),
        rowLink(guestPage, 'free-notes.txt', 'a.download').click(),
      ]);
      await tab.waitForLoadState();
      assert.match(tab.url(), /\/view\.htm\?file=\d+$/);
      assert.equal((await tab.innerText('body')).trim(), 'Notes everyone may read.');
      await tab.close();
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
                       ['clip.webm', 'delete-me.doc', 'free-notes.txt', 'friends-only.bin', 'paper.pdf',
                        'picture-a.png', 'picture-b.png', 'remove-me.txt']);
      assert.equal((await visibleRows(page)).find((r) => r.name === 'clip.webm').icon, '/icons/webm.gif');
      assert.equal(await page.textContent('#signed-in-name'), 'Anna');
      assert.equal(await page.isVisible('#signed-in'), true, 'signed-in name');
      // Friends-only files carry their mark; free ones do not.
      assert.equal(await rowLink(page, 'friends-only.bin', '.badge').isVisible(), true);
      assert.equal(await rowLink(page, 'free-notes.txt', '.badge').isVisible(), false);
      assert.equal(await rowLink(page, 'delete-me.doc', 'a.delete').getAttribute('title'),
                   'Delete this file from the owner\'s computer for good');
      assert.match(await rowLink(page, 'remove-me.txt', 'a.remove').getAttribute('title'), /stays on the owner/);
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

    await step('a picture opens over the list, with the next and the previous one', async () => {
      await rowLink(page, 'picture-a.png', 'a.download').click();
      const picture = page.locator('#viewer .viewer-media img');
      await picture.waitFor();
      await page.waitForFunction(() => {
        const img = document.querySelector('#viewer .viewer-media img');
        return img && img.complete && img.naturalWidth > 0;
      });
      assert.equal(await page.textContent('#viewer .viewer-name'), 'picture-a.png');
      await page.screenshot({ path: path.join(screenshotFolder, 'list-page-picture.png') });
      await page.click('#viewer .next');
      assert.equal(await page.textContent('#viewer .viewer-name'), 'picture-b.png');
      await page.keyboard.press('ArrowLeft');
      assert.equal(await page.textContent('#viewer .viewer-name'), 'picture-a.png');
      await page.keyboard.press('Escape');
      assert.equal(await page.isVisible('#viewer'), false, 'viewer closed');
    });

    await step('a PDF opens in a new tab, shown by the browser', async () => {
      const [tab, answer] = await Promise.all([
        anna.waitForEvent('page'),
        anna.waitForEvent('response', (response) => /\/view\.htm/.test(response.url())),
        rowLink(page, 'paper.pdf', 'a.download').click(),
      ]);
      assert.equal(answer.status(), 200);
      assert.equal(answer.headers()['content-type'], 'application/pdf');
      assert.match(answer.headers()['content-disposition'], /^inline;/);
      await tab.close();
    });

    await step('a video plays and seeks', async () => {
      await rowLink(page, 'clip.webm', 'a.download').click();
      await page.locator('#viewer video').waitFor();
      await playAndSeekVideo(page);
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

    await anna.close();

    // Signing out with the browser's own store of credentials: signed in through a
    // link that carries them, as a friend's browser keeps what was typed at its prompt.
    await step('signing out ends the sign-in: a reload shows the visitor page', async () => {
      const own = await browser.newContext({ viewport: DESKTOP });
      own.setDefaultTimeout(STEP_TIMEOUT_MS);
      const ownPage = await own.newPage();
      current = ownPage;
      await ownPage.goto('http://' + USER + ':' + PASSWORD + '@127.0.0.1:' + port + '/index.htm');
      assert.equal(await ownPage.isVisible('#sign-out'), true, 'signed in through the link');
      await ownPage.goto(base + '/');
      assert.equal(await ownPage.isVisible('#sign-out'), true, 'the browser keeps the credentials');
      await Promise.all([ownPage.waitForURL(base + '/', { waitUntil: 'load' }), ownPage.click('#sign-out')]);
      await ownPage.waitForSelector('#sign-in', { state: 'visible' });
      for (const how of ['after signing out', 'after a reload']) {
        if (how === 'after a reload') await ownPage.reload();
        assert.equal(await ownPage.isVisible('#sign-in'), true, 'sign-in link ' + how);
        assert.equal(await ownPage.isVisible('#sign-out'), false, 'sign-out link ' + how);
        assert.equal(await ownPage.isVisible('#upload-form'), false, 'upload form ' + how);
        assert.deepEqual(await rowNames(ownPage), ['free-notes.txt'], how);
      }
      // Signing in again asks anew: the held sign-out mark is refused with the challenge
      // (headless, nobody answers the prompt that follows).
      const answer = await ownPage.goto(base + '/index.htm').catch((error) => error);
      if (answer instanceof Error) {
        assert.match(answer.message, /ERR_INVALID_AUTH_CREDENTIALS/);
      } else {
        assert.equal(answer.status(), 401);
      }
      await own.close();
    });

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

    // A long list: 1,000 free shares in a service of their own.
    const manyFolder = makeProgramFolder(programFolder, root, await freePort(), 'parvane-many');
    const manyArgs = manyFiles(path.join(root, 'many'), 1000);
    childProcess.execFileSync(storeSetup, [manyFolder, ...manyArgs], { stdio: ['ignore', 'ignore', 'inherit'] });
    let manyPort;
    ({ daemon: manyDaemon, daemonExit: manyDaemonExit, port: manyPort } =
        await startDaemon(manyFolder, root, daemonOutput));
    const manyBase = 'http://127.0.0.1:' + manyPort;
    const long = await browser.newContext({ viewport: DESKTOP, acceptDownloads: true });
    long.setDefaultTimeout(STEP_TIMEOUT_MS);
    const longPage = await long.newPage();
    current = longPage;

    await step('the filter narrows 1,000 rows and the counts follow', async () => {
      await longPage.goto(manyBase + '/');
      assert.equal(await longPage.textContent('#counts'), '1,000 files');
      await longPage.fill('#filter', 'file-01');
      await longPage.waitForFunction(() => document.getElementById('counts').textContent.startsWith('100 of'));
      assert.equal(await longPage.textContent('#counts'), '100 of 1,000 files');
      const names = await rowNames(longPage);
      assert.equal(names.length, 100);
      assert.ok(names.every((name) => name.startsWith('file-01')), names.join(', '));
      await longPage.fill('#filter', 'file-0 07');
      await longPage.waitForFunction(() => document.getElementById('counts').textContent.startsWith('119 of'));
      await longPage.fill('#filter', '');
      await longPage.waitForFunction(() => document.getElementById('counts').textContent === '1,000 files');
    });

    await step('clicking the column heads sorts the 1,000 rows', async () => {
      const firstAndLast = async () => longPage.$$eval('tr.file:not([style*="none"]) a.download',
                                                        (links) => [links[0].textContent, links[links.length - 1].textContent]);
      // Dates and sizes sort the newest and largest first; names from A. Times run
      // against the names: the newest file is the first one.
      await longPage.click('th button.sort >> text=Modified');
      assert.deepEqual(await firstAndLast(), ['file-0000.txt', 'file-0999.txt']);
      await longPage.click('th button.sort >> text=Modified');
      assert.deepEqual(await firstAndLast(), ['file-0999.txt', 'file-0000.txt']);
      await longPage.click('th button.sort >> text=Name');
      assert.deepEqual(await firstAndLast(), ['file-0000.txt', 'file-0999.txt']);
      await longPage.click('th button.sort >> text=Name');
      assert.deepEqual(await firstAndLast(), ['file-0999.txt', 'file-0000.txt']);
      await longPage.click('th button.sort >> text=Size');
      const sizes = await longPage.$$eval('tr.file:not([style*="none"]) .col-size',
                                          (cells) => cells.map((c) => Number(c.title.replace(/[^0-9]/g, ''))));
      assert.equal(sizes.length, 1000);
      for (let i = 1; i < sizes.length; i++) assert.ok(sizes[i - 1] >= sizes[i], 'sizes in order at ' + i);
      await longPage.screenshot({ path: path.join(screenshotFolder, 'list-page-long.png') });
    });

    await step('three ticked files come as one zip with their bytes', async () => {
      await longPage.fill('#filter', 'file-012');
      await longPage.waitForFunction(() => document.getElementById('counts').textContent.startsWith('10 of'));
      const picks = ['file-0120.txt', 'file-0125.txt', 'file-0129.txt'];
      for (const name of picks) await rowLink(longPage, name, 'input.pick').check();
      assert.equal(await longPage.textContent('#counts'), '10 of 1,000 files, 3 selected');
      const [download] = await Promise.all([longPage.waitForEvent('download'), longPage.click('#zip-button')]);
      assert.equal(download.suggestedFilename(), 'parvane-files.zip');
      const unpacked = path.join(root, 'unpacked');
      fs.mkdirSync(unpacked);
      childProcess.execFileSync('unzip', ['-q', await download.path(), '-d', unpacked]);
      assert.deepEqual(fs.readdirSync(unpacked).sort(), picks);
      for (const name of picks) {
        assert.ok(fs.readFileSync(path.join(unpacked, name)).equals(fs.readFileSync(path.join(root, 'many', name))), name);
      }
    });
    await long.close();
  } catch (error) {
    failed = true;
    reportError(error, daemonOutput);
  } finally {
    const daemons = [{ daemon, daemonExit }, { daemon: manyDaemon, daemonExit: manyDaemonExit }];
    if (!(await endRun(browser, daemons, root))) failed = true;
  }
  if (failed) process.exit(1);
  console.log('screenshots in ' + screenshotFolder);
}

main();
