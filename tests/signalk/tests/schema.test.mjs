// The bridge's Signal K answers against @signalk/signalk-schema: the mapping table's paths
// and units against the schema's key list, the discovery document, the full model, every
// REST leaf, a run of deltas (and the hello and meta) from the stream.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { base, collect, getJson, leaves, SAIL_TEXTS, waitForLiveData } from '../lib/bridge.mjs';

const require = createRequire(import.meta.url);
const schema = require('@signalk/signalk-schema');
const tv4 = require('tv4');
const schemaFile = (name) => require(`@signalk/signalk-schema/schemas/${name}`);

// The schema's own key list: "/vessels/*/navigation/speedThroughWater" -> its metadata.
const keys = schema.metadata;
const keyOf = (path) => `/vessels/*/${path.replace(/\./g, '/')}`;
const vendorBranch = 'expedition';
const units = new Set(Object.keys(schema.units.properties));

function assertValid(result, what) {
  const errors = (result.errors || (result.error ? [result.error] : []))
    .map((e) => `${e.message} at ${e.dataPath}`);
  assert.ok(result.valid, `${what}: ${errors.join('; ')}`);
}

before(async () => { await waitForLiveData(); });

test('every path of the mapping table is in the schema, with the units sent', () => {
  const table = JSON.parse(fs.readFileSync(process.env.KV3_MAPPING_TABLE, 'utf8'));
  assert.ok(table.length > 20);
  for (const row of table) {
    const meta = keys[keyOf(row.path)];
    assert.ok(meta, `${row.path} (channel ${row.channel}) is not a Signal K path`);
    const expected = row.member ? meta.properties?.[row.member]?.units : meta.units;
    if (row.member) assert.ok(meta.properties?.[row.member], `${row.path} has no ${row.member}`);
    assert.equal(row.units || undefined, expected, `units of ${row.path}${row.member ? '.' + row.member : ''}`);
  }
});

test('discovery document', async () => {
  const r = await getJson('/signalk');
  assert.equal(r.status, 200);
  assert.equal(r.headers.get('access-control-allow-origin'), '*');
  assertValid(tv4.validateResult(r.body, schemaFile('discovery.json'), true, true), 'discovery');
  assert.equal(r.body.endpoints.v1['signalk-http'], `${base}/signalk/v1/api/`);
});

test('the full model is valid Signal K (the vendor branch apart)', async () => {
  const r = await getJson('/signalk/v1/api/');
  assert.equal(r.status, 200);
  const full = r.body;
  const vessel = full.vessels[full.self.replace(/^vessels\./, '')];
  assert.ok(vessel, 'self names a vessel of the model');
  // The schema bans keys it does not know; the vendor branch is ours, checked below.
  const vendor = vessel[vendorBranch];
  assert.ok(vendor, 'the vendor branch is there');
  delete vessel[vendorBranch];
  assertValid(schema.validateFull(full), 'full model');
  const vendorLeaves = new Map(leaves(vendor, vendorBranch));
  for (const [path, leaf] of vendorLeaves) {
    assert.ok(leaf.meta.displayName, `${path} has a displayName`);
    assert.equal(leaf.$source, 'expedition', path);
    assert.ok(!Number.isNaN(Date.parse(leaf.timestamp)), path);
    if (SAIL_TEXTS.includes(path)) {
      // A text: its record's name, no units.
      assert.equal(typeof leaf.value, 'string', path);
      assert.equal(leaf.meta.displayName, path.slice(vendorBranch.length + 1), path);
      assert.equal(leaf.meta.units, undefined, path);
      assert.ok(leaf.meta.description, path);
      continue;
    }
    assert.equal(typeof leaf.value, 'number', path);
    if (leaf.meta.units) assert.ok(units.has(leaf.meta.units), `${path}: ${leaf.meta.units} is a Signal K unit`);
  }
  for (const path of SAIL_TEXTS) assert.ok(vendorLeaves.has(path), `${path} is there`);
  // Units Expedition's documentation gives: as the schema spells them for the standard paths.
  const positionUnits = keys[keyOf('navigation.position')].properties.latitude.units;
  assert.equal(vendorLeaves.get('expedition.dTargBsp').meta.units, 'm/s');
  for (const path of ['expedition.Portlat', 'expedition.Portlon', 'expedition.Stbdlat', 'expedition.Stbdlon']) {
    assert.equal(vendorLeaves.get(path).meta.units, positionUnits, path);
  }
  assert.equal(vendorLeaves.get('expedition.ROT').meta.units, undefined, 'rate of turn: no unit is documented');
});

test('every REST leaf answers its value with timestamp, $source and meta', async () => {
  const full = (await getJson('/signalk/v1/api/')).body;
  const vessel = full.vessels[full.self.replace(/^vessels\./, '')];
  const all = leaves(vessel);
  assert.ok(all.length > 25, `only ${all.length} leaves`);
  for (const [path] of all) {
    const r = await getJson(`/signalk/v1/api/vessels/self/${path.replace(/\./g, '/')}`);
    assert.equal(r.status, 200, path);
    assert.equal(r.headers.get('access-control-allow-origin'), '*', path);
    const leaf = r.body;
    assert.ok(!Number.isNaN(Date.parse(leaf.timestamp)) && leaf.timestamp.endsWith('Z'), path);
    assert.equal(leaf.$source, 'expedition', path);
    assert.ok(leaf.meta?.displayName, path);
    if (!path.startsWith(vendorBranch + '.')) {
      const meta = keys[keyOf(path)];
      assert.ok(meta, `${path} is a Signal K path`);
      assert.equal(leaf.meta.units, meta.units, `units of ${path}`);
      const delta = { context: full.self, updates: [{ $source: 'expedition', timestamp: leaf.timestamp, values: [{ path, value: leaf.value }] }] };
      assertValid(schema.validateDelta(delta), path);
    }
  }
  const one = (await getJson('/signalk/v1/api/vessels/self/navigation/speedThroughWater/value')).body;
  assert.equal(typeof one, 'number');
});

test('unknown paths are a JSON 404, with CORS', async () => {
  for (const path of ['/signalk/v1/api/vessels/self/nothing/here', '/signalk/v1/api/vessels/other',
                      '/signalk/v2/api/', '/signalk/v1/api/vessels/self/navigation/speedThroughWater/value/x']) {
    const r = await getJson(path);
    assert.equal(r.status, 404, path);
    assert.equal(typeof r.body.error, 'string', path);
    assert.equal(r.headers.get('access-control-allow-origin'), '*', path);
  }
  const watch = await fetch(`${base}/watch`);
  assert.equal(watch.headers.get('access-control-allow-origin'), null, 'the watch API stays as it was');
});

test('CORS preflight is answered', async () => {
  const r = await fetch(`${base}/signalk/v1/api/vessels/self`, {
    method: 'OPTIONS',
    headers: { Origin: 'http://chart-table:8080', 'Access-Control-Request-Method': 'GET',
               'Access-Control-Request-Headers': 'content-type' },
  });
  assert.equal(r.status, 204);
  assert.equal(r.headers.get('access-control-allow-origin'), '*');
  assert.match(r.headers.get('access-control-allow-methods'), /GET/);
  assert.equal(r.headers.get('access-control-allow-headers'), 'content-type');
});

test('hello, meta and a run of deltas from the simulator are valid', async () => {
  const messages = await collect('?subscribe=self&sendMeta=all', (m) => m.length >= 40);
  const [hello, ...rest] = messages;
  assertValid(tv4.validateResult(hello, schemaFile('hello.json'), true, true), 'hello');
  assert.match(hello.self, /^vessels\.urn:mrn:signalk:uuid:[0-9a-f-]{36}$/);
  let values = 0, metas = 0;
  for (const delta of rest) {
    assertValid(schema.validateDelta(delta), JSON.stringify(delta).slice(0, 200));
    assert.equal(delta.context, hello.self);
    for (const update of delta.updates) {
      values += (update.values || []).length;
      metas += (update.meta || []).length;
      for (const meta of update.meta || []) assert.ok(meta.value.displayName, meta.path);
    }
  }
  assert.ok(values > 50, `${values} values`);
  assert.ok(metas > 20, `${metas} meta entries`);
});
