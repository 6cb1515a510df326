// The JavaScript client (sdk/js) in Debian's headless Chromium against the installed machine
// (tools/layout: the stand-in host, the plug-in, the worker and the demo client in the Wine
// prefix). Every action runs through the client on the demo machine; then each kind of failure is
// brought about for real and must come out as that kind: a route the host does not have, a
// folder that is no client, the worker program missing, a time-out of the plug-in, calls aborted
// while sent and while waiting, a host of another origin that the browser refuses, and the host
// stopped. The queue is shown to keep a long call from making later ones time out.
//
//   node sdk_test.mjs --preset windows|windows64 --modules DIR --out DIR
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

import { check, demoScenario, options, prefixFolder, root, runInBrowser, stopHost } from './harness.mjs';

const { preset, modules } = options('sdk_test.mjs');
const prefix = prefixFolder(preset);
const clientFolder = path.join(prefix, 'drive_c', 'Program Files', 'Tarvesk', 'KvPortal');
const libraryScenario = path.join(clientFolder, 'AppModules', 'RODUD', 'REZAInterface.scenario.json');
const worker = path.join(prefix, 'drive_c', 'Tarvesk', 'Httpd', 'Httpd.Nelto.exe');

const scenario = demoScenario();
const company = scenario.companies[0];
const id = company.nsrsbh;
const at = { nsrsbh: id, rezaPath: { path: 'C:\\Program Files\\Tarvesk\\KvPortal\\', nsrsbh: id } };
const person = (identificationNo, name, extra = {}) => ({ identificationType: '201', identificationNo, name, ...extra });

// Runs client[method](...args) in the page; gives {data, ms} or {error, ms}, error with the
// fields of the NeltoError.
function inPage(page, method, args, clientOptions = {}) {
  return page.evaluate(async ([method, args, clientOptions]) => {
    const { createClient } = await import('/sdk/index.js');
    const client = createClient({ baseUrl: location.origin, ...clientOptions });
    const started = performance.now();
    try {
      const data = await client[method](...args);
      return { data, ms: performance.now() - started };
    } catch (error) {
      const { name, kind, code, text, status, reason, sent, sentence, action } = error;
      return { error: { name, kind, code, text, status, reason, sent, sentence, action }, ms: performance.now() - started };
    }
  }, [method, args, clientOptions]);
}

// Checks that a call failed as the kind with the code; prints the reply for the record.
function failedAs(what, result, kind, code) {
  const error = result.error ?? {};
  console.log(`      ${what}: ${JSON.stringify(result)}`);
  return check(`${what} is ${kind}${code === undefined ? '' : ' ' + (code || '(no code)')}`,
    error.name === 'NeltoError' && error.kind === kind && (code === undefined || error.code === code) && error.sentence,
    JSON.stringify(result));
}

function succeeded(what, result, holds = () => true) {
  return check(what, result.data !== undefined && holds(result.data), JSON.stringify(result));
}

async function everyAction(page) {
  const companies = await inPage(page, 'callREZAFunc', [{ funcId: 13 }]);
  succeeded('callREZAFunc 13 lists every demo company', companies,
    (data) => scenario.companies.every((c) => data.companyList.some((listed) => listed.nsrsbh === c.nsrsbh && listed.kjywrmc === c.kjywrmc)));
  succeeded('callREZAFunc 12 finds where the client is installed', await inPage(page, 'callREZAFunc', [{ funcId: 12, nsrsbh: id, locationCode: '330106' }]),
    (data) => typeof data.mark === 'number');
  succeeded('getCompanyInfos lists the companies of the installation', await inPage(page, 'getCompanyInfos', [at]),
    (data) => data.companyList.some((listed) => listed.nsrsbh === id));
  failedAs('existCompany without a portable tax device', await inPage(page, 'existCompany', [{ nsrsbh: id }]), 'clientRefused', '10000204');
  succeeded('loginREZA logs the company in and names the client version', await inPage(page, 'loginREZA', [at]),
    (data) => data.rezaVersion === scenario.version);
  succeeded('getPersonInfos lists the employees', await inPage(page, 'getPersonInfos', [{ ...at, companyId: '1001' }]),
    (data) => data.employeeList.some((e) => e.identificationNo === company.employees[0].zzhm && e.name === company.employees[0].xm));
  succeeded('savePersonInfos keeps the snapshot', await inPage(page, 'savePersonInfos', [{ ...at, companyId: '1001' }]),
    (data) => data.text === '');
  succeeded('updatePersonInfos corrects a name', await inPage(page, 'updatePersonInfos',
    [{ ...at, skipVerify: true, employeeList: [person('330106198511300035', '刘阳')] }]), (data) => data.employeeList.length === 0);
  succeeded('checkPersonInfos reports the corrected name', await inPage(page, 'checkPersonInfos', [{ ...at, companyId: '1001' }]),
    (data) => data.employeeList.some((e) => e.name === '刘阳'));
  succeeded('syncSalaryData pushes the salaries and reports the one left out', await inPage(page, 'syncSalaryData', [{
    ...at,
    employeeList: [person('330106198803150018', '张伟', { sre: '8600.00' }), person('330106199107220027', '王芳', { sre: '7300.00' }),
      person('330102199312080046', '李娜', { sre: '6900.00' }), person('330106199501010028', '孙丽', { sre: '6100.00' }),
      person('330106198709090011', '郑凯', { sre: '5200.00' })],
  }]), (data) => data.employeeList.some((e) => e.name === '陈静'));
  succeeded('getDeclareStateInfo answers with the client version', await inPage(page, 'getDeclareStateInfo', [{ ...at, sdyf: '202405' }]),
    (data) => data.rezaVersion === scenario.version);
  succeeded('getKJSDSBGBInfos answers with companyId and operatorId', await inPage(page, 'getKJSDSBGBInfos',
    [{ ...at, sdyf: '202405', companyId: '1001', operatorId: '7' }]), (data) => data.companyId === '1001' && data.operatorId === '7');
  succeeded('startRezaSoft starts the client at menu 1', await inPage(page, 'startRezaSoft', [{ ...at, code: '1', sdyf: '202405' }]),
    (data) => data.text === '');
}

async function diagnosed(page, locate = {}) {
  const result = await inPage(page, 'diagnose', [locate]);
  console.log(`      diagnose(${JSON.stringify(locate)}): ${JSON.stringify(result.data ?? result.error)}`);
  return result.data ?? {};
}

// Calls that come together are answered in order, one after another: a call behind a long one
// is sent only when that one is answered, so its own time-out is enough.
async function queued(page) {
  return page.evaluate(async ([at]) => {
    const { createClient } = await import('/sdk/index.js');
    const client = createClient({ baseUrl: location.origin });
    const answered = [];
    const track = (name, promise) => promise.then(() => answered.push(name), (error) => answered.push(`${name}:${error.kind}`));
    await Promise.all([
      track('long', client.getCompanyInfos(at, { timeoutMs: 60000 })),
      track('version', client.callREZAFunc({ funcId: 15, ...at }, { timeoutMs: 7000 })),
      track('login', client.loginREZA(at, { timeoutMs: 7000 })),
    ]);
    return answered;
  }, [at]);
}

// One call aborted once sent, one aborted while it waits behind it.
async function aborted(page) {
  return page.evaluate(async ([at]) => {
    const { createClient } = await import('/sdk/index.js');
    const client = createClient({ baseUrl: location.origin });
    const first = new AbortController();
    const second = new AbortController();
    const outcome = (promise) => promise.then(() => ({ kind: 'success' }), (error) => ({ kind: error.kind, sent: error.sent, code: error.code }));
    const sent = outcome(client.getCompanyInfos(at, { signal: first.signal }));
    const waiting = outcome(client.getCompanyInfos(at, { signal: second.signal }));
    second.abort();
    await new Promise((resolve) => setTimeout(resolve, 300)); // the first is on its way meanwhile
    first.abort();
    return { sent: await sent, waiting: await waiting };
  }, [at]);
}

async function kinds(page, port, host) {
  failedAs('a route the host does not have', await inPage(page, 'call', ['getSalaryInfos', {}]), 'pluginMissing', '404');
  failedAs('a folder that is not on a local drive', await inPage(page, 'getCompanyInfos', [{ rezaPath: { path: '\\\\server\\share\\KvPortal\\' } }]),
    'clientNotFound', '10009901');
  failedAs('a folder without the client', await inPage(page, 'loginREZA', [{ rezaPath: { path: 'C:\\Windows\\' }, nsrsbh: id }]),
    'clientNotFound');

  // The worker program missing.
  fs.renameSync(worker, worker + '.away');
  try {
    failedAs('the worker program missing', await inPage(page, 'getCompanyInfos', [at]), 'workerMissing', '99999998');
    const report = await diagnosed(page, at);
    check('diagnose() tells that the worker is missing', report.kind === 'workerMissing' && report.missingActions.length === 0,
      JSON.stringify(report));
  } finally {
    fs.renameSync(worker + '.away', worker);
  }

  // The client's library takes 8 s for the company list: the plug-in's time-out.
  fs.writeFileSync(libraryScenario, JSON.stringify({ getCompanyInfos: { blockMs: 8000 } }));
  try {
    const late = await inPage(page, 'getCompanyInfos', [at], { timeoutMs: 7000 });
    failedAs('no result from the worker within the time-out', late, 'timeout', '10009998');
    check('the plug-in answered within the call\'s time-out (it was sent "timeOut" 4000)', late.ms >= 4000 && late.ms < 7000, `${late.ms} ms`);
    const answered = await queued(page);
    check('calls behind a long one are answered after it, in order, without timing out', JSON.stringify(answered) === '["long","version","login"]',
      JSON.stringify(answered));
  } finally {
    fs.rmSync(libraryScenario, { force: true });
  }

  const cancelled = await aborted(page);
  console.log(`      aborted calls: ${JSON.stringify(cancelled)}`);
  check('a call aborted once sent is aborted, not a failure of the system',
    cancelled.sent.kind === 'aborted' && cancelled.sent.sent === true && cancelled.sent.code === '', JSON.stringify(cancelled.sent));
  check('a call aborted while waiting is aborted and never sent',
    cancelled.waiting.kind === 'aborted' && cancelled.waiting.sent === false, JSON.stringify(cancelled.waiting));

  // The same host under another origin: the browser refuses to let the page read it (CORS).
  const refused = await inPage(page, 'getCompanyInfos', [at], { baseUrl: `http://localhost:${port}` });
  failedAs('a host of another origin that does not allow the page', refused, 'browserBlocked', '');
  check('the refusal says why: cors', refused.error?.reason === 'cors', JSON.stringify(refused));

  // Chromium knows the local-network permission under the names the client asks for.
  const permission = await page.evaluate(async () => (await import('/sdk/index.js')).localNetworkPermission());
  check('Chromium tells the local-network permission', ['granted', 'prompt', 'denied'].includes(permission), permission);

  const healthy = await diagnosed(page, at);
  check('diagnose() finds everything in place and the client version', healthy.kind === null && healthy.rezaVersion === scenario.version
    && healthy.missingActions.length === 0 && healthy.localPage === true, JSON.stringify(healthy));
  const located = await diagnosed(page);
  check('diagnose() without a folder finds the client where the worker finds it', located.kind === null
    && located.rezaPath.toLowerCase() === at.rezaPath.path.toLowerCase() && located.rezaVersion === scenario.version, JSON.stringify(located));
  const nowhere = await diagnosed(page, { rezaPath: { path: '\\\\server\\share\\KvPortal\\' } });
  check('diagnose() tells that the client is not found', nowhere.kind === 'clientNotFound', JSON.stringify(nowhere));

  // The host stopped. A page opened now, from a server of this test in a browser context of its
  // own: Wine's HTTP service keeps the connections the browser already holds open without
  // answering on them once the host has ended, which Windows does not.
  const code = await stopHost(host);
  check('the host stopped cleanly', code === 0, `exit code ${code}; ${host.log()}`);
  const server = await servePage();
  const context = await page.context().browser().newContext();
  try {
    const fresh = await context.newPage();
    await fresh.goto(`http://127.0.0.1:${server.address().port}/`);
    const hostBase = { baseUrl: `http://127.0.0.1:${port}` };
    failedAs('the host stopped', await inPage(fresh, 'getCompanyInfos', [at], hostBase), 'hostUnreachable', '');
    const gone = await inPage(fresh, 'diagnose', [{}], hostBase);
    console.log(`      diagnose({}): ${JSON.stringify(gone.data)}`);
    check('diagnose() tells that the host does not answer', gone.data?.kind === 'hostUnreachable', JSON.stringify(gone));
  } finally {
    await context.close();
    server.close();
  }
}

// A page of its own origin with the client at /sdk/index.js.
async function servePage() {
  const client = fs.readFileSync(path.join(root, 'sdk', 'js', 'index.js'));
  const server = http.createServer((request, response) => {
    if (request.url === '/sdk/index.js') {
      response.writeHead(200, { 'Content-Type': 'text/javascript; charset=utf-8' });
      response.end(client);
    } else {
      response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      response.end('<!DOCTYPE html><meta charset="utf-8"><title>本机服务已停止</title>');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return server;
}

async function main() {
  await runInBrowser(preset, modules, async (page, port, host) => {
    await page.goto(`http://127.0.0.1:${port}/`);
    try {
      await everyAction(page);
      await kinds(page, port, host);
    } finally {
      fs.rmSync(libraryScenario, { force: true });
    }
  });
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
