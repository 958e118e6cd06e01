// The list page in a second real browser: Debian's Firefox ESR, headless, driven by
// puppeteer-core over WebDriver BiDi, against parvaned from a copy of the program folder.
//
//   node firefox.test.js PROGRAM_FOLDER STORE_SETUP_HELPER SCREENSHOT_FOLDER
//
// Firefox is the one named by the FIREFOX setting, else `firefox-esr` on PATH.
'use strict';

const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {
  freePort, makeProgramFolder, writeFiles, startDaemon, endRun, minimalPdf, makeVideo, manyFiles,
  findProgram, playAndSeekVideo, stepRunner, testArguments, requireInstalled,
  showFailedPage, reportError,
} = require('./harness');

const { programFolder, storeSetup, screenshotFolder } = testArguments('firefox.test.js');
const puppeteer = requireInstalled('puppeteer-core');

const STEP_TIMEOUT_MS = 20000;  // any one browser action
const DOWNLOAD_WAIT_MS = 20000;  // a download lands in its folder within this time
const USER = 'anna';
const PASSWORD = 'Sesame-42';

// The names of the rows the page shows, sorted.
function rowNames(page) {
  return page.$$eval('tr.file', (rows) => rows
    .filter((row) => getComputedStyle(row).display !== 'none')
    .map((row) => row.querySelector('a.download').textContent)
    .sort());
}

// The row's element found by the file's name.
async function inRow(page, name, selector) {
  const handle = await page.evaluateHandle((fileName, inner) => {
    for (const row of document.querySelectorAll('tr.file')) {
      const link = row.querySelector('a.download');
      if (link && link.textContent === fileName && row.style.display !== 'none') return row.querySelector(inner);
    }
    return null;
  }, name, selector);
  const element = handle.asElement();
  assert.ok(element, selector + ' in the row of ' + name);
  return element;
}

// Waits until the folder holds the file complete: Firefox puts an empty file in its
// place at once, writes a .part beside it and renames that when it is done.
async function waitForFile(file) {
  const end = Date.now() + DOWNLOAD_WAIT_MS;
  while (Date.now() < end) {
    if (fs.existsSync(file) && fs.statSync(file).size > 0 && !fs.existsSync(file + '.part')) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(file + ' did not arrive');
}

async function main() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'parvane-firefox-'));
  const daemonOutput = [];
  const started = [];
  let browser = null;
  let failed = false;
  let current = null;

  const step = stepRunner(() => showFailedPage(current, {
    path: path.join(screenshotFolder, 'firefox-failure.png'),
  }));

  try {
    const downloads = path.join(root, 'downloads');
    fs.mkdirSync(downloads);
    const shared = writeFiles(path.join(root, 'shared'), {
      'free-notes.txt': 'Notes everyone may read.\n',
      'friends-only.txt': 'For friends.\n',
      'picture-a.png': fs.readFileSync(path.join(programFolder, 'images', 'logo.png')),
      'paper.pdf': minimalPdf(),
    });
    shared['clip.webm'] = makeVideo(path.join(root, 'shared', 'clip.webm'));
    const folder = makeProgramFolder(programFolder, root, await freePort());
    childProcess.execFileSync(storeSetup, [
      folder,
      'account', 'Anna', USER, PASSWORD, '1', '0',
      'share', shared['free-notes.txt'], '0',
      'share', shared['friends-only.txt'], '1',
      'share', shared['picture-a.png'], '1',
      'share', shared['paper.pdf'], '1',
      'share', shared['clip.webm'], '1',
    ], { stdio: ['ignore', 'ignore', 'inherit'] });
    const one = await startDaemon(folder, root, daemonOutput);
    started.push(one);
    const base = 'http://127.0.0.1:' + one.port;

    const manyFolder = makeProgramFolder(programFolder, root, await freePort(), 'parvane-many');
    childProcess.execFileSync(storeSetup, [manyFolder, ...manyFiles(path.join(root, 'many'), 1000)],
                              { stdio: ['ignore', 'ignore', 'inherit'] });
    const many = await startDaemon(manyFolder, root, daemonOutput);
    started.push(many);
    const manyBase = 'http://127.0.0.1:' + many.port;

    fs.mkdirSync(screenshotFolder, { recursive: true });
    browser = await puppeteer.launch({
      browser: 'firefox',
      executablePath: findProgram('FIREFOX', 'firefox-esr'),
      headless: true,
      userDataDir: path.join(root, 'profile'),
      extraPrefsFirefox: {
        // A link that carries the user name signs in without a question first.
        'network.http.phishy-userpass-length': 255,
        // A zip is saved to the folder of the test without asking.
        'browser.download.folderList': 2,
        'browser.download.dir': downloads,
        'browser.download.useDownloadDir': true,
        'browser.download.always_ask_before_handling_new_types': false,
        'browser.helperApps.neverAsk.saveToDisk': 'application/zip,application/octet-stream',
        'media.autoplay.default': 0,
      },
    });
    const page = await browser.newPage();
    page.setDefaultTimeout(STEP_TIMEOUT_MS);
    await page.setViewport({ width: 1280, height: 800 });
    current = page;

    await step('signing in with the browser\'s own credentials shows the friends-only files', async () => {
      await page.goto(base + '/');
      assert.deepEqual(await rowNames(page), ['free-notes.txt']);
      await page.goto('http://' + USER + ':' + PASSWORD + '@127.0.0.1:' + one.port + '/index.htm');
      await page.goto(base + '/');
      assert.deepEqual(await rowNames(page),
                       ['clip.webm', 'free-notes.txt', 'friends-only.txt', 'paper.pdf', 'picture-a.png']);
      assert.equal(await page.$eval('#signed-in-name', (e) => e.textContent), 'Anna');
      await page.screenshot({ path: path.join(screenshotFolder, 'firefox-list-page.png') });
    });

    await step('a picture opens over the list', async () => {
      await (await inRow(page, 'picture-a.png', 'a.download')).click();
      await page.waitForFunction(() => {
        const img = document.querySelector('#viewer .viewer-media img');
        return img && img.complete && img.naturalWidth > 0;
      });
      assert.equal(await page.$eval('#viewer .viewer-name', (e) => e.textContent), 'picture-a.png');
      await page.keyboard.press('Escape');
      assert.equal(await page.$eval('#viewer', (e) => e.hidden), true);
    });

    await step('a PDF opens in a new tab, shown by the browser', async () => {
      const opened = new Promise((resolve) => browser.once('targetcreated', resolve));
      await (await inRow(page, 'paper.pdf', 'a.download')).click();
      const tab = await (await opened).page();
      await tab.waitForFunction(() => document.readyState === 'complete' && /view\.htm/.test(location.href));
      assert.equal(await tab.evaluate(() => document.contentType), 'application/pdf');
      await tab.close();
    });

    await step('a video plays and seeks', async () => {
      await (await inRow(page, 'clip.webm', 'a.download')).click();
      await playAndSeekVideo(page);
    });

    await step('a file uploaded through the page is stored and listed', async () => {
      const picked = writeFiles(path.join(root, 'picked'), { 'from firefox.txt': 'Sent by Firefox.\n' });
      const input = await page.$('#upload-files');
      await input.uploadFile(picked['from firefox.txt']);
      await Promise.all([page.waitForNavigation(), page.click('#upload-button')]);
      assert.equal(fs.readFileSync(path.join(folder, 'Upload', 'from firefox.txt'), 'utf8'), 'Sent by Firefox.\n');
      assert.ok((await rowNames(page)).includes('from firefox.txt'));
    });

    await step('signing out ends the sign-in: a reload shows the visitor page', async () => {
      await Promise.all([page.waitForNavigation(), page.click('#sign-out')]);
      await page.waitForSelector('#sign-in', { visible: true });
      for (const how of ['after signing out', 'after a reload']) {
        if (how === 'after a reload') await page.reload();
        assert.deepEqual(await rowNames(page), ['free-notes.txt'], how);
        assert.equal(await page.$eval('#sign-out', (e) => getComputedStyle(e).display), 'none', how);
      }
    });

    await step('the filter and the sort work on 1,000 rows', async () => {
      await page.goto(manyBase + '/');
      assert.equal(await page.$eval('#counts', (e) => e.textContent), '1,000 files');
      await page.type('#filter', 'file-01');
      await page.waitForFunction(() => document.getElementById('counts').textContent === '100 of 1,000 files');
      const names = await rowNames(page);
      assert.equal(names.length, 100);
      assert.ok(names.every((name) => name.startsWith('file-01')));
      await page.click('#filter', { count: 3 });
      await page.keyboard.press('Backspace');
      await page.waitForFunction(() => document.getElementById('counts').textContent === '1,000 files');
      const firstAndLast = () => page.$$eval('tr.file:not([style*="none"]) a.download',
                                             (links) => [links[0].textContent, links[links.length - 1].textContent]);
      const sortBy = (label) => page.evaluate((text) => {
        for (const button of document.querySelectorAll('th button.sort')) {
          if (button.textContent === text) button.click();
        }
      }, label);
      await sortBy('Modified');
      assert.deepEqual(await firstAndLast(), ['file-0000.txt', 'file-0999.txt']);
      await sortBy('Name');
      await sortBy('Name');
      assert.deepEqual(await firstAndLast(), ['file-0999.txt', 'file-0000.txt']);
    });

    await step('three ticked files come as one zip with their bytes', async () => {
      const picks = ['file-0300.txt', 'file-0301.txt', 'file-0302.txt'];
      for (const name of picks) await (await inRow(page, name, 'input.pick')).click();
      await page.waitForFunction(() => document.getElementById('counts').textContent === '1,000 files, 3 selected');
      await page.click('#zip-button');
      const zip = path.join(downloads, 'parvane-files.zip');
      await waitForFile(zip);
      const unpacked = path.join(root, 'unpacked');
      fs.mkdirSync(unpacked);
      childProcess.execFileSync('unzip', ['-q', zip, '-d', unpacked]);
      assert.deepEqual(fs.readdirSync(unpacked).sort(), picks);
      for (const name of picks) {
        assert.ok(fs.readFileSync(path.join(unpacked, name)).equals(fs.readFileSync(path.join(root, 'many', name))),
                  name);
      }
    });
  } catch (error) {
    failed = true;
    reportError(error, daemonOutput);
  } finally {
    if (!(await endRun(browser, started, root))) failed = true;
  }
  if (failed) process.exit(1);
}

main();
