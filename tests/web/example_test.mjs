// The example page (examples/web) in Debian's headless Chromium, against the installed machine:
// tools/layout puts the stand-in host, the plug-in, the worker and the demo client into the Wine
// prefix; the host serves the page, the JavaScript client it is written on (sdk/js) and the actions
// on a free loopback port. The page checks the machine (diagnose), picks a demo company, lists its
// employees and runs a salary sync; what it shows is checked against the demo scenario, and a
// screenshot is saved.
//
//   node example_test.mjs --preset windows|windows64 --modules DIR --out DIR
//
// DIR of --modules holds node_modules with playwright-core (npm ci of tests/web). Exits 0 when
// every check held. Nothing is left running: Chromium is closed and the host stopped.
import fs from 'node:fs';
import path from 'node:path';

import { check, demoScenario, options, runInBrowser, same } from './harness.mjs';

const { preset, modules, out } = options('example_test.mjs');

// ---- what the page must show, from the demo scenario the client was installed with

const scenario = demoScenario();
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
  const rows = await rowsOf(page, selector, ['outcome', 'code', 'text', 'data']);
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

  // 0. the check of the machine: everything answers
  await page.click('#diagnose');
  await settled(page);
  const diagnosis = await page.$eval('#diagnosis-result', (element) => [element.dataset.kind, element.textContent]);
  check('the check finds host, plug-in, worker and client, with the client\'s version',
    diagnosis[0] === 'ok' && diagnosis[1].includes(scenario.version), JSON.stringify(diagnosis));

  // 1. companies
  await page.click('#load-companies');
  await settled(page);
  const companies = await reply(page, 'callREZAFunc');
  check('getAllCompanyInfos succeeds', companies.code === '00000000' && companies.outcome === '成功',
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
  check('loginREZA succeeds', login.code === '00000000' && login.outcome === '成功', JSON.stringify(login));
  if (login.code !== '00000000') return;
  const persons = await reply(page, 'getPersonInfos');
  check('getPersonInfos succeeds', persons.code === '00000000' && persons.outcome === '成功', JSON.stringify(persons));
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
  check('syncSalaryData succeeds', sync.code === '00000000' && sync.outcome === '成功', JSON.stringify(sync));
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
  await runInBrowser(preset, modules, async (page, port) => {
    try {
      await drive(page, port);
    } finally {
      check('the page shows no failure notice', await page.$eval('#notice', (element) => element.hidden),
        await page.textContent('#notice'));
      await page.screenshot({ path: screenshot, fullPage: true });
      console.log(`screenshot: ${screenshot}`);
    }
  }, { viewport: { width: 1200, height: 900 } });
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
