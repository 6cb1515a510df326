// A page's use of the client, type-checked by declarations_test.mjs (never run). Each line
// marked to expect an error is a use the declarations must refuse.
import {
  createClient, ERROR_KINDS, NeltoError, type Company, type Diagnosis, type Employee, type ErrorKind,
} from '../../sdk/js/index.js';

export async function page(signal: AbortSignal): Promise<string> {
  const nelto = createClient({ baseUrl: 'http://127.0.0.1:18960', timeoutMs: 60000 });
  const { companyList } = await nelto.callREZAFunc({ funcId: 13 });
  const first: Company | undefined = companyList[0];
  const nsrsbh: string = first?.nsrsbh ?? '';
  await nelto.loginREZA({ nsrsbh, rezaPath: { path: 'C:\\Program Files\\Tarvesk\\KvPortal\\' } }, { signal });
  const { employeeList } = await nelto.getPersonInfos({ nsrsbh, companyId: '1001' });
  const rows: Employee[] = employeeList.map((e) => ({ ...e, sre: '10000.00' }));
  const sync = await nelto.syncSalaryData({ nsrsbh, sdyf: '202405', employeeList: rows }, { timeoutMs: 120000 });
  const added: Employee[] = sync.employeeListAdd ?? [];
  const exists: boolean = (await nelto.existCompany({ nsrsbh })).exist;
  const version: string = (await nelto.callREZAFunc({ funcId: 15 })).rezaVersion;
  const reports = await nelto.getKJSDSBGBInfos({ nsrsbh, companyId: '1001', operatorId: '7' });
  const text: string = (await nelto.startRezaSoft({ nsrsbh, code: '1' })).text;
  const report: Diagnosis = await nelto.diagnose({ nsrsbh });
  try {
    await nelto.updatePersonInfos({ nsrsbh, employeeList: rows, skipVerify: true });
  } catch (error) {
    if (error instanceof NeltoError) {
      const kind: ErrorKind = error.kind;
      return `${ERROR_KINDS[kind]} ${error.sentence} ${error.code} ${error.text} ${error.action}`;
    }
    throw error;
  }
  return `${added.length} ${exists} ${version} ${reports.companyId} ${text} ${report.kind ?? 'ok'}`;
}

export async function wrongUses(): Promise<void> {
  const nelto = createClient();
  // @ts-expect-error the salary sync needs its employees
  await nelto.syncSalaryData({ nsrsbh: 'A1' });
  // @ts-expect-error an employee has a name
  await nelto.updatePersonInfos({ employeeList: [{ identificationType: '201', identificationNo: '1' }] });
  // @ts-expect-error localReza is a Boolean
  await nelto.getCompanyInfos({ localReza: 'yes' });
  // @ts-expect-error funcId is a number
  await nelto.callREZAFunc({ funcId: '13' });
  // @ts-expect-error existCompany answers with a Boolean
  const count: number = (await nelto.existCompany({})).exist;
  // @ts-expect-error no such action
  await nelto.getSalary({});
  // @ts-expect-error the time-out is a number of milliseconds
  await nelto.loginREZA({}, { timeoutMs: '1000' });
  // @ts-expect-error no such kind
  const kind: ErrorKind = 'notInstalled';
  void count;
  void kind;
}
