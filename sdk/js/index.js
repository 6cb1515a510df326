// The Nelto client for web pages: the twelve actions of the local host, one function each, in
// the page's order, with every failure as one error class that says what kind of failure it was.
// An ES module without dependencies and without a build step; the types are in index.d.ts.

/** Where the local host listens unless the page says otherwise. */
export const DEFAULT_BASE_URL = 'http://127.0.0.1:18960';

/** The controller the actions live under. */
export const SERVICE_PATH = '/nelto/rezaManager';

/** The actions, in the plug-in's order. */
export const ACTIONS = Object.freeze([
  'loginREZA', 'getDeclareStateInfo', 'getPersonInfos', 'checkPersonInfos', 'savePersonInfos',
  'syncSalaryData', 'startRezaSoft', 'getKJSDSBGBInfos', 'callREZAFunc', 'existCompany',
  'getCompanyInfos', 'updatePersonInfos',
]);

/** What the plug-in adds to the worker's wait: the start of the worker (the wait begins once it
 * runs), its pause of one second after each run and the reading of the result, with room to
 * spare. The request's "timeOut" is the call's time-out less
 * this, so the plug-in gives up on the worker, and answers "10009998", before the page does. */
export const PLUGIN_PAUSE_MS = 3000;

/** The plug-in waits 300000 ms for the worker when the request names no "timeOut". */
export const DEFAULT_TIMEOUT_MS = 300000 + PLUGIN_PAUSE_MS;

const MAX_TIMEOUT_MS = 0x7fffffff;
const PROBE_TIMEOUT_MS = 5000;
const SUCCESS = '00000000';

/** The kinds of failure, each with the sentence a page shows its user. */
export const ERROR_KINDS = Object.freeze({
  hostUnreachable: '无法连接本机服务，请确认本机服务已安装并正在运行，然后重试。',
  browserBlocked: '浏览器阻止了本页访问本机服务，请按提示在浏览器中允许访问后刷新页面。',
  pluginMissing: '本机服务中没有找到扣缴客户端插件或所需功能，请安装或升级插件。',
  workerMissing: '插件的基础组件没有找到，请重新安装插件或联系软件服务商。',
  pluginFailure: '插件处理请求时出现异常，请稍后重试或联系软件服务商。',
  timeout: '请求超时，请稍后重试。',
  clientNotFound: '未找到可用的个税扣缴客户端，请确认已安装客户端或已插入安全U盾。',
  clientRefused: '个税扣缴客户端未能完成本次请求，请按客户端的提示处理后重试。',
  badRequest: '页面发出的请求有误，请联系页面开发者。',
  aborted: '请求已取消。',
});

/** Why the browser refused, each with what the user has to do. */
export const BLOCK_REASONS = Object.freeze({
  insecureContext: '本页不是通过 https 打开的，浏览器不允许它访问本机服务：请通过 https 地址打开本页。',
  permissionDenied: '浏览器已禁止本页访问本机应用：请点击地址栏左侧的网站设置图标，将“本机应用”（或“本地网络访问”）改为“允许”，然后刷新页面。',
  permissionPrompt: '浏览器需要您的许可才能让本页访问本机应用：请在浏览器弹出的提示中选择“允许”，然后重试。',
  cors: '本机服务拒绝了本页所在网站的跨域访问：请联系软件服务商将本网站加入允许列表。',
});

// Codes of the envelope that are not the client's own answers.
const CODE_KINDS = Object.freeze({
  99999998: 'workerMissing',
  99999999: 'pluginFailure',
  10009998: 'timeout',
  10009901: 'clientNotFound',
  10009902: 'clientNotFound',
  10009908: 'clientNotFound',
});

/** The kind of a failure code of the envelope (any code other than "00000000" and ""). */
export function kindOfCode(code) {
  return Object.hasOwn(CODE_KINDS, code) ? CODE_KINDS[code] : 'clientRefused';
}

// The host's own refusals carry the HTTP status as their code.
function kindOfStatus(status) {
  if (status === 404) return 'pluginMissing';
  if (status >= 400 && status < 500) return 'badRequest';
  return 'pluginFailure';
}

/** Every failure of a call. */
export class NeltoError extends Error {
  constructor({ kind, action, code = '', text = '', status = 0, reason, data, sent = true, cause }) {
    super(`${action}: ${kind}${code ? ' ' + code : ''}${text ? ' ' + text : ''}`, cause === undefined ? undefined : { cause });
    this.name = 'NeltoError';
    this.kind = kind;
    this.action = action;
    this.code = code;
    this.text = text;
    this.status = status;
    this.reason = reason;
    this.data = data;
    this.sent = sent;
  }

  /** The sentence for the page's user: what happened and what to do. */
  get sentence() {
    return this.reason ? BLOCK_REASONS[this.reason] : ERROR_KINDS[this.kind];
  }
}

function isPlainObject(value) {
  if (value === null || typeof value !== 'object') return false;
  const prototype = Object.getPrototypeOf(value);
  return prototype === Object.prototype || prototype === null;
}

// The reply as the call's result, or the error it stands for.
function outcome(action, status, text) {
  let envelope = null;
  try {
    envelope = JSON.parse(text);
  } catch {
    envelope = null;
  }
  if (!isPlainObject(envelope) || typeof envelope.code !== 'string') {
    // Not the host's envelope: something else answers on the port, or the host failed.
    const kind = status === 404 || (status >= 200 && status < 300) ? 'pluginMissing' : kindOfStatus(status);
    return { error: new NeltoError({ kind, action, status, text: String(text).slice(0, 200) }) };
  }
  const data = envelope.data ?? null;
  if (status !== 200) {
    const message = typeof envelope.message === 'string' ? envelope.message : '';
    return { error: new NeltoError({ kind: kindOfStatus(status), action, status, code: envelope.code, text: message, data }) };
  }
  // The login without checks ("code" "99") answers with an empty code.
  if (envelope.code === SUCCESS || envelope.code === '') return { data: data ?? {} };
  let failureText = '';
  if (isPlainObject(data) && typeof data.text === 'string') failureText = data.text;
  else if (isPlainObject(data) && typeof data.detail === 'string') failureText = data.detail;
  else if (typeof envelope.message === 'string') failureText = envelope.message;
  return { error: new NeltoError({ kind: kindOfCode(envelope.code), action, status, code: envelope.code, text: failureText, data }) };
}

// A call that ended by the caller's signal: "timeout" when the signal was a time-out signal.
function abortedBy(signal, action, sent) {
  const reason = signal.reason;
  const timedOut = reason !== null && typeof reason === 'object' && reason.name === 'TimeoutError';
  return new NeltoError({ kind: timedOut ? 'timeout' : 'aborted', action, sent, cause: reason });
}

/** Calls run one after another, as the plug-in runs them: a page that fires many gets them
 * answered in order, and a call's time-out starts only when it is sent. */
class CallQueue {
  #waiting = [];
  #busy = false;

  enqueue(start, signal, action) {
    return new Promise((resolve, reject) => {
      const entry = { start, resolve, reject, signal, onAbort: null };
      if (signal) {
        entry.onAbort = () => {
          const at = this.#waiting.indexOf(entry);
          if (at < 0) return;
          this.#waiting.splice(at, 1);
          reject(abortedBy(signal, action, false));
        };
        signal.addEventListener('abort', entry.onAbort, { once: true });
      }
      this.#waiting.push(entry);
      this.#next();
    });
  }

  get length() {
    return this.#waiting.length + (this.#busy ? 1 : 0);
  }

  #next() {
    if (this.#busy || this.#waiting.length === 0) return;
    const entry = this.#waiting.shift();
    if (entry.signal) entry.signal.removeEventListener('abort', entry.onAbort);
    this.#busy = true;
    let running;
    try {
      running = Promise.resolve(entry.start());
    } catch (error) {
      running = Promise.reject(error);
    }
    running.then(entry.resolve, entry.reject).finally(() => {
      this.#busy = false;
      this.#next();
    });
  }
}

// One queue per host: every client of the page that talks to the same host shares it.
const queues = new Map();
function queueOf(origin) {
  let queue = queues.get(origin);
  if (!queue) {
    queue = new CallQueue();
    queues.set(origin, queue);
  }
  return queue;
}

/** The local-network permission as the browser tells it: "granted", "prompt", "denied", or
 * "unsupported" where the browser has no such rule. */
export async function localNetworkPermission(permissions = globalThis.navigator?.permissions) {
  if (!permissions || typeof permissions.query !== 'function') return 'unsupported';
  for (const name of ['loopback-network', 'local-network-access']) {
    try {
      const status = await permissions.query({ name });
      if (status && typeof status.state === 'string') return status.state;
    } catch {
      // not a permission this browser knows: try the older name
    }
  }
  return 'unsupported';
}

// Pages on the machine itself and files are not subject to the browser's local-network rule.
function isLocalPage(pageUrl) {
  if (!pageUrl) return true;
  let url;
  try {
    url = new URL(pageUrl);
  } catch {
    return true;
  }
  if (url.protocol === 'file:') return true;
  const host = url.hostname.toLowerCase();
  return host === 'localhost' || host.endsWith('.localhost') || host === '[::1]' || /^127\.\d+\.\d+\.\d+$/.test(host);
}

function checkedTimeout(value, action) {
  if (typeof value !== 'number' || !Number.isFinite(value) || value <= 0 || value > MAX_TIMEOUT_MS) {
    throw new NeltoError({ kind: 'badRequest', action, sent: false, text: `timeoutMs must be a number of milliseconds from 1 to ${MAX_TIMEOUT_MS}` });
  }
  return Math.ceil(value);
}

/** A client of the local host at baseUrl. */
export function createClient(options = {}) {
  const baseUrl = String(options.baseUrl ?? DEFAULT_BASE_URL).replace(/\/+$/, '');
  let origin;
  try {
    origin = new URL(baseUrl).origin;
  } catch {
    throw new TypeError(`not an address: ${baseUrl}`);
  }
  const fetchFunction = options.fetch ?? globalThis.fetch?.bind(globalThis);
  if (typeof fetchFunction !== 'function') throw new TypeError('no fetch: give options.fetch');
  const permissions = options.permissions ?? globalThis.navigator?.permissions;
  const pageUrl = options.pageUrl ?? globalThis.location?.href;
  const secureContext = options.secureContext ?? globalThis.isSecureContext;
  const defaultTimeoutMs = options.timeoutMs === undefined ? DEFAULT_TIMEOUT_MS : checkedTimeout(options.timeoutMs, 'createClient');
  const queue = queueOf(origin);
  const localPage = isLocalPage(pageUrl);

  // Whether anything answers at the host when the browser's reading rules are out of the way.
  async function answersOpaque() {
    try {
      await fetchFunction(baseUrl + SERVICE_PATH, {
        method: 'GET', mode: 'no-cors', cache: 'no-store', credentials: 'omit', signal: AbortSignal.timeout(PROBE_TIMEOUT_MS),
      });
      return true;
    } catch {
      return false;
    }
  }

  // Why a request failed without a reply: the browser's refusal or no host.
  async function unreachable(action, cause) {
    if (!localPage) {
      if (secureContext === false) return new NeltoError({ kind: 'browserBlocked', reason: 'insecureContext', action, cause });
      const permission = await localNetworkPermission(permissions);
      if (permission === 'denied') return new NeltoError({ kind: 'browserBlocked', reason: 'permissionDenied', action, cause });
      if (permission === 'prompt') return new NeltoError({ kind: 'browserBlocked', reason: 'permissionPrompt', action, cause });
    }
    if (await answersOpaque()) return new NeltoError({ kind: 'browserBlocked', reason: 'cors', action, cause });
    return new NeltoError({ kind: 'hostUnreachable', action, cause });
  }

  // One request, sent now; resolves to the reply's data or rejects with a NeltoError.
  async function send(action, path, method, bodyText, timeoutMs, signal) {
    if (signal?.aborted) throw abortedBy(signal, action, false);
    const controller = new AbortController();
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      controller.abort();
    }, timeoutMs);
    const onAbort = () => controller.abort();
    signal?.addEventListener('abort', onAbort, { once: true });
    const ended = (cause) => {
      if (signal?.aborted) return abortedBy(signal, action, true);
      if (timedOut) return new NeltoError({ kind: 'timeout', action, cause });
      return null;
    };
    try {
      let response;
      try {
        response = await fetchFunction(baseUrl + path, {
          method,
          headers: method === 'POST' ? { 'Content-Type': 'application/json; charset=utf-8' } : undefined,
          body: bodyText,
          cache: 'no-store',
          credentials: 'omit',
          signal: controller.signal,
        });
      } catch (error) {
        throw ended(error) ?? (await unreachable(action, error));
      }
      let text;
      try {
        text = await response.text();
      } catch (error) {
        // The connection broke in the middle of the reply.
        throw ended(error) ?? new NeltoError({ kind: 'hostUnreachable', action, status: response.status, cause: error });
      }
      return { status: response.status, text };
    } finally {
      clearTimeout(timer);
      signal?.removeEventListener('abort', onAbort);
    }
  }

  async function call(action, body, callOptions = {}) {
    if (typeof action !== 'string' || !/^[A-Za-z][A-Za-z0-9_]*$/.test(action)) {
      throw new NeltoError({ kind: 'badRequest', action: String(action), sent: false, text: 'an action is a name of letters and digits' });
    }
    const request = body === undefined ? {} : body;
    if (!isPlainObject(request)) {
      throw new NeltoError({ kind: 'badRequest', action, sent: false, text: 'the request must be a plain object' });
    }
    const { signal } = callOptions;
    let timeoutMs = defaultTimeoutMs;
    if (callOptions.timeoutMs !== undefined) timeoutMs = checkedTimeout(callOptions.timeoutMs, action);
    else if (typeof request.timeOut === 'number' && Number.isFinite(request.timeOut) && request.timeOut >= 0) {
      timeoutMs = checkedTimeout(Math.min(request.timeOut + PLUGIN_PAUSE_MS, MAX_TIMEOUT_MS), action);
    }
    let bodyText;
    try {
      bodyText = JSON.stringify({ ...request, timeOut: Math.max(1, timeoutMs - PLUGIN_PAUSE_MS) });
    } catch (error) {
      throw new NeltoError({ kind: 'badRequest', action, sent: false, text: 'the request cannot be written as JSON', cause: error });
    }
    if (signal?.aborted) throw abortedBy(signal, action, false);
    return queue.enqueue(async () => {
      const reply = await send(action, `${SERVICE_PATH}/${action}`, 'POST', bodyText, timeoutMs, signal);
      const result = outcome(action, reply.status, reply.text);
      if (result.error) throw result.error;
      return result.data;
    }, signal, action);
  }

  // The routes the host lists for the controller; the error when it lists none.
  async function routes(timeoutMs, signal) {
    const reply = await send('diagnose', SERVICE_PATH, 'GET', undefined, timeoutMs, signal);
    let listed = null;
    try {
      listed = JSON.parse(reply.text);
    } catch {
      listed = null;
    }
    if (reply.status === 200 && Array.isArray(listed) && listed.every((name) => typeof name === 'string')) return listed;
    const result = outcome('diagnose', reply.status, reply.text);
    throw result.error ?? new NeltoError({ kind: 'pluginMissing', action: 'diagnose', status: reply.status });
  }

  async function diagnose(locate = {}, callOptions = {}) {
    const report = {
      kind: null, sentence: '', reason: undefined, error: null, permission: 'unsupported',
      secureContext: secureContext !== false, localPage, routes: [], missingActions: [], rezaPath: '', rezaVersion: '',
    };
    const fail = (error) => {
      report.kind = error.kind;
      report.reason = error.reason;
      report.sentence = error.sentence;
      report.error = error;
      return report;
    };
    if (!isPlainObject(locate)) {
      return fail(new NeltoError({ kind: 'badRequest', action: 'diagnose', sent: false, text: 'the location must be a plain object' }));
    }
    report.permission = await localNetworkPermission(permissions);
    if (!localPage && report.permission === 'denied') {
      return fail(new NeltoError({ kind: 'browserBlocked', reason: 'permissionDenied', action: 'diagnose', sent: false }));
    }
    if (!localPage && secureContext === false) {
      return fail(new NeltoError({ kind: 'browserBlocked', reason: 'insecureContext', action: 'diagnose', sent: false }));
    }
    let timeoutMs = defaultTimeoutMs;
    try {
      if (callOptions.timeoutMs !== undefined) timeoutMs = checkedTimeout(callOptions.timeoutMs, 'diagnose');
      report.routes = await queue.enqueue(() => routes(timeoutMs, callOptions.signal), callOptions.signal, 'diagnose');
    } catch (error) {
      if (!(error instanceof NeltoError)) throw error;
      return fail(error);
    }
    report.missingActions = ACTIONS.filter((action) => !report.routes.includes(action));
    if (report.missingActions.length > 0) {
      return fail(new NeltoError({ kind: 'pluginMissing', action: report.missingActions[0], text: 'missing: ' + report.missingActions.join(', ') }));
    }
    // Where the client is: the folder given, else where the worker finds one (service 12: the
    // company files, the registry, the portable device); then its version (service 15), which
    // reads the folder's version file. Neither changes anything.
    const { nsrsbh, shxydm, locationCode, localReza, neltoMember } = locate;
    const keys = { nsrsbh, shxydm, locationCode, localReza, neltoMember };
    const sendOptions = { signal: callOptions.signal, timeoutMs };
    try {
      let rezaPath = locate.rezaPath;
      if (!rezaPath?.path) {
        const found = await call('callREZAFunc', { funcId: 12, ...keys }, sendOptions);
        const folder = ['localPath', 'regeditPath', 'nltPath'].map((key) => found?.[key]?.path).find((path) => typeof path === 'string' && path);
        if (!folder) {
          return fail(new NeltoError({ kind: 'clientNotFound', action: 'diagnose', data: found, text: 'no client installation found' }));
        }
        report.rezaPath = folder;
        rezaPath = { path: folder };
      } else {
        report.rezaPath = rezaPath.path;
      }
      const data = await call('callREZAFunc', { funcId: 15, rezaPath, ...keys }, sendOptions);
      report.rezaVersion = typeof data.rezaVersion === 'string' ? data.rezaVersion : '';
    } catch (error) {
      if (!(error instanceof NeltoError)) throw error;
      return fail(error);
    }
    return report;
  }

  const client = { baseUrl, call, diagnose, get pending() { return queue.length; } };
  for (const action of ACTIONS) client[action] = (body, callOptions) => call(action, body, callOptions);
  return Object.freeze(client);
}
