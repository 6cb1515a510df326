// The example page: plain JavaScript on the Nelto client (sdk/js). Each action is one function of
// the client; it resolves to the reply's data, or rejects with a NeltoError whose sentence the
// page shows its user. The page is served by the local host itself, so the host is its origin.
import { createClient, NeltoError } from '@tarvesk/nelto-client';

const SUCCESS = '00000000';
const nelto = createClient({ baseUrl: location.origin });

const state = { company: null, employees: [] };

const $ = (id) => document.getElementById(id);

function cell(text, className) {
  const td = document.createElement('td');
  td.textContent = text;
  if (className) td.className = className;
  return td;
}

function shortened(value) {
  const data = value === undefined || value === null ? '' : JSON.stringify(value);
  return data.length > 160 ? data.slice(0, 160) + '…' : data;
}

// One line in the reply table: the outcome ("成功" or the failure's kind), the code and what the
// reply said.
function showReply(action, data, error) {
  const tr = document.createElement('tr');
  tr.className = 'reply';
  tr.dataset.action = action;
  tr.appendChild(cell(action, 'action'));
  tr.appendChild(cell(error ? error.kind : '成功', 'outcome'));
  tr.appendChild(cell(error ? error.code : SUCCESS, 'code'));
  tr.appendChild(cell(error ? error.text : '', 'text'));
  const td = cell(shortened(error ? error.data : data), 'data');
  td.title = JSON.stringify(error ? error.data : data) ?? '';
  tr.appendChild(td);
  if (error) tr.classList.add('failure');
  $('reply-rows').appendChild(tr);
}

function showNotice(text) {
  $('notice').textContent = text;
  $('notice').hidden = !text;
}

// Calls the action; gives its data, or null after showing why it failed.
async function call(action, request) {
  try {
    const data = await nelto[action](request);
    showReply(action, data, null);
    showNotice('');
    return data;
  } catch (error) {
    if (!(error instanceof NeltoError)) throw error;
    showReply(action, null, error);
    showNotice(error.sentence + (error.text ? `（${error.text}）` : ''));
    return null;
  }
}

// Runs a step with every button disabled, then enables those that make sense again.
async function busy(step) {
  document.querySelectorAll('button').forEach((b) => { b.disabled = true; });
  try {
    await step();
  } finally {
    $('diagnose').disabled = false;
    $('load-companies').disabled = false;
    document.querySelectorAll('.pick').forEach((b) => { b.disabled = false; });
    $('load-employees').disabled = !state.company;
    $('sync-salary').disabled = state.employees.length === 0;
  }
}

function previousMonth() {
  const now = new Date();
  const date = new Date(now.getFullYear(), now.getMonth() - 1, 1);
  return String(date.getFullYear()) + String(date.getMonth() + 1).padStart(2, '0');
}

// ---- 0. what stands in the way, if anything

async function diagnose() {
  const report = await nelto.diagnose();
  const result = $('diagnosis-result');
  result.dataset.kind = report.kind ?? 'ok';
  result.textContent = report.kind
    ? report.sentence
    : `本机服务、插件和个税扣缴客户端（${report.rezaVersion}）均可用。`;
}

// ---- 1. companies: getAllCompanyInfos is service 13, reached through callREZAFunc

function pickCompany(company) {
  state.company = company;
  state.employees = [];
  $('employee-rows').replaceChildren();
  $('sync-data').textContent = '';
  $('current-company').textContent = company.kjywrmc + '（' + company.nsrsbh + '）';
  document.querySelectorAll('#company-rows tr').forEach((tr) => {
    tr.classList.toggle('chosen', tr.dataset.nsrsbh === company.nsrsbh);
  });
  $('load-employees').disabled = false;
  $('sync-salary').disabled = true;
}

async function loadCompanies() {
  const data = await call('callREZAFunc', { funcId: 13 });
  const rows = $('company-rows');
  rows.replaceChildren();
  for (const company of data?.companyList ?? []) {
    const tr = document.createElement('tr');
    tr.className = 'company';
    tr.dataset.nsrsbh = company.nsrsbh;
    tr.appendChild(cell(company.kjywrmc, 'kjywrmc'));
    tr.appendChild(cell(company.nsrsbh, 'nsrsbh'));
    const td = document.createElement('td');
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'pick';
    button.textContent = '选择';
    button.addEventListener('click', () => pickCompany(company));
    td.appendChild(button);
    tr.appendChild(td);
    rows.appendChild(tr);
  }
}

// ---- 2. employees: log the company in, then read its people

const STATUS_TEXT = { 1: '正常', 2: '非正常' };

function statusText(value) {
  if (value === undefined || value === null || value === '') return '';
  const text = String(value);
  return STATUS_TEXT[text] ? text + ' ' + STATUS_TEXT[text] : text;
}

async function loadEmployees() {
  const company = state.company;
  state.employees = [];
  $('employee-rows').replaceChildren();
  if (!(await call('loginREZA', { nsrsbh: company.nsrsbh }))) return;
  const data = await call('getPersonInfos', { nsrsbh: company.nsrsbh });
  for (const employee of data?.employeeList ?? []) {
    const tr = document.createElement('tr');
    tr.className = 'employee';
    tr.appendChild(cell(employee.name, 'name'));
    tr.appendChild(cell(employee.identificationType, 'identificationType'));
    tr.appendChild(cell(employee.identificationNo, 'identificationNo'));
    tr.appendChild(cell(statusText(employee.employStatus), 'employStatus'));
    const td = document.createElement('td');
    const amount = document.createElement('input');
    amount.className = 'sre';
    amount.size = 10;
    amount.value = '10000.00';
    td.appendChild(amount);
    tr.appendChild(td);
    $('employee-rows').appendChild(tr);
    state.employees.push({ employee, amount });
  }
}

// ---- 3. salary: one row per listed employee with its income "sre"

async function syncSalary() {
  const data = await call('syncSalaryData', {
    nsrsbh: state.company.nsrsbh,
    sdyf: $('sdyf').value.trim(),
    employeeList: state.employees.map(({ employee, amount }) => ({
      identificationType: employee.identificationType,
      identificationNo: employee.identificationNo,
      name: employee.name,
      sre: amount.value.trim(),
    })),
  });
  $('sync-data').textContent = data ? JSON.stringify(data, null, 2) : '';
}

$('sdyf').value = previousMonth();
$('diagnose').addEventListener('click', () => busy(diagnose));
$('load-companies').addEventListener('click', () => busy(loadCompanies));
$('load-employees').addEventListener('click', () => busy(loadEmployees));
$('sync-salary').addEventListener('click', () => busy(syncSalary));
