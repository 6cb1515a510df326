// What the browser tests share: their options, the tally of checks, the installed machine in the
// Wine prefix (tools/layout) with the stand-in host serving the example page at "/" and the
// JavaScript client (sdk/js) at "/sdk/", and Debian's headless Chromium through playwright-core.
import { spawn, spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

// --preset windows|windows64 --modules DIR --out DIR
export function options(script) {
  const option = (name) => {
    const at = process.argv.indexOf('--' + name);
    if (at < 0 || at + 1 >= process.argv.length) {
      console.error(`usage: node ${script} --preset P --modules DIR --out DIR (missing --${name})`);
      process.exit(2);
    }
    return process.argv[at + 1];
  };
  const preset = option('preset');
  return { preset, win64: preset === 'windows64', modules: path.resolve(option('modules')), out: path.resolve(option('out')) };
}

// The Wine prefix of the preset, as a Unix folder.
export function prefixFolder(preset) {
  return path.join(root, 'build', preset === 'windows64' ? 'wine64' : 'wine');
}

// ---- checks: every one is reported; the run fails when any did not hold

let failures = 0;
let passes = 0;
export function check(what, ok, detail = '') {
  if (ok) {
    passes += 1;
    console.log(`ok    ${what}`);
  } else {
    failures += 1;
    console.log(`FAIL  ${what}${detail ? ': ' + detail : ''}`);
  }
  return ok;
}
export const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

// Prints the tally and sets the exit code.
export function finish() {
  console.log(`checks: ${passes} ok, ${failures} failed`);
  process.exitCode = failures === 0 && passes > 0 ? 0 : 1;
}

// ---- the installed machine

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export function layout(preset) {
  const result = spawnSync(path.join(root, 'tools', 'layout'), [preset], { stdio: 'inherit' });
  if (result.status !== 0) throw new Error('tools/layout failed');
}

// Wine's drive Z: is the Unix root.
const windowsFolder = (...parts) => 'Z:' + path.join(root, ...parts).replace(/\//g, '\\');

// Starts the host serving the example page and the client; resolves ready once it printed
// "listening on <port>".
export function startHost(preset, port) {
  const wineArgs = preset === 'windows64' ? ['--win64'] : [];
  const host = spawn(path.join(root, 'tools', 'wine-run'), [...wineArgs, 'C:\\Tarvesk\\Httpd\\Httpd.exe',
    'C:\\Tarvesk\\Httpd\\bundles\\com.tarvesk.httpd.nelto.dll', String(port),
    '--static', windowsFolder('examples', 'web'), '--static-at', '/sdk/', windowsFolder('sdk', 'js')],
  { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  let errors = '';
  host.stderr.on('data', (chunk) => { errors += chunk; });
  const ready = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the host did not start in 120 s: ' + errors)), 120000);
    host.stdout.on('data', (chunk) => {
      output += chunk;
      if (output.includes(`listening on ${port}`)) {
        clearTimeout(timer);
        resolve();
      }
    });
    host.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the host ended with ${code}: ${errors}`));
    });
  });
  return { process: host, ready, log: () => errors };
}

// Stops the host as Ctrl+C does, and waits for its end.
export async function stopHost(host) {
  if (host.process.exitCode !== null || host.process.signalCode !== null) return host.process.exitCode;
  const ended = new Promise((resolve) => host.process.once('exit', (code) => resolve(code)));
  host.process.kill('SIGINT');
  const timer = setTimeout(() => host.process.kill('SIGKILL'), 30000);
  const code = await ended;
  clearTimeout(timer);
  return code;
}

// ---- the browser

export function launchChromium(modules) {
  const { chromium } = createRequire(path.join(modules, 'package.json'))('playwright-core');
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

// The demo scenario the client was installed with.
export function demoScenario() {
  return JSON.parse(fs.readFileSync(path.join(root, 'testbed', 'client', 'demo-scenario.json'), 'utf8'));
}

// Lays out the machine, starts the host on a free port and Chromium with one page, runs
// body(page, port, host) and reports what it threw as a failed check; then closes the browser,
// stops the host (body may have stopped it) and prints the tally.
export async function runInBrowser(preset, modules, body, pageOptions = {}) {
  layout(preset);
  const port = await freePort();
  const host = startHost(preset, port);
  let browser = null;
  try {
    await host.ready;
    browser = await launchChromium(modules);
    const page = await browser.newPage(pageOptions);
    page.on('pageerror', (error) => check('no script error on the page', false, String(error)));
    try {
      await body(page, port, host);
    } catch (error) {
      check('the test could be driven to the end', false, String(error?.stack ?? error));
    }
  } finally {
    if (browser) await browser.close();
    const running = host.process.exitCode === null && host.process.signalCode === null;
    const code = await stopHost(host);
    if (running) check('the host stopped cleanly', code === 0, `exit code ${code}; ${host.log()}`);
  }
  finish();
}
