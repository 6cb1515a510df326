// npm pack of sdk/js: the package holds the module, its declarations and its README, needs
// nothing at run time, carries the tree's version, and imports by its name once installed.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const sdk = path.join(root, 'sdk', 'js');
const manifest = JSON.parse(fs.readFileSync(path.join(sdk, 'package.json'), 'utf8'));

test('the package carries the tree\'s version and depends on nothing', () => {
  assert.equal(manifest.version, fs.readFileSync(path.join(root, 'VERSION'), 'utf8').trim());
  for (const key of ['dependencies', 'peerDependencies', 'optionalDependencies', 'bundleDependencies', 'scripts']) {
    assert.equal(manifest[key], undefined, key);
  }
  assert.equal(manifest.type, 'module');
});

test('npm pack makes a package that installs and imports by its name', (t) => {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'nelto-sdk-pack-'));
  t.after(() => fs.rmSync(scratch, { recursive: true, force: true }));
  const [packed] = JSON.parse(execFileSync('npm', ['pack', '--json', '--pack-destination', scratch, '--loglevel=error'],
    { cwd: sdk, encoding: 'utf8' }));
  assert.deepEqual(packed.files.map((file) => file.path).sort(), ['README.md', 'index.d.ts', 'index.js', 'package.json']);
  assert.equal(packed.name, manifest.name);

  const installed = path.join(scratch, 'node_modules', ...manifest.name.split('/'));
  fs.mkdirSync(installed, { recursive: true });
  execFileSync('tar', ['-xzf', path.join(scratch, packed.filename), '-C', installed, '--strip-components=1']);
  const script = `import { createClient, ACTIONS, ERROR_KINDS } from '${manifest.name}';
    const client = createClient({ fetch: async () => new Response('{"code":"00000000","message":"处理成功","data":{"exist":true}}') });
    const data = await client.existCompany({});
    console.log(JSON.stringify({ actions: ACTIONS.length, kinds: Object.keys(ERROR_KINDS).length, data }));`;
  const output = execFileSync(process.execPath, ['--input-type=module', '-e', script], { cwd: scratch, encoding: 'utf8' });
  assert.deepEqual(JSON.parse(output), { actions: 12, kinds: 10, data: { exist: true } });
});
