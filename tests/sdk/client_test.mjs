// The JavaScript client (sdk/js) with a fake fetch: which kind each reply and each failure
// becomes, what is sent, the queue, time-outs and cancellation, and diagnose().
import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  ACTIONS, BLOCK_REASONS, DEFAULT_TIMEOUT_MS, ERROR_KINDS, NeltoError, PLUGIN_PAUSE_MS, createClient, kindOfCode,
  localNetworkPermission,
} from '../../sdk/js/index.js';

// Every client of one origin shares a queue: each test talks to a host of its own.
let nextPort = 20000;
const newBase = () => `http://127.0.0.1:${nextPort++}`;

const reply = (status, body) => new Response(typeof body === 'string' ? body : JSON.stringify(body), { status });
const envelope = (code, data, message = '') => reply(200, { code, message, data });

// A fetch that records each request and answers through handler(url, init, index).
function fakeFetch(handler) {
  const calls = [];
  const fetch = async (url, init = {}) => {
    calls.push({ url, init, body: typeof init.body === 'string' ? JSON.parse(init.body) : undefined });
    return handler(url, init, calls.length - 1);
  };
  fetch.calls = calls;
  return fetch;
}

// A request that gets no answer until its signal ends it, as fetch does.
function hanging(url, init) {
  return new Promise((resolve, reject) => {
    init.signal.addEventListener('abort', () => reject(new DOMException('The operation was aborted.', 'AbortError')));
  });
}

const networkFailure = () => Promise.reject(new TypeError('Failed to fetch'));

// Resolves when the promise settles: its error, or null.
async function errorOf(promise) {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  assert.fail('the call succeeded');
}

// Lets queued promise reactions and resolved fetches run.
const settle = () => new Promise((resolve) => setImmediate(resolve));

function permissionsAnswering(states) {
  return {
    asked: [],
    async query({ name }) {
      this.asked.push(name);
      if (!(name in states)) throw new TypeError(`'${name}' is not a valid permission name`);
      return { state: states[name] };
    },
  };
}

test('every reply that is not success becomes a NeltoError of its kind, with code, text and data', async () => {
  const cases = [
    [reply(200, { code: '99999998', message: '处理失败', data: { text: 'Httpd基础组件没有找到' } }), 'workerMissing', '99999998', 'Httpd基础组件没有找到'],
    [reply(200, { code: '99999999', message: '处理异常', data: { detail: '调用组件功能点异常' } }), 'pluginFailure', '99999999', '调用组件功能点异常'],
    [envelope('10009998', { text: '请求超时' }), 'timeout', '10009998', '请求超时'],
    [envelope('10009901', { text: '未找到个税申报软件' }), 'clientNotFound', '10009901', '未找到个税申报软件'],
    [envelope('10009902', { text: '基础组件没有找到' }), 'clientNotFound', '10009902', '基础组件没有找到'],
    [envelope('10009908', { text: '已损坏' }), 'clientNotFound', '10009908', '已损坏'],
    [envelope('10000204', { text: '请插入安全U盾' }), 'clientRefused', '10000204', '请插入安全U盾'],
    [envelope('10009907', { text: '需要升级', REZAVersion: 'V3.0.014' }), 'clientRefused', '10009907', '需要升级'],
    [envelope('20001234', { text: '库的文字' }), 'clientRefused', '20001234', '库的文字'],
    [envelope('10000302', { employeeList: [{ name: '张伟' }] }), 'clientRefused', '10000302', ''],
    [reply(200, { code: '10009905', message: '库的消息', data: null }), 'clientRefused', '10009905', '库的消息'],
    [reply(404, { code: '404', message: 'no action at /nelto/rezaManager/x', data: null }), 'pluginMissing', '404', 'no action at /nelto/rezaManager/x'],
    [reply(400, { code: '400', message: 'the body must be a JSON object', data: null }), 'badRequest', '400', 'the body must be a JSON object'],
    [reply(403, { code: '403', message: 'only local callers are served', data: null }), 'badRequest', '403', 'only local callers are served'],
    [reply(405, { code: '405', message: 'actions take GET or POST', data: null }), 'badRequest', '405', 'actions take GET or POST'],
    [reply(500, { code: '500', message: 'the action wrote no response', data: null }), 'pluginFailure', '500', 'the action wrote no response'],
    [reply(404, '<html>Not Found</html>'), 'pluginMissing', '', '<html>Not Found</html>'],
    [reply(200, 'hello from another program'), 'pluginMissing', '', 'hello from another program'],
    [reply(200, '["loginREZA"]'), 'pluginMissing', '', '["loginREZA"]'],
    [reply(502, 'Bad Gateway'), 'pluginFailure', '', 'Bad Gateway'],
  ];
  for (const [response, kind, code, text] of cases) {
    const fetch = fakeFetch(() => response);
    const client = createClient({ baseUrl: newBase(), fetch });
    const error = await errorOf(client.getCompanyInfos({ nsrsbh: '91330106MA2CF7KX3T' }));
    assert.ok(error instanceof NeltoError, `${kind}: ${error}`);
    assert.deepEqual([error.kind, error.code, error.text, error.action, error.status, error.sent],
      [kind, code, text, 'getCompanyInfos', response.status, true], `${kind} ${code}`);
    assert.equal(error.sentence, ERROR_KINDS[kind]);
    assert.equal(fetch.calls.length, 1, `${kind} ${code}: nothing but the call itself was sent`);
  }
});

test('a failure keeps the data of the reply: the employees a salary sync reported back', async () => {
  const data = { employeeList: [{ identificationType: '201', identificationNo: '330106199001011234', name: '张伟' }] };
  const client = createClient({ baseUrl: newBase(), fetch: fakeFetch(() => envelope('10000302', data)) });
  const error = await errorOf(client.syncSalaryData({ employeeList: [] }));
  assert.deepEqual(error.data, data);
});

test('success gives the data of the envelope; the login without checks answers an empty code', async () => {
  const companies = { companyList: [{ nsrsbh: '91330106MA2CF7KX3T', kjywrmc: '杭州云帆科技有限公司' }] };
  const fetch = fakeFetch((url) => (url.endsWith('/loginREZA') ? envelope('', {}) : envelope('00000000', companies, '处理成功')));
  const client = createClient({ baseUrl: newBase(), fetch });
  assert.deepEqual(await client.callREZAFunc({ funcId: 13 }), companies);
  assert.deepEqual(await client.loginREZA({ code: '99' }), {});
});

test('a call posts its body as JSON to its route, with the time-out sent as "timeOut"', async () => {
  const base = newBase();
  const fetch = fakeFetch(() => envelope('00000000', { exist: true }, '处理成功'));
  const client = createClient({ baseUrl: base + '/', fetch });
  await client.existCompany({ nsrsbh: 'A1', nltVersion: '2.0', anyLibraryKey: { deep: ['值'] } });
  await client.existCompany({ nsrsbh: 'A1' }, { timeoutMs: 10000 });
  await client.existCompany({ nsrsbh: 'A1', timeOut: 5000 });
  await client.existCompany({ nsrsbh: 'A1', timeOut: 5000 }, { timeoutMs: 4500 });
  await client.existCompany(undefined, { timeoutMs: 500 });
  const [first] = fetch.calls;
  assert.equal(first.url, base + '/nelto/rezaManager/existCompany');
  assert.equal(first.init.method, 'POST');
  assert.equal(first.init.headers['Content-Type'], 'application/json; charset=utf-8');
  assert.deepEqual(first.body, { nsrsbh: 'A1', nltVersion: '2.0', anyLibraryKey: { deep: ['值'] }, timeOut: DEFAULT_TIMEOUT_MS - PLUGIN_PAUSE_MS });
  assert.equal(DEFAULT_TIMEOUT_MS - PLUGIN_PAUSE_MS, 300000, 'the plug-in\'s own default');
  assert.deepEqual(fetch.calls.map((call) => call.body.timeOut), [300000, 10000 - PLUGIN_PAUSE_MS, 5000, 4500 - PLUGIN_PAUSE_MS, 1]);
});

test('a salary sync of 100 000 employees goes out whole and its reply comes back whole', async () => {
  const employeeList = Array.from({ length: 100000 }, (_, i) => ({
    identificationType: '201', identificationNo: '3301061990' + String(i).padStart(8, '0'), name: `员工${i}`, sre: '8600.00',
  }));
  let received = null;
  const fetch = async (url, init) => {
    received = JSON.parse(init.body);
    return envelope('00000000', { employeeList: received.employeeList.slice(50000), employeeListAdd: [] }, '处理成功');
  };
  const client = createClient({ baseUrl: newBase(), fetch });
  const data = await client.syncSalaryData({ nsrsbh: 'A1', sdyf: '202405', employeeList });
  assert.equal(received.employeeList.length, 100000);
  assert.deepEqual(received.employeeList[99999], employeeList[99999]);
  assert.equal(data.employeeList.length, 50000);
  assert.deepEqual(data.employeeList[0], employeeList[50000]);
});

test('every action has its function, posting to the route of its name', async () => {
  const fetch = fakeFetch(() => envelope('00000000', {}, '处理成功'));
  const client = createClient({ baseUrl: 'http://localhost:18960', fetch });
  for (const action of ACTIONS) await client[action]({ employeeList: [] });
  assert.deepEqual(fetch.calls.map((call) => call.url), ACTIONS.map((action) => 'http://localhost:18960/nelto/rezaManager/' + action));
});

test('arguments a request cannot be made of are refused as badRequest before anything is sent', async () => {
  const fetch = fakeFetch(() => envelope('00000000', {}));
  const client = createClient({ baseUrl: newBase(), fetch });
  const cyclic = {};
  cyclic.self = cyclic;
  const cases = [
    () => client.loginREZA([]),
    () => client.loginREZA(null),
    () => client.loginREZA('{"nsrsbh":"A1"}'),
    () => client.loginREZA(new Date()),
    () => client.loginREZA(cyclic),
    () => client.loginREZA({ big: 1n }),
    () => client.loginREZA({}, { timeoutMs: 0 }),
    () => client.loginREZA({}, { timeoutMs: -5 }),
    () => client.loginREZA({}, { timeoutMs: Number.NaN }),
    () => client.loginREZA({}, { timeoutMs: '1000' }),
    () => client.loginREZA({}, { timeoutMs: 2 ** 31 }),
    () => client.call('../secret', {}),
    () => client.call('', {}),
  ];
  for (const [index, make] of cases.entries()) {
    const error = await errorOf(make());
    assert.equal(error.kind, 'badRequest', `case ${index}: ${error}`);
    assert.equal(error.sent, false);
  }
  assert.equal(fetch.calls.length, 0);
  assert.throws(() => createClient({ baseUrl: 'not an address', fetch }), TypeError);
  assert.throws(() => createClient({ fetch, timeoutMs: 0 }), NeltoError);
});

test('calls run one after another in the order they were made, and fail or succeed alone', async () => {
  const answers = [];
  const fetch = fakeFetch(() => new Promise((resolve) => answers.push(resolve)));
  const client = createClient({ baseUrl: newBase(), fetch });
  const order = [];
  const calls = ['loginREZA', 'getPersonInfos', 'savePersonInfos'].map((action) =>
    client[action]({}).then(() => order.push(action), (error) => order.push(`${action}:${error.kind}`)));
  await settle();
  assert.equal(fetch.calls.length, 1, 'only the first call is sent');
  assert.equal(client.pending, 3);
  answers[0](envelope('10009901', { text: '未找到' }));
  await settle();
  assert.deepEqual(order, ['loginREZA:clientNotFound']);
  assert.equal(fetch.calls.length, 2, 'the second is sent once the first is answered');
  assert.ok(fetch.calls[1].url.endsWith('/getPersonInfos'));
  answers[1](envelope('00000000', { employeeList: [] }));
  await settle();
  answers[2](envelope('00000000', { text: '' }));
  await Promise.all(calls);
  assert.deepEqual(order, ['loginREZA:clientNotFound', 'getPersonInfos', 'savePersonInfos']);
  assert.equal(client.pending, 0);
});

test('clients of the same host share one queue; another host has its own', async () => {
  const answers = [];
  const fetch = fakeFetch(() => new Promise((resolve) => answers.push(resolve)));
  const base = newBase();
  const first = createClient({ baseUrl: base, fetch });
  const second = createClient({ baseUrl: base + '/', fetch });
  const other = createClient({ baseUrl: newBase(), fetch });
  const calls = [first.loginREZA({}), second.loginREZA({}), other.loginREZA({})];
  await settle();
  assert.deepEqual(fetch.calls.map((call) => new URL(call.url).port), [new URL(base).port, other.baseUrl.split(':')[2]]);
  for (let i = 0; i < 3; i += 1) {
    answers[i](envelope('00000000', {}));
    await settle();
  }
  await Promise.all(calls);
  assert.equal(fetch.calls.length, 3);
});

test('a call times out after its time-out once sent; time in the queue does not count', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const answers = [];
  const fetch = fakeFetch((url, init) => {
    if (url.endsWith('/loginREZA')) return new Promise((resolve) => answers.push(resolve));
    return hanging(url, init);
  });
  const client = createClient({ baseUrl: newBase(), fetch });
  const login = client.loginREZA({}, { timeoutMs: 5000 });
  const stuck = client.getPersonInfos({}, { timeoutMs: 3500 });
  const stuckError = errorOf(stuck);
  await settle();
  t.mock.timers.tick(4000); // the login is still within its time; the next one waits unsent
  await settle();
  assert.equal(fetch.calls.length, 1);
  answers[0](envelope('00000000', {}));
  await login;
  await settle();
  assert.equal(fetch.calls.length, 2, 'the second call is sent now');
  t.mock.timers.tick(3499);
  await settle();
  assert.equal(fetch.calls[1].init.signal.aborted, false, 'its 3500 ms count from its sending');
  t.mock.timers.tick(1);
  const error = await stuckError;
  assert.deepEqual([error.kind, error.code, error.sent, error.action], ['timeout', '', true, 'getPersonInfos']);
  assert.equal(fetch.calls[1].init.signal.aborted, true, 'the request itself is ended');
  assert.equal(fetch.calls[1].body.timeOut, 3500 - PLUGIN_PAUSE_MS);
});

test('an aborted call is "aborted", sent or still waiting; a time-out signal is "timeout"', async () => {
  const answers = [];
  const fetch = fakeFetch((url, init) => (url.endsWith('/loginREZA') ? hanging(url, init) : new Promise((resolve) => answers.push(resolve))));
  const client = createClient({ baseUrl: newBase(), fetch });

  const running = new AbortController();
  const waiting = new AbortController();
  const first = errorOf(client.loginREZA({}, { signal: running.signal }));
  const second = errorOf(client.getPersonInfos({}, { signal: waiting.signal }));
  const third = client.savePersonInfos({});
  await settle();
  waiting.abort();
  const waitingError = await second;
  assert.deepEqual([waitingError.kind, waitingError.sent], ['aborted', false]);
  running.abort();
  const runningError = await first;
  assert.deepEqual([runningError.kind, runningError.sent, runningError.code], ['aborted', true, '']);
  assert.equal(runningError.sentence, ERROR_KINDS.aborted);
  await settle();
  assert.deepEqual(fetch.calls.map((call) => call.url.split('/').pop()), ['loginREZA', 'savePersonInfos'],
    'the call aborted while waiting is never sent');
  answers[0](envelope('00000000', { text: '' }));
  assert.deepEqual(await third, { text: '' });

  const before = fetch.calls.length;
  const error = await errorOf(client.loginREZA({}, { signal: AbortSignal.abort() }));
  assert.deepEqual([error.kind, error.sent, fetch.calls.length], ['aborted', false, before]);
  const timedOut = new AbortController();
  const late = errorOf(client.loginREZA({}, { signal: timedOut.signal }));
  await settle();
  timedOut.abort(new DOMException('signal timed out', 'TimeoutError'));
  assert.equal((await late).kind, 'timeout');
});

test('no reply: the browser\'s refusal told apart from a host that is not there', async () => {
  const https = 'https://payroll.example.com/app';
  const cases = [
    // page, secure context, permission states, whether something answers a no-cors request
    ['http://127.0.0.1:8080/', true, { 'loopback-network': 'denied' }, false, 'hostUnreachable', undefined],
    ['http://127.0.0.1:8080/', true, {}, true, 'browserBlocked', 'cors'],
    ['file:///C:/page.html', true, {}, false, 'hostUnreachable', undefined],
    [https, true, { 'loopback-network': 'denied' }, false, 'browserBlocked', 'permissionDenied'],
    [https, true, { 'local-network-access': 'denied' }, false, 'browserBlocked', 'permissionDenied'],
    [https, true, { 'loopback-network': 'prompt' }, false, 'browserBlocked', 'permissionPrompt'],
    [https, true, { 'loopback-network': 'granted' }, false, 'hostUnreachable', undefined],
    [https, true, { 'loopback-network': 'granted' }, true, 'browserBlocked', 'cors'],
    [https, true, {}, false, 'hostUnreachable', undefined],
    ['http://payroll.example.com/app', false, { 'loopback-network': 'granted' }, true, 'browserBlocked', 'insecureContext'],
  ];
  for (const [pageUrl, secureContext, states, answersOpaque, kind, reason] of cases) {
    const what = `${pageUrl} ${JSON.stringify(states)} ${answersOpaque}`;
    const fetch = fakeFetch((url, init) => {
      if (init.mode === 'no-cors') return answersOpaque ? new Response(null, { status: 200 }) : networkFailure();
      return networkFailure();
    });
    const permissions = permissionsAnswering(states);
    const client = createClient({ baseUrl: newBase(), fetch, permissions, pageUrl, secureContext });
    const error = await errorOf(client.getCompanyInfos({}));
    assert.deepEqual([error.kind, error.reason, error.code, error.status], [kind, reason, '', 0], what);
    assert.equal(error.sentence, reason ? BLOCK_REASONS[reason] : ERROR_KINDS[kind], what);
    assert.ok(error.cause instanceof TypeError, what);
  }
});

test('the permission is read under its new name, then its old one; a browser without it says so', async () => {
  assert.equal(await localNetworkPermission(permissionsAnswering({ 'loopback-network': 'granted', 'local-network-access': 'denied' })), 'granted');
  const old = permissionsAnswering({ 'local-network-access': 'prompt' });
  assert.equal(await localNetworkPermission(old), 'prompt');
  assert.deepEqual(old.asked, ['loopback-network', 'local-network-access']);
  assert.equal(await localNetworkPermission(permissionsAnswering({})), 'unsupported');
  assert.equal(await localNetworkPermission(undefined), 'unsupported');
  assert.equal(await localNetworkPermission({ query: () => Promise.reject(new TypeError('no')) }), 'unsupported');
});

test('a reply that breaks off is the host gone, not a success', async () => {
  const broken = new Response(new ReadableStream({
    start(controller) {
      controller.enqueue(new TextEncoder().encode('{"code":"0000'));
      controller.error(new TypeError('network error'));
    },
  }), { status: 200 });
  const client = createClient({ baseUrl: newBase(), fetch: fakeFetch(() => broken) });
  const error = await errorOf(client.loginREZA({}));
  assert.deepEqual([error.kind, error.status], ['hostUnreachable', 200]);
});

test('diagnose() names the kind that holds, asking the host only what changes nothing', async () => {
  const all = JSON.stringify(ACTIONS);
  const folder = 'C:\\KvPortal\\';
  const found = (paths) => envelope('00000000', { mark: 0, ...paths }, '处理成功');
  const version = () => envelope('00000000', { rezaVersion: 'V3.0.027' }, '处理成功');
  const cases = [
    // locate, routes reply, service 12 reply, service 15 reply, expected kind, missing actions, services asked
    [{}, () => networkFailure(), null, null, 'hostUnreachable', [], []],
    [{}, () => reply(404, { code: '404', message: 'no action at /nelto/rezaManager', data: null }), null, null, 'pluginMissing', [], []],
    [{}, () => reply(200, JSON.stringify(ACTIONS.filter((a) => a !== 'existCompany' && a !== 'updatePersonInfos'))), null, null,
      'pluginMissing', ['existCompany', 'updatePersonInfos'], []],
    [{}, () => reply(200, all), () => reply(200, { code: '99999998', message: '处理失败', data: { text: '没有找到' } }), null, 'workerMissing', [], [12]],
    [{}, () => reply(200, all), () => found({}), null, 'clientNotFound', [], [12]],
    [{}, () => reply(200, all), () => found({ regeditPath: { path: folder } }), version, null, [], [12, 15]],
    [{}, () => reply(200, all), () => found({ regeditPath: { path: 'C:\\Other\\' }, localPath: { path: folder } }), version, null, [], [12, 15]],
    [{ rezaPath: { path: folder } }, () => reply(200, all), null, () => envelope('10009901', { text: '未找到' }), 'clientNotFound', [], [15]],
    [{ rezaPath: { path: folder } }, () => reply(200, all), null, () => envelope('10009998', { text: '请求超时' }), 'timeout', [], [15]],
    [{ rezaPath: { path: folder } }, () => reply(200, all), null, version, null, [], [15]],
  ];
  for (const [locate, routes, where, versionReply, kind, missing, services] of cases) {
    const what = `${JSON.stringify(locate)} ${kind}`;
    const fetch = fakeFetch((url, init) => {
      if (init.mode === 'no-cors') return networkFailure();
      if (url.endsWith('/nelto/rezaManager')) return routes();
      return JSON.parse(init.body).funcId === 12 ? where() : versionReply();
    });
    const client = createClient({ baseUrl: newBase(), fetch });
    const report = await client.diagnose({ nsrsbh: '91330106MA2CF7KX3T', ...locate, employeeList: [1] });
    assert.equal(report.kind, kind, `${what}: ${JSON.stringify(report)}`);
    assert.deepEqual(report.missingActions, missing, what);
    assert.equal(report.sentence, kind ? ERROR_KINDS[kind] : '', what);
    assert.equal(report.error === null, kind === null, what);
    const [listing, ...rest] = fetch.calls.filter((call) => call.init.mode !== 'no-cors');
    assert.deepEqual([listing.init.method, listing.init.body], ['GET', undefined], what);
    assert.deepEqual(rest.map((call) => call.body.funcId), services, what);
    for (const call of rest) {
      assert.ok(call.url.endsWith('/nelto/rezaManager/callREZAFunc'), what);
      const expected = { funcId: call.body.funcId, nsrsbh: '91330106MA2CF7KX3T', timeOut: 300000 };
      if (call.body.funcId === 15) expected.rezaPath = { path: folder };
      assert.deepEqual(call.body, expected, `${what}: only the keys that locate the client`);
    }
    if (kind === null) assert.deepEqual([report.rezaPath, report.rezaVersion], [folder, 'V3.0.027'], what);
  }
});

test('diagnose() on a public page reads the permission first and reports a refusal without a request', async () => {
  const fetch = fakeFetch(() => assert.fail('nothing may be sent'));
  const client = createClient({
    baseUrl: newBase(), fetch, pageUrl: 'https://payroll.example.com/', secureContext: true,
    permissions: permissionsAnswering({ 'loopback-network': 'denied' }),
  });
  const report = await client.diagnose();
  assert.deepEqual([report.kind, report.reason, report.permission, report.localPage], ['browserBlocked', 'permissionDenied', 'denied', false]);
  assert.equal(report.sentence, BLOCK_REASONS.permissionDenied);

  const insecure = createClient({ baseUrl: newBase(), fetch, pageUrl: 'http://payroll.example.com/', secureContext: false });
  assert.deepEqual([(await insecure.diagnose()).kind, (await insecure.diagnose()).reason], ['browserBlocked', 'insecureContext']);
});

test('every kind and every reason has its own sentence in Chinese', () => {
  for (const table of [ERROR_KINDS, BLOCK_REASONS]) {
    const sentences = Object.values(table);
    assert.equal(new Set(sentences).size, sentences.length);
    for (const sentence of sentences) {
      assert.match(sentence, /^[\p{Script=Han}“]/u, sentence);
      assert.match(sentence, /。$/u, sentence);
    }
  }
  assert.deepEqual(Object.keys(ERROR_KINDS).sort(), ['aborted', 'badRequest', 'browserBlocked', 'clientNotFound', 'clientRefused',
    'hostUnreachable', 'pluginFailure', 'pluginMissing', 'timeout', 'workerMissing']);
  assert.equal(kindOfCode('toString'), 'clientRefused', 'a code is looked up as data, not as a property');
});

