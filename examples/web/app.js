// The example page: plain JavaScript against the local service. Every action is a POST of a JSON
// object to /nelto/rezaManager/<action> on the page's own origin; every reply is the envelope
// {"code", "message", "data"}, where "00000000" means success.
'use strict';

const SERVICE = '/nelto/rezaManager/';
const SUCCESS = '00000000';

const state = { company: null, employees: [] };

const $ = (id) => document.getElementById(id);

function cell(text, className) {
  const td = document.createElement('td');
  td.textContent = text;
  if (className) td.className = className;
  return td;
}

// One line in the reply table, with code and message exactly as the service gave them.
function showReply(action, status, envelope, rawText) {
  const tr = document.createElement('tr');
  tr.className = 'reply';
  tr.dataset.action = action;
  tr.appendChild(cell(action, 'action'));
  tr.appendChild(cell(String(status), 'status'));
  if (envelope) {
    tr.dataset.code = envelope.code;
    tr.appendChild(cell(envelope.code, 'code'));
    tr.appendChild(cell(envelope.message, 'message'));
    const data = envelope.data === undefined ? '' : JSON.stringify(envelope.data);
    const td = cell(data.length > 160 ? data.slice(0, 160) + '…' : data, 'data');
    td.title = data;
    tr.appendChild(td);
    if (envelope.code !== SUCCESS) tr.classList.add('failure');
  } else {
    tr.classList.add('failure');
    tr.appendChild(cell('', 'code'));
    tr.appendChild(cell('', 'message'));
    tr.appendChild(cell(rawText, 'data'));
  }
  $('reply-rows').appendChild(tr);
}

// POSTs the request object; gives the envelope, or null when the reply was no envelope.
async function call(action, request) {
  let response;
  try {
    response = await fetch(SERVICE + action, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json; charset=utf-8' },
      body: JSON.stringify(request),
    });
  } catch (error) {
    showReply(action, '—', null, String(error));
    return null;
  }
  const text = await response.text();
  let envelope = null;
  try {
    envelope = JSON.parse(text);
  } catch (error) {
    envelope = null;
  }
  const valid = envelope !== null && typeof envelope === 'object' && 'code' in envelope;
  showReply(action, response.status, valid ? envelope : null, text);
  return valid ? envelope : null;
}

// Runs a step with every button disabled, then enables those that make sense again.
async function busy(step) {
  document.querySelectorAll('button').forEach((b) => { b.disabled = true; });
  try {
    await step();
  } finally {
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
  const envelope = await call('callREZAFunc', { funcId: 13 });
  const rows = $('company-rows');
  rows.replaceChildren();
  if (!envelope || envelope.code !== SUCCESS) return;
  const list = (envelope.data && envelope.data.companyList) || [];
  for (const company of list) {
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

const STATUS_TEXT = { '1': '正常', '2': '非正常' };

function statusText(value) {
  if (value === undefined || value === null || value === '') return '';
  const text = String(value);
  return STATUS_TEXT[text] ? text + ' ' + STATUS_TEXT[text] : text;
}

async function loadEmployees() {
  const company = state.company;
  state.employees = [];
  $('employee-rows').replaceChildren();
  const login = await call('loginREZA', { nsrsbh: company.nsrsbh });
  if (!login || login.code !== SUCCESS) return;
  const envelope = await call('getPersonInfos', { nsrsbh: company.nsrsbh });
  if (!envelope || envelope.code !== SUCCESS) return;
  const list = (envelope.data && envelope.data.employeeList) || [];
  for (const employee of list) {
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
  const request = {
    nsrsbh: state.company.nsrsbh,
    sdyf: $('sdyf').value.trim(),
    employeeList: state.employees.map(({ employee, amount }) => ({
      identificationType: employee.identificationType,
      identificationNo: employee.identificationNo,
      name: employee.name,
      sre: amount.value.trim(),
    })),
  };
  const envelope = await call('syncSalaryData', request);
  $('sync-data').textContent = envelope ? JSON.stringify(envelope.data, null, 2) : '';
}

$('sdyf').value = previousMonth();
$('load-companies').addEventListener('click', () => busy(loadCompanies));
$('load-employees').addEventListener('click', () => busy(loadEmployees));
$('sync-salary').addEventListener('click', () => busy(syncSalary));
