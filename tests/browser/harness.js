// What the browser tests share: a program folder of their own, parvaned started and
// stopped, and the files they share (a small PDF, a short video made with ffmpeg, many
// small files).
'use strict';

const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');

const START_WAIT_MS = 15000;  // parvaned opens its store and binds within this time
const STOP_WAIT_MS = 5000;    // after SIGTERM, before it is killed

function portIsFree(port) {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.once('error', () => resolve(false));
    server.listen(port, '0.0.0.0', () => server.close(() => resolve(true)));
  });
}

// Below the kernel's ephemeral range (32768 and up), so the outgoing connections of
// tests running beside this one cannot take the port between this check and its use.
async function freePort() {
  for (let attempt = 0; attempt < 200; attempt++) {
    const port = 10000 + crypto.randomInt(32768 - 10000);
    if (await portIsFree(port)) return port;
  }
  throw new Error('no free port below 32768');
}

function canConnect(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

// A program folder of our own: the built one without any state of earlier runs.
function makeProgramFolder(programFolder, root, port, name = 'parvane') {
  const folder = path.join(root, name);
  fs.cpSync(programFolder, folder, { recursive: true });
  for (const state of ['parvane.mdb', 'parvane.mdb-wal', 'parvane.mdb-shm', 'parvane.ini', 'Upload']) {
    fs.rmSync(path.join(folder, state), { recursive: true, force: true });
  }
  fs.writeFileSync(path.join(folder, 'parvane.ini'), '[System]\r\nPort=' + port + '\r\nMapPort=0\r\n');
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

// Starts parvaned from a program folder and waits for its address line; gives the port
// it listens on.
async function startDaemon(folder, root, output) {
  const daemon = childProcess.spawn(path.join(folder, 'parvaned'), [], {
    cwd: root, stdio: ['ignore', 'pipe', 'pipe'],
  });
  const daemonExit = new Promise((resolve) => daemon.once('exit', (code, signal) => resolve({ code, signal })));
  // Stopped from outside (a time-out of the test runner): parvaned ends with us.
  for (const signal of ['SIGINT', 'SIGTERM']) {
    process.once(signal, () => {
      if (daemon.exitCode === null && daemon.signalCode === null) process.kill(daemon.pid, 'SIGKILL');
      fs.rmSync(root, { recursive: true, force: true });
      process.exit(1);
    });
  }
  daemon.stderr.on('data', (chunk) => output.push(chunk));
  const seen = [];
  // parvaned prints its address line once it listens.
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('parvaned printed no address line in time')), START_WAIT_MS);
    daemon.stdout.on('data', (chunk) => {
      output.push(chunk);
      seen.push(chunk);
      if (Buffer.concat(seen).includes('\n')) { clearTimeout(timer); resolve(); }
    });
    daemonExit.then((how) => {
      clearTimeout(timer);
      reject(new Error('parvaned ended at start (' + JSON.stringify(how) + '): ' + Buffer.concat(output)));
    });
  });
  // The port it listens on, from its first address line: another program may have taken
  // the port asked for, and parvaned then takes one of the next.
  const line = Buffer.concat(seen).toString().split('\n')[0];
  const port = Number((line.match(/:(\d+)\s*$/) || [])[1]);
  return { daemon, daemonExit, port };
}

// Ends a parvaned started by startDaemon; false when it had to be killed or failed.
async function stopDaemon(daemon, daemonExit) {
  if (!daemon || daemon.exitCode !== null || daemon.signalCode !== null) return true;
  process.kill(daemon.pid, 'SIGTERM');
  let timer = null;
  const stopped = await Promise.race([
    daemonExit, new Promise((resolve) => { timer = setTimeout(() => resolve(null), STOP_WAIT_MS); })]);
  clearTimeout(timer);
  if (stopped === null) {
    process.kill(daemon.pid, 'SIGKILL');
    await daemonExit;
    console.error('parvaned did not end on SIGTERM');
    return false;
  }
  if (stopped.code !== 0) {
    console.error('parvaned ended with ' + JSON.stringify(stopped));
    return false;
  }
  return true;
}

// Ends a test's run: the browser closed, every parvaned it started ({ daemon, daemonExit })
// stopped, its folder removed; false when a parvaned did not end as it should.
async function endRun(browser, daemons, root) {
  if (browser) await browser.close().catch(() => {});
  let stopped = true;
  for (const { daemon, daemonExit } of daemons) {
    if (!(await stopDaemon(daemon, daemonExit))) stopped = false;
  }
  fs.rmSync(root, { recursive: true, force: true });
  return stopped;
}

// A one-page PDF that says "Parvane".
function minimalPdf() {
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 144] /Contents 4 0 R ' +
        '/Resources << /Font << /F1 5 0 R >> >> >>',
    null,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ];
  const text = 'BT /F1 36 Tf 40 60 Td (Parvane) Tj ET';
  objects[3] = '<< /Length ' + text.length + ' >>\nstream\n' + text + '\nendstream';
  let pdf = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(pdf.length);
    pdf += (i + 1) + ' 0 obj\n' + body + '\nendobj\n';
  });
  const xref = pdf.length;
  pdf += 'xref\n0 ' + (objects.length + 1) + '\n0000000000 65535 f \n';
  for (const offset of offsets) pdf += String(offset).padStart(10, '0') + ' 00000 n \n';
  pdf += 'trailer\n<< /Size ' + (objects.length + 1) + ' /Root 1 0 R >>\nstartxref\n' + xref + '\n%%EOF\n';
  return Buffer.from(pdf, 'latin1');
}

// A four-second VP8 video of 160 x 120 pixels, made by ffmpeg.
function makeVideo(file) {
  childProcess.execFileSync('ffmpeg', [
    '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=duration=4:size=160x120:rate=10',
    '-c:v', 'libvpx', '-b:v', '200k', '-g', '10', file,
  ], { stdio: ['ignore', 'ignore', 'inherit'] });
  return file;
}

// `count` small files named file-0000.txt ... with sizes and times that differ, and the
// store-setup arguments that share them.
function manyFiles(dir, count) {
  fs.mkdirSync(dir, { recursive: true });
  const args = [];
  const start = Date.UTC(2020, 0, 1) / 1000;
  for (let i = 0; i < count; i++) {
    const file = path.join(dir, 'file-' + String(i).padStart(4, '0') + '.txt');
    fs.writeFileSync(file, 'x'.repeat((i * 37) % 1000) + '#' + i + '\n');
    // Times run backwards to the names, so sorting by date reverses the list.
    const when = start + (count - i) * 3600;
    fs.utimesSync(file, when, when);
    args.push('share', file, '0');
  }
  return args;
}

// The test's three arguments; without them its usage line and exit code 2.
function testArguments(script) {
  const [programFolder, storeSetup, screenshotFolder] = process.argv.slice(2);
  if (!programFolder || !storeSetup || !screenshotFolder) {
    console.error('usage: node ' + script + ' PROGRAM_FOLDER STORE_SETUP_HELPER SCREENSHOT_FOLDER');
    process.exit(2);
  }
  return { programFolder, storeSetup, screenshotFolder };
}

// The npm package; without it, how to install it and exit code 1.
function requireInstalled(name) {
  try {
    return require(name);
  } catch (error) {
    console.error(name + ' is missing: run scripts/setup (npm install in tests/browser)');
    process.exit(1);
  }
}

// The program the environment setting names, else `name` from a folder on PATH.
function findProgram(setting, name) {
  if (process.env[setting]) return process.env[setting];
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const candidate = path.join(dir, name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch (error) { /* not in this folder */ }
  }
  throw new Error(name + ' is not on PATH (or set ' + setting + ')');
}

// The video of the page's viewer plays far enough to seek to 3 s, gets there, and the
// viewer closes with Escape. The same calls drive Chromium and Firefox.
async function playAndSeekVideo(page) {
  await page.waitForFunction(() => {
    const video = document.querySelector('#viewer video');
    return video && video.readyState >= 2 && video.duration > 3;
  });
  const seeked = await page.evaluate(() => new Promise((resolve) => {
    const video = document.querySelector('#viewer video');
    video.pause();
    video.addEventListener('seeked', () => resolve(video.currentTime), { once: true });
    video.currentTime = 3;
  }));
  assert.ok(Math.abs(seeked - 3) < 0.5, 'seeked to ' + seeked);
  await page.keyboard.press('Escape');
}

// A test's steps: each prints "ok - NAME (N ms)", or "not ok - NAME" and then what
// `showFailure` shows (the page in use) before its error goes on to end the test.
function stepRunner(showFailure) {
  return async (name, body) => {
    const began = Date.now();
    try {
      await body();
      console.log('ok - ' + name + ' (' + (Date.now() - began) + ' ms)');
    } catch (error) {
      console.log('not ok - ' + name);
      await showFailure();
      throw error;
    }
  };
}

// What a failed step shows of the page in use: its address and text, and a screenshot
// taken with `screenshot` (puppeteer's and playwright's options alike).
async function showFailedPage(page, screenshot) {
  if (!page || page.isClosed()) return;
  console.log('page ' + page.url() + ':\n' + (await page.evaluate(() => document.body.innerText).catch(() => '?')));
  await page.screenshot(screenshot).catch(() => {});
}

// The error that ended a test, and what parvaned said until then.
function reportError(error, daemonOutput) {
  console.error(error && error.stack ? error.stack : error);
  if (daemonOutput.length) console.error('parvaned said:\n' + Buffer.concat(daemonOutput).toString());
}

// Headless Chromium, started the same way by every Chromium test (playwright-core's
// `chromium`); its sandbox is off only for root, which it refuses to sandbox.
function launchChromium(chromium) {
  return chromium.launch({
    executablePath: findProgram('CHROMIUM', 'chromium'),
    headless: true,
    chromiumSandbox: process.getuid && process.getuid() !== 0,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
}

module.exports = {
  START_WAIT_MS, STOP_WAIT_MS, freePort, canConnect, makeProgramFolder, writeFiles, startDaemon, stopDaemon, endRun,
  minimalPdf, makeVideo, manyFiles, findProgram, playAndSeekVideo, stepRunner, testArguments,
  requireInstalled, showFailedPage, reportError, launchChromium,
};
