// Drives a real browser for palum's browser tests and scripts/demo --browser: Debian's chromium
// (or firefox-esr) through puppeteer-core, never a downloaded browser. It reads one JSON command
// per line on standard input and answers each with one JSON line on standard output:
//   {"id":1,"cmd":"launch","browser":"chromium","headless":true}
//   {"id":2,"cmd":"serve","dir":"/tmp/pages"}                  -> {"id":2,"ok":true,"value":PORT}
//   {"id":3,"cmd":"open","url":"http://127.0.0.1:PORT/upload.html"}
//   {"id":4,"cmd":"eval","js":"ctl.GetTotalFileCount()"}       -> the value (a Promise is awaited)
//   {"id":5,"cmd":"waitFor","js":"Palum.connection() == 'open'","timeout":10000}
//   {"id":6,"cmd":"drop","selector":"#ctl","files":["/tmp/a.txt"]}
//   {"id":7,"cmd":"click","selector":"#ctl tbody tr","index":1,"modifiers":["Control"]}
//   {"id":8,"cmd":"press","key":"Delete"}
//   {"id":9,"cmd":"dialogs"}            -> the texts of the alerts so far (each was accepted)
//   {"id":10,"cmd":"waitForDialog","prefix":"LOGOUT 70032","timeout":60000} -> the alert's text
//   {"id":11,"cmd":"screenshot","path":"/tmp/page.png"}
//   {"id":12,"cmd":"close"}
// A failed command answers {"id":N,"ok":false,"error":"..."}; the driver ends with its input.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import puppeteer from 'puppeteer-core';

const BROWSERS = {
  chromium: {
    executablePath: '/usr/bin/chromium',
    // As root Chromium needs --no-sandbox; its calls out to Google's services are refused here
    // and only slow it down.
    args: ['--no-sandbox', '--disable-background-networking', '--disable-component-update',
           '--disable-sync', '--no-first-run', '--disable-default-apps'],
  },
  firefox: {browser: 'firefox', executablePath: '/usr/bin/firefox-esr', args: []},
};

let browser = null;
let page = null;
let which = 'chromium';
let dialogs = [];
let consoleLines = [];
const servers = [];

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
};

// A static file server for the pages: a page needs an http origin of its own.
function serve(dir) {
  return new Promise((resolve, reject) => {
    const server = http.createServer((request, response) => {
      const name = decodeURIComponent(new URL(request.url, 'http://x').pathname);
      const file = path.join(dir, path.normalize(name).replace(/^(\.\.[/\\])+/, ''));
      if (!file.startsWith(dir) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
        response.writeHead(404, {'Content-Type': 'text/plain'});
        response.end('not found\n');
        return;
      }
      response.writeHead(200, {'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
                               'Cache-Control': 'no-store'});
      fs.createReadStream(file).pipe(response);
    });
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(server.address().port));
    servers.push(server);
  });
}

async function launch(command) {
  which = command.browser || 'chromium';
  const base = BROWSERS[which];
  if (!base) throw new Error(`no browser called ${which}`);
  const options = {
    ...base,
    headless: command.headless !== false,
    args: [...base.args, ...(command.args || [])],
    defaultViewport: {width: 1000, height: 700},
    // A wait for a job of several GiB may run for many minutes: no browser call of ours is cut
    // at puppeteer's default of three minutes, each wait has its own time-out.
    protocolTimeout: 30 * 60 * 1000,
  };
  browser = await puppeteer.launch(options);
  return (await browser.version());
}

async function open(url) {
  if (page) await page.close().catch(() => {});
  dialogs = [];
  consoleLines = [];
  page = await browser.newPage();
  page.on('dialog', async (dialog) => {
    dialogs.push(dialog.message());
    await dialog.accept().catch(() => {});
  });
  page.on('console', (message) => consoleLines.push(message.text()));
  page.on('pageerror', (error) => consoleLines.push(`pageerror: ${error.message}`));
  await page.goto(url, {waitUntil: 'load'});
  return true;
}

async function waitFor(js, timeout) {
  await page.waitForFunction(js, {timeout: timeout || 30000, polling: 50});
  return true;
}

function center(box) {
  return {x: box.x + box.width / 2, y: box.y + Math.min(box.height / 2, 40)};
}

// A drop of real files: Chromium takes the DevTools protocol's drag events with the paths, and
// the page gets File objects it can read but whose paths it never learns. Firefox has no such
// event: the page is given a drop of the same files made in the page.
async function drop(selector, files) {
  const element = await page.$(selector);
  if (!element) throw new Error(`nothing matches ${selector}`);
  const point = center(await element.boundingBox());
  if (which === 'chromium') {
    const session = await page.createCDPSession();
    const data = {items: [], files, dragOperationsMask: 1};
    for (const type of ['dragEnter', 'dragOver', 'drop']) {
      await session.send('Input.dispatchDragEvent', {type, x: point.x, y: point.y, data});
    }
    await session.detach();
    return files.length;
  }
  const given = files.map((file) => ({name: path.basename(file), bytes: fs.readFileSync(file).toString('base64')}));
  await page.evaluate((selector, given) => {
    const transfer = new DataTransfer();
    for (const file of given) {
      const raw = atob(file.bytes);
      const bytes = new Uint8Array(raw.length);
      for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
      transfer.items.add(new File([bytes], file.name));
    }
    const target = document.querySelector(selector);
    for (const type of ['dragenter', 'dragover', 'drop']) {
      target.dispatchEvent(new DragEvent(type, {bubbles: true, cancelable: true, dataTransfer: transfer}));
    }
  }, selector, given);
  return files.length;
}

async function waitForDialog(prefix, timeout) {
  const deadline = Date.now() + (timeout || 60000);
  for (;;) {
    const found = dialogs.find((text) => text.startsWith(prefix));
    if (found !== undefined) return found;
    if (Date.now() > deadline) throw new Error(`no alert "${prefix}" among ${JSON.stringify(dialogs)}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

async function click(command) {
  // Where it is now: a page may redraw the element at any time, so it is looked for again.
  let box = null;
  for (let attempt = 0; attempt < 20 && !box; ++attempt) {
    const element = (await page.$$(command.selector))[command.index || 0];
    box = element ? await element.boundingBox().catch(() => null) : null;
    if (!box) await new Promise((resolve) => setTimeout(resolve, 50));
  }
  if (!box) throw new Error(`${command.selector} [${command.index || 0}] is not shown`);
  for (const key of command.modifiers || []) await page.keyboard.down(key);
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  for (const key of command.modifiers || []) await page.keyboard.up(key);
  return true;
}

async function run(command) {
  switch (command.cmd) {
    case 'launch': return launch(command);
    case 'serve': return serve(command.dir);
    case 'open': return open(command.url);
    case 'eval': return page.evaluate(command.js);
    case 'waitFor': return waitFor(command.js, command.timeout);
    case 'drop': return drop(command.selector, command.files);
    case 'click': return click(command);
    case 'press': await page.keyboard.press(command.key); return true;
    case 'dialogs': return dialogs;
    case 'waitForDialog': return waitForDialog(command.prefix, command.timeout);
    case 'console': return consoleLines;
    case 'screenshot':
      fs.mkdirSync(path.dirname(command.path), {recursive: true});
      await page.screenshot({path: command.path, fullPage: true});
      return command.path;
    case 'close': await shutdown(); return true;
    default: throw new Error(`unknown command ${command.cmd}`);
  }
}

async function shutdown() {
  for (const server of servers.splice(0)) server.close();
  if (browser) await browser.close().catch(() => {});
  browser = null;
  page = null;
}

const lines = readline.createInterface({input: process.stdin});
let chain = Promise.resolve();
lines.on('line', (line) => {
  chain = chain.then(async () => {
    let command;
    try {
      command = JSON.parse(line);
    } catch (error) {
      process.stdout.write(JSON.stringify({id: null, ok: false, error: 'not JSON'}) + '\n');
      return;
    }
    try {
      const value = await run(command);
      process.stdout.write(JSON.stringify({id: command.id, ok: true, value: value === undefined ? null : value}) + '\n');
    } catch (error) {
      process.stdout.write(JSON.stringify({id: command.id, ok: false, error: String(error && error.message || error)}) + '\n');
    }
  });
});
lines.on('close', () => { chain.then(shutdown).then(() => process.exit(0)); });
// Stopped from outside (the demo's cleanup, a test's end): puppeteer's own handler closes the
// browser but leaves this process waiting on its input, so this one ends it too.
for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
  process.on(signal, () => { shutdown().finally(() => process.exit(0)); });
}
