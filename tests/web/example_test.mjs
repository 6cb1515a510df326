// The example page (examples/web) in Debian's headless Chromium, against the installed machine:
// tools/layout puts the stand-in host, the plug-in, the worker and the demo client into the Wine
// prefix; the host serves the page and the actions on a free loopback port. The page picks a demo
// company, lists its employees and runs a salary sync; what it shows is checked against the demo
// scenario, and a screenshot is saved.
//
//   node example_test.mjs --preset windows|windows64 --modules DIR --out DIR
//
// DIR of --modules holds node_modules with playwright-core (npm ci of tests/web). Exits 0 when
// every check held. Nothing is left running: Chromium is closed and the host stopped.
import { spawn, spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

function option(name) {
  const at = process.argv.indexOf('--' + name);
  if (at < 0 || at + 1 >= process.argv.length) {
    console.error(`usage: node example_test.mjs --preset P --modules DIR --out DIR (missing --${name})`);
    process.exit(2);
  }
  return process.argv[at + 1];
}
const preset = option('preset');
const modules = path.resolve(option('modules'));
const out = path.resolve(option('out'));
const win64 = preset === 'windows64';
const wineRun = path.join(root, 'tools', 'wine-run');
const wineArgs = win64 ? ['--win64'] : [];

const { chromium } = createRequire(path.join(modules, 'package.json'))('playwright-core');

// ---- checks: every one is reported; the run fails when any did not hold

let failures = 0;
let passes = 0;
function check(what, ok, detail = '') {
  if (ok) {
    passes += 1;
    console.log(`ok    ${what}`);
  } else {
    failures += 1;
    console.log(`FAIL  ${what}${detail ? ': ' + detail : ''}`);
  }
  return ok;
}
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

// ---- the installed machine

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

// Starts the host; resolves once it printed "listening on <port>".
function startHost(port, webFolder) {
  const host = spawn(wineRun, [...wineArgs, 'C:\\Tarvesk\\Httpd\\Httpd.exe',
    'C:\\Tarvesk\\Httpd\\bundles\\com.tarvesk.httpd.nelto.dll', String(port), '--static', webFolder],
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
async function stopHost(host) {
  if (host.process.exitCode !== null || host.process.signalCode !== null) return host.process.exitCode;
  const ended = new Promise((resolve) => host.process.once('exit', (code) => resolve(code)));
  host.process.kill('SIGINT');
  const timer = setTimeout(() => host.process.kill('SIGKILL'), 30000);
  const code = await ended;
  clearTimeout(timer);
  return code;
}

// ---- what the page must show, from the demo scenario the client was installed with

const scenario = JSON.parse(fs.readFileSync(path.join(root, 'testbed', 'client', 'demo-scenario.json'), 'utf8'));
const company = scenario.companies[0];

async function rowsOf(page, selector, fields) {
  return page.$$eval(selector, (rows, names) => rows.map((row) => {
    const item = {};
    for (const name of names) item[name] = row.querySelector('.' + name)?.textContent ?? null;
    return item;
  }), fields);
}

// Waits until the page shows a reply line for the action; gives the last one.
async function reply(page, action) {
  const selector = `#reply-rows tr.reply[data-action="${action}"]`;
  await page.waitForSelector(selector, { timeout: 300000 });
  const rows = await rowsOf(page, selector, ['status', 'code', 'message', 'data']);
  return rows[rows.length - 1];
}

// Waits until no action runs (the page disables its buttons meanwhile).
async function settled(page) {
  await page.waitForFunction(() => !document.getElementById('load-companies').disabled, null, { timeout: 300000 });
}

async function drive(page, port) {
  await page.goto(`http://127.0.0.1:${port}/`);
  check('the page is served as UTF-8', await page.evaluate(() => document.characterSet) === 'UTF-8');
  check('the page title is Chinese text', (await page.title()).includes('个税扣缴客户端'), await page.title());

  // 1. companies
  await page.click('#load-companies');
  await settled(page);
  const companies = await reply(page, 'callREZAFunc');
  check('getAllCompanyInfos answers 00000000 处理成功', companies.code === '00000000' && companies.message === '处理成功',
    JSON.stringify(companies));
  const listed = await rowsOf(page, '#company-rows tr.company', ['kjywrmc', 'nsrsbh']);
  for (const expected of scenario.companies) {
    const shown = listed.find((row) => row.nsrsbh === expected.nsrsbh);
    check(`company ${expected.nsrsbh} is listed as ${expected.kjywrmc}`, shown && shown.kjywrmc === expected.kjywrmc,
      JSON.stringify(shown));
  }
  const pick = page.locator(`#company-rows tr.company[data-nsrsbh="${company.nsrsbh}"] button.pick`);
  if (!check(`company ${company.nsrsbh} can be picked`, await pick.count() === 1)) return;
  await pick.click();
  const current = await page.textContent('#current-company');
  check('the picked company is shown with name and taxpayer id',
    current === `${company.kjywrmc}（${company.nsrsbh}）`, current);

  // 2. employees
  await page.click('#load-employees');
  await settled(page);
  const login = await reply(page, 'loginREZA');
  check('loginREZA answers 00000000 处理成功', login.code === '00000000' && login.message === '处理成功',
    JSON.stringify(login));
  if (login.code !== '00000000') return;
  const persons = await reply(page, 'getPersonInfos');
  check('getPersonInfos answers 00000000 处理成功', persons.code === '00000000' && persons.message === '处理成功',
    JSON.stringify(persons));
  const employees = await rowsOf(page, '#employee-rows tr.employee',
    ['name', 'identificationType', 'identificationNo', 'employStatus']);
  // The client lists its active employees; the scenario's defaults are id type "201" and status "1".
  const shownPeople = employees.map((e) =>
    `${e.name} ${e.identificationType} ${e.identificationNo} ${e.employStatus.split(' ')[0]}`).sort();
  const expectedPeople = company.employees.filter((e) => (e.ryzt ?? '1') !== '2')
    .map((e) => `${e.xm} ${e.zzlx ?? '201'} ${e.zzhm} ${e.ryzt ?? '1'}`).sort();
  check('the employee rows are the company\'s active employees (name, id type, id number, status)',
    expectedPeople.length > 0 && same(shownPeople, expectedPeople),
    `shown ${JSON.stringify(shownPeople)}, expected ${JSON.stringify(expectedPeople)}`);
  check('the status is shown with its text', employees.every((e) => e.employStatus === '1 正常'),
    JSON.stringify(employees.map((e) => e.employStatus)));
  if (employees.length === 0) return;

  // 3. the salary sync of every listed employee
  await page.click('#sync-salary');
  await settled(page);
  const sync = await reply(page, 'syncSalaryData');
  check('syncSalaryData answers 00000000 处理成功', sync.code === '00000000' && sync.message === '处理成功',
    JSON.stringify(sync));
  const shownData = await page.textContent('#sync-data');
  let data = null;
  try {
    data = JSON.parse(shownData);
  } catch {
    data = null;
  }
  check('the sync reports no client employee left out (all were sent)',
    data && Array.isArray(data.employeeList) && data.employeeList.length === 0, shownData);
}

async function main() {
  fs.mkdirSync(out, { recursive: true });
  const screenshot = path.join(out, 'example.png');
  fs.rmSync(screenshot, { force: true });

  const layout = spawnSync(path.join(root, 'tools', 'layout'), [preset], { stdio: 'inherit' });
  if (layout.status !== 0) throw new Error('tools/layout failed');
  const port = await freePort();
  // Wine's drive Z: is the Unix root.
  const webFolder = 'Z:' + path.join(root, 'examples', 'web').replace(/\//g, '\\');
  const host = startHost(port, webFolder);
  let browser = null;
  try {
    await host.ready;
    browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'],
    });
    const page = await browser.newPage({ viewport: { width: 1200, height: 900 } });
    page.on('pageerror', (error) => check('no script error on the page', false, String(error)));
    try {
      await drive(page, port);
    } catch (error) {
      check('the page could be driven to the end', false, String(error));
    }
    await page.screenshot({ path: screenshot, fullPage: true });
    console.log(`screenshot: ${screenshot}`);
  } finally {
    if (browser) await browser.close();
    const code = await stopHost(host);
    check('the host stopped cleanly', code === 0, `exit code ${code}; ${host.log()}`);
  }
  console.log(`checks: ${passes} ok, ${failures} failed`);
  process.exitCode = failures === 0 ? 0 : 1;
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
