// Types of the Nelto client (index.js): the twelve actions of the local host as docs/api.yaml
// describes them. Every body key listed here is one the plug-in or the worker reads; any other
// key goes unchanged to the withholding client's interface library.

/** Where the local host listens unless the page says otherwise: "http://127.0.0.1:18960". */
export declare const DEFAULT_BASE_URL: string;
/** The controller the actions live under: "/nelto/rezaManager". */
export declare const SERVICE_PATH: string;
/** The actions, in the plug-in's order. */
export declare const ACTIONS: readonly ActionName[];
/** What the plug-in adds to the worker's wait (ms); "timeOut" is the call's time-out less this. */
export declare const PLUGIN_PAUSE_MS: number;
/** The time-out of a call when neither the client nor the call names one (ms). */
export declare const DEFAULT_TIMEOUT_MS: number;

// ---- the codes of the envelope {"code", "message", "data"}

/** Success. */
export type SuccessCode = '00000000';
/** The codes the plug-in and the worker answer with. Codes of the client's interface library
 * that are not listed pass through unchanged. */
export type ReplyCode =
  | SuccessCode
  | '10009998' // no result from the worker in time, or no result at all
  | '99999998' // the worker program (or, for funcId 20, the client program) is missing
  | '99999999' // the action itself failed (for example a worker result that is not JSON)
  | '10009901' // no client installation found, or its folder does not exist
  | '10009902' // the client's interface library is missing
  | '10009903' // the interface library is not loaded
  | '10009904' // an export of the interface library is missing
  | '10009905' // a call of the interface library failed with an error
  | '10009906' // the client program did not start
  | '10009907' // the installed client is older than "rezaVersion"; its updater was started
  | '10009908' // a client program (or the client's static settings) is missing
  | '10009999' // the client database did not open
  | '10000204' // the portable tax device is required but not inserted
  | '10000207' // the device's path or taxpayer file is unavailable
  | '10000208' // the device is older than "nltVersion"
  | '10000001' // getLastMonthByFilledInSalary without "nsrsbh"
  | '10009909' // a query of the client database failed
  | '10000201' // the company is not registered in the client (client on the portable device)
  | '10000202' // the company is not registered in the client (installed client)
  | '10000302' // syncSalaryData: employees the client's add or update call reported back
  | '10000403'; // syncSalaryData, addGZXJInfos: salary rows the client reported back

// ---- failures

/** What kind of failure a call met; each has a sentence for the page's user (ERROR_KINDS). */
export type ErrorKind =
  | 'hostUnreachable' // no reply: nothing listens at the address (the host is not running)
  | 'browserBlocked' // the browser refused the request (reason says why and what to do)
  | 'pluginMissing' // the host has no such route: the plug-in or this action is not installed
  | 'workerMissing' // "99999998": the plug-in's worker program is missing
  | 'pluginFailure' // "99999999", or the host's 500: the plug-in failed
  | 'timeout' // "10009998", or no reply within the call's time-out
  | 'clientNotFound' // "10009901", "10009902", "10009908": no usable client installation
  | 'clientRefused' // any other code: the client (library, database, program) did not do it
  | 'badRequest' // the host refused the request (400, 403, 405), or the page's arguments are wrong
  | 'aborted'; // the page aborted the call

/** Why the browser refused. */
export type BlockReason = 'insecureContext' | 'permissionDenied' | 'permissionPrompt' | 'cors';

/** The sentence of each kind, in Chinese, for the page to show. */
export declare const ERROR_KINDS: Readonly<Record<ErrorKind, string>>;
/** What the user has to do for each reason of a browser refusal, in Chinese. */
export declare const BLOCK_REASONS: Readonly<Record<BlockReason, string>>;

/** Every failure of a call. */
export declare class NeltoError extends Error {
  readonly name: 'NeltoError';
  readonly kind: ErrorKind;
  /** The action called ("diagnose" for the route listing). */
  readonly action: string;
  /** The envelope's code ("10009901", ...), the host's status as text for its own refusals
   * ("404"), or "" when no envelope came. */
  readonly code: ReplyCode | (string & {});
  /** "data"."text" of the reply ("detail" for "99999999"), else its message; "" without one. */
  readonly text: string;
  /** The HTTP status, 0 when no reply came. */
  readonly status: number;
  /** For "browserBlocked": why. */
  readonly reason: BlockReason | undefined;
  /** "data" of the reply, null without one. */
  readonly data: unknown;
  /** Whether the request left the page (an aborted call may still run in the plug-in). */
  readonly sent: boolean;
  /** What the page shows its user: the reason's advice, else the kind's sentence. */
  readonly sentence: string;
}

/** The kind of a failure code of the envelope. */
export declare function kindOfCode(code: string): ErrorKind;

/** The local-network permission as the browser tells it ("loopback-network", or
 * "local-network-access" before it); "unsupported" where the browser has no such rule. */
export declare function localNetworkPermission(permissions?: Permissions): Promise<PermissionState | 'unsupported'>;

// ---- what the bodies carry

/** A client installation the caller already knows. */
export interface RezaPath {
  /** Client folder, ending with a backslash. */
  path?: string;
  /** Taxpayer id the folder serves. */
  nsrsbh?: string;
}

/** Keys the client's interface library reads: passed on unchanged. */
export interface LibraryKeys {
  [key: string]: unknown;
}

/** Keys the plug-in reads itself, in every action. */
export interface PluginKeys extends LibraryKeys {
  /** Milliseconds the plug-in waits for the worker. Set by the client from the call's time-out
   * (timeoutMs less PLUGIN_PAUSE_MS); a value here counts when the call names no timeoutMs. */
  timeOut?: number;
  /** 20 starts the withholding client instead of the worker. */
  funcId?: number;
  /** Run the variant worker Httpd.WRPA.Nelto.exe. */
  isWRPA?: boolean;
  rezaPath?: RezaPath;
  /** Taxpayer id (also in the usage record). */
  nsrsbh?: string;
  /** Usage record only. */
  mobile?: string;
  /** Region code (also in the usage record). */
  locationCode?: string;
  /** Usage record; some services read it too. */
  code?: string;
  /** Usage record only. */
  companyName?: string;
}

/** Keys that decide which client installation is used. */
export interface LocateKeys extends LibraryKeys {
  rezaPath?: RezaPath;
  /** Never use the portable tax device. */
  localReza?: boolean;
  /** Only the portable tax device may be used. */
  neltoMember?: boolean;
  /** Taxpayer id. */
  nsrsbh?: string;
  /** Unified social credit code, tried before nsrsbh. */
  shxydm?: string;
  /** Region code; its first four characters choose the registry keys ("3502"). */
  locationCode?: string;
}

/** The keys of every action that logs a company in. */
export interface LoginKeys extends PluginKeys, LocateKeys {
  rezaPath?: RezaPath;
  nsrsbh?: string;
  locationCode?: string;
  /** "99": log in without any check or library call. */
  code?: string;
  /** Lowest client version accepted ("V3.0.027"); empty accepts any. */
  rezaVersion?: string;
  /** Income month "yyyymm"; the previous calendar month when empty. */
  sdyf?: string;
}

/** An employee as the client lists it and as the salary and update calls take it. */
export interface Employee extends LibraryKeys {
  /** Identity document type, e.g. "201". */
  identificationType: string;
  identificationNo: string;
  name: string;
  employStatus?: string;
  hired?: string;
}

/** A company of a client installation. */
export interface Company extends LibraryKeys {
  nsrsbh: string;
  kjywrmc: string;
  djxh?: string;
  zgswjg?: string;
  zgswjgmc?: string;
}

export interface LoginBody extends LoginKeys {}
export interface DeclareStateBody extends LoginKeys {}
export interface PersonsBody extends LoginKeys {
  /** With nsrsbh, names the employee snapshot. */
  companyId?: string;
}
export interface SyncSalaryBody extends LoginKeys {
  /** The month's employees; only the first entry of each type and number counts. */
  employeeList: Employee[];
  companyId?: string;
}
export interface StartRezaSoftBody extends PluginKeys {
  rezaPath?: RezaPath;
  nsrsbh?: string;
  shxydm?: string;
  /** Menu "0", "1", "2", "21", "3", "4", "41", "5", "51" to "56", "6"; "99" the main program. */
  code?: string;
  /** Income month "yyyymm"; the previous month when empty. */
  sdyf?: string;
}
export interface DeclarationReportsBody extends LoginKeys {
  companyId?: string;
  operatorId?: string;
}
export interface CallREZAFuncBody extends LoginKeys {
  /** The worker service: 0 to 17, or 20 to start the withholding client itself. */
  funcId?: number;
  /** getAllCompanyInfos: the region the company list is filtered by. */
  areaCode?: string;
  /** getAllCompanyInfos: leave out companies of other regions. */
  filterAreaCode?: boolean;
  /** getAllCompanyInfos: only companies with a declaration in the last n months. */
  monthCount?: string;
  /** getLastMonthByFilledInSalary, getSDXMInfos: income item code, "0101" when empty. */
  sdxm?: string;
}
export interface ExistCompanyBody extends PluginKeys {
  nsrsbh?: string;
  shxydm?: string;
  /** Lowest device version accepted. */
  nltVersion?: string;
  /** Region code; "65..." selects the device application of that region. */
  locationCode?: string;
}
export interface CompanyInfosBody extends PluginKeys, LocateKeys {
  rezaPath?: RezaPath;
  nsrsbh?: string;
  locationCode?: string;
}
export interface UpdatePersonsBody extends LoginKeys {
  employeeList: Employee[];
  /** True skips the verification call. */
  skipVerify?: boolean;
}

// ---- what the actions answer with on success ("data" of the envelope)

export interface LoginData extends LibraryKeys {
  nsrsbh?: string;
  kjywrmc?: string;
  djxh?: string;
  /** The installed client version. */
  rezaVersion?: string;
}
export interface DeclareStateData extends LibraryKeys {
  rezaVersion?: string;
}
export interface EmployeeListData extends LibraryKeys {
  employeeList: Employee[];
}
export interface SyncSalaryData extends EmployeeListData {
  /** Newer sync (client V3.0.014 on): the employees added. */
  employeeListAdd?: Employee[];
}
export interface TextData extends LibraryKeys {
  text: string;
}
export interface DeclarationReportsData extends LibraryKeys {
  companyId: string;
  operatorId: string;
}
export interface CompanyListData extends LibraryKeys {
  companyList: Company[];
}
export interface ExistData extends LibraryKeys {
  exist: boolean;
}
export interface REZAPathData extends LibraryKeys {
  mark: number;
  nltPath?: RezaPath;
  regeditPath?: RezaPath;
  localPath?: RezaPath;
}
export interface REZAVersionData extends LibraryKeys {
  rezaVersion: string;
}
export interface AreaCodeData extends LibraryKeys {
  areaCode: string;
}
export interface LastSalaryMonthData extends LibraryKeys {
  lastSdyf: string;
  hasZCGZXJ: unknown;
}

// ---- the client

export interface CallOptions {
  /** Ends the call, waiting or sent: it rejects with kind "aborted" ("timeout" for a signal of
   * AbortSignal.timeout()). */
  signal?: AbortSignal;
  /** How long the page waits for the reply once the call is sent (time in the queue does not
   * count); the request's "timeOut" is this less PLUGIN_PAUSE_MS. */
  timeoutMs?: number;
}

export interface ClientOptions {
  /** The host, "http://127.0.0.1:18960" when not given. */
  baseUrl?: string;
  /** The time-out of every call that names none (ms). */
  timeoutMs?: number;
  /** Instead of the page's fetch (tests). */
  fetch?: typeof fetch;
  /** Instead of navigator.permissions (tests). */
  permissions?: Permissions;
  /** Instead of location.href (tests). */
  pageUrl?: string;
  /** Instead of isSecureContext (tests). */
  secureContext?: boolean;
}

/** What diagnose() found: kind null when everything answers. */
export interface Diagnosis {
  kind: ErrorKind | null;
  /** The sentence for the user; "" when kind is null. */
  sentence: string;
  reason: BlockReason | undefined;
  error: NeltoError | null;
  /** The local-network permission of this page. */
  permission: PermissionState | 'unsupported';
  secureContext: boolean;
  /** Whether the page is on this machine (and so not subject to the local-network rule). */
  localPage: boolean;
  /** The actions the host lists. */
  routes: string[];
  /** Actions of this client the host does not list. */
  missingActions: ActionName[];
  /** The client folder: the one given, else the one the worker found ("" when none). */
  rezaPath: string;
  /** The installed client's version, when one was found. */
  rezaVersion: string;
}

export interface NeltoClient {
  readonly baseUrl: string;
  /** Calls queued or running for this host. */
  readonly pending: number;
  /** Logs a company in to the withholding client (service 0). */
  loginREZA(body?: LoginBody, options?: CallOptions): Promise<LoginData>;
  /** Declaration state of the company (service 1). */
  getDeclareStateInfo(body?: DeclareStateBody, options?: CallOptions): Promise<DeclareStateData>;
  /** The company's employees (service 2); keeps them as the snapshot of nsrsbh and companyId. */
  getPersonInfos(body?: PersonsBody, options?: CallOptions): Promise<EmployeeListData>;
  /** Employees new or changed since the snapshot (service 3). */
  checkPersonInfos(body?: PersonsBody, options?: CallOptions): Promise<EmployeeListData>;
  /** Keeps the employee list as the snapshot (service 4). */
  savePersonInfos(body?: PersonsBody, options?: CallOptions): Promise<TextData>;
  /** Brings the employees up to date, then pushes the month's salary rows (service 5). */
  syncSalaryData(body: SyncSalaryBody, options?: CallOptions): Promise<SyncSalaryData>;
  /** Starts the client on a menu (service 6). */
  startRezaSoft(body: StartRezaSoftBody, options?: CallOptions): Promise<TextData>;
  /** Withholding declaration reports (service 7). */
  getKJSDSBGBInfos(body: DeclarationReportsBody, options?: CallOptions): Promise<DeclarationReportsData>;
  /** Runs any worker service by number. */
  callREZAFunc(body: CallREZAFuncBody & { funcId: 13 }, options?: CallOptions): Promise<CompanyListData>;
  callREZAFunc(body: CallREZAFuncBody & { funcId: 12 }, options?: CallOptions): Promise<REZAPathData>;
  callREZAFunc(body: CallREZAFuncBody & { funcId: 15 }, options?: CallOptions): Promise<REZAVersionData>;
  callREZAFunc(body: CallREZAFuncBody & { funcId: 10 }, options?: CallOptions): Promise<AreaCodeData>;
  callREZAFunc(body: CallREZAFuncBody & { funcId: 14 }, options?: CallOptions): Promise<LastSalaryMonthData>;
  callREZAFunc(body: CallREZAFuncBody, options?: CallOptions): Promise<LibraryKeys>;
  /** Whether the portable tax device holds the company (service 8). */
  existCompany(body: ExistCompanyBody, options?: CallOptions): Promise<ExistData>;
  /** The companies the client's interface library knows (service 9). */
  getCompanyInfos(body: CompanyInfosBody, options?: CallOptions): Promise<CompanyListData>;
  /** Brings the client's employees up to date from the body's list (service 11). */
  updatePersonInfos(body: UpdatePersonsBody, options?: CallOptions): Promise<EmployeeListData>;
  /** Any action by name, for actions newer than this client. */
  call(action: string, body?: LibraryKeys, options?: CallOptions): Promise<LibraryKeys>;
  /** Which kind of failure holds right now, without side effects on the client: the browser's
   * permission, the host's routes, the worker and the client installation (where the worker finds
   * it, service 12, unless locate names its folder; then its version, service 15). */
  diagnose(locate?: LocateKeys, options?: CallOptions): Promise<Diagnosis>;
}

export type ActionName =
  | 'loginREZA'
  | 'getDeclareStateInfo'
  | 'getPersonInfos'
  | 'checkPersonInfos'
  | 'savePersonInfos'
  | 'syncSalaryData'
  | 'startRezaSoft'
  | 'getKJSDSBGBInfos'
  | 'callREZAFunc'
  | 'existCompany'
  | 'getCompanyInfos'
  | 'updatePersonInfos';

/** A client of the local host. */
export declare function createClient(options?: ClientOptions): NeltoClient;
