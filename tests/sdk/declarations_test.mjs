// The declarations of the JavaScript client (sdk/js/index.d.ts) against docs/api.yaml: the same
// actions, the same body keys with the same types and the same required ones, the same codes, in
// both directions; and the declarations type-check a page's use of them and refuse wrong uses.
//
// The TypeScript compiler and the YAML reader come from the npm ci of tests/sdk, in the folder
// NELTO_SDK_TEST_MODULES names (the CTest test sets it).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import * as client from '../../sdk/js/index.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..', '..');
const declarationsFile = path.join(root, 'sdk', 'js', 'index.d.ts');
const modules = process.env.NELTO_SDK_TEST_MODULES;
if (!modules) throw new Error('NELTO_SDK_TEST_MODULES must name the folder of the npm ci of tests/sdk');
const requireModule = createRequire(path.join(path.resolve(modules), 'package.json'));
const ts = requireModule('typescript');
const YAML = requireModule('yaml');

// ---- docs/api.yaml

const doc = YAML.parse(fs.readFileSync(path.join(root, 'docs', 'api.yaml'), 'utf8'));

function resolve(node) {
  let at = node;
  for (let hops = 0; at && at.$ref; hops += 1) {
    assert.ok(hops < 20, 'a cycle of references');
    assert.match(at.$ref, /^#\//);
    at = at.$ref.slice(2).split('/').reduce((value, key) => value?.[key], doc);
    assert.ok(at, `unresolved reference ${node.$ref}`);
  }
  return at;
}

// The TypeScript text a schema stands for.
function typeText(schema) {
  if (schema.$ref) return schema.$ref.split('/').pop();
  switch (schema.type) {
    case 'string': return 'string';
    case 'integer': case 'number': return 'number';
    case 'boolean': return 'boolean';
    case 'array': return `${typeText(schema.items)}[]`;
    default: return `<${schema.type}>`;
  }
}

// Every property of a schema through its references and allOf: name -> { type, required }.
function schemaProperties(schemaOrRef, into = new Map()) {
  const schema = resolve(schemaOrRef);
  for (const part of schema.allOf ?? []) schemaProperties(part, into);
  const required = new Set(schema.required ?? []);
  for (const [name, property] of Object.entries(schema.properties ?? {})) {
    const known = into.get(name);
    if (known) assert.equal(known.type, typeText(property), `${name} has one type in docs/api.yaml`);
    into.set(name, { type: typeText(property), required: required.has(name) || Boolean(known?.required) });
  }
  for (const name of required) if (into.has(name)) into.get(name).required = true;
  return into;
}

const operations = new Map(); // action -> { bodyRequired, keys, codes }
for (const [route, item] of Object.entries(doc.paths)) {
  const action = route.split('/').pop();
  assert.equal(route, `/nelto/rezaManager/${action}`);
  const post = item.post;
  assert.equal(post.operationId, action);
  const body = resolve(post.requestBody);
  operations.set(action, {
    bodyRequired: Boolean(body.required),
    keys: schemaProperties(body.content['application/json'].schema),
    codes: Object.keys(post.responses['200'].content['application/json'].examples ?? {}),
  });
}
const documentedCodes = new Set([...operations.values()].flatMap((operation) => operation.codes));
for (const code of Object.keys(doc.components.examples)) documentedCodes.add(code);

// ---- sdk/js/index.d.ts

const source = ts.createSourceFile(declarationsFile, fs.readFileSync(declarationsFile, 'utf8'), ts.ScriptTarget.ES2022, true);
const interfaces = new Map();
const aliases = new Map();
for (const statement of source.statements) {
  if (ts.isInterfaceDeclaration(statement)) interfaces.set(statement.name.text, statement);
  if (ts.isTypeAliasDeclaration(statement)) aliases.set(statement.name.text, statement.type);
}

// The properties of an interface with those it extends: name -> { type, required }.
function declaredProperties(name, into = new Map()) {
  const declaration = interfaces.get(name);
  assert.ok(declaration, `index.d.ts declares ${name}`);
  for (const clause of declaration.heritageClauses ?? []) {
    for (const base of clause.types) declaredProperties(base.expression.getText(source), into);
  }
  for (const member of declaration.members) {
    if (!ts.isPropertySignature(member)) continue;
    into.set(member.name.getText(source), { type: member.type.getText(source), required: !member.questionToken });
  }
  return into;
}

// The string literals of a union type alias, through the aliases it names.
function literals(name) {
  const found = [];
  const visit = (node) => {
    if (ts.isUnionTypeNode(node)) node.types.forEach(visit);
    else if (ts.isLiteralTypeNode(node) && ts.isStringLiteral(node.literal)) found.push(node.literal.text);
    else if (ts.isTypeReferenceNode(node)) visit(aliases.get(node.typeName.getText(source)));
    else assert.fail(`${name}: not a union of texts: ${node.getText(source)}`);
  };
  visit(aliases.get(name));
  return found;
}

// The actions of NeltoClient: name -> { bodyType, bodyRequired } of the overload without a
// literal in its body type (callREZAFunc has typed overloads per service before it).
const clientMethods = new Map();
for (const member of interfaces.get('NeltoClient').members) {
  if (!ts.isMethodSignature(member)) continue;
  const [body] = member.parameters;
  if (!body || !ts.isTypeReferenceNode(body.type)) continue;
  clientMethods.set(member.name.getText(source), { bodyType: body.type.typeName.getText(source), bodyRequired: !body.questionToken });
}
const declaredActions = [...clientMethods.keys()].filter((name) => name !== 'call' && name !== 'diagnose');

function sameSets(declared, documented, what) {
  const missing = [...documented].filter((item) => !declared.includes(item));
  const extra = declared.filter((item) => !documented.has(item));
  assert.deepEqual({ missing, extra }, { missing: [], extra: [] }, `${what}: missing from the declarations / not in docs/api.yaml`);
}

test('the declarations have the actions of docs/api.yaml, and no other', () => {
  const documented = new Set(operations.keys());
  assert.equal(documented.size, 12);
  sameSets(declaredActions, documented, 'NeltoClient');
  sameSets(literals('ActionName'), documented, 'ActionName');
  sameSets([...client.ACTIONS], documented, 'ACTIONS of index.js');
});

test('each action\'s body has the keys of docs/api.yaml with their types, required where it requires them', () => {
  for (const [action, operation] of operations) {
    const method = clientMethods.get(action);
    assert.ok(method, action);
    assert.equal(method.bodyRequired, operation.bodyRequired, `${action}: whether the body may be left out`);
    const declared = declaredProperties(method.bodyType);
    sameSets([...declared.keys()], new Set(operation.keys.keys()), `${action} (${method.bodyType})`);
    for (const [key, documented] of operation.keys) {
      assert.deepEqual(declared.get(key), documented, `${action}.${key}`);
    }
  }
});

test('the objects inside the bodies have the keys of docs/api.yaml', () => {
  for (const name of ['RezaPath', 'Employee']) {
    const documented = schemaProperties(doc.components.schemas[name]);
    const declared = declaredProperties(name);
    sameSets([...declared.keys()], new Set(documented.keys()), name);
    for (const [key, property] of documented) assert.deepEqual(declared.get(key), property, `${name}.${key}`);
  }
});

test('the declarations list the codes of docs/api.yaml, and no other; each has its kind', () => {
  assert.ok(documentedCodes.size > 10);
  sameSets(literals('ReplyCode'), documentedCodes, 'ReplyCode');
  const kinds = new Set(literals('ErrorKind'));
  for (const code of documentedCodes) {
    if (code !== '00000000') assert.ok(kinds.has(client.kindOfCode(code)), code);
  }
});

test('the kinds and reasons declared are those of index.js', () => {
  assert.deepEqual(literals('ErrorKind').sort(), Object.keys(client.ERROR_KINDS).sort());
  assert.deepEqual(literals('BlockReason').sort(), Object.keys(client.BLOCK_REASONS).sort());
  const exported = Object.keys(client).sort();
  const declared = source.statements.flatMap((statement) => {
    const exportedDeclaration = statement.modifiers?.some((modifier) => modifier.kind === ts.SyntaxKind.ExportKeyword);
    if (!exportedDeclaration) return [];
    if (ts.isVariableStatement(statement)) return statement.declarationList.declarations.map((d) => d.name.getText(source));
    if (ts.isFunctionDeclaration(statement) || ts.isClassDeclaration(statement)) return [statement.name.text];
    return [];
  }).sort();
  assert.deepEqual(declared, exported, 'the values index.d.ts declares are the exports of index.js');
});

test('a page\'s use of the client type-checks, and wrong uses are refused', () => {
  const usage = path.join(here, 'usage.mts');
  const program = ts.createProgram([usage], {
    strict: true, noEmit: true, target: ts.ScriptTarget.ES2022, module: ts.ModuleKind.ESNext,
    moduleResolution: ts.ModuleResolutionKind.Bundler, lib: ['lib.es2022.d.ts', 'lib.dom.d.ts'], types: [],
    skipLibCheck: false, noUnusedLocals: false,
  });
  const diagnostics = ts.getPreEmitDiagnostics(program).map((diagnostic) => {
    const where = diagnostic.file ? `${path.basename(diagnostic.file.fileName)}:${diagnostic.file.getLineAndCharacterOfPosition(diagnostic.start).line + 1}` : '';
    return `${where} ${ts.flattenDiagnosticMessageText(diagnostic.messageText, '\n')}`;
  });
  assert.deepEqual(diagnostics, []);
  const expected = fs.readFileSync(usage, 'utf8').match(/@ts-expect-error/g) ?? [];
  assert.ok(expected.length >= 6, 'the wrong uses are there (each must be refused, or tsc reports an unused expectation)');
});
