// @signalk/client against the bridge, found through its /signalk document (not mDNS): the
// hello, deltas, a subscription to one path, REST reads; the values are the simulator's
// (data/race-sample.csv) after conversion to SI units. Then the stream's protocol as any
// Signal K app speaks it: subscribe and unsubscribe with wildcards, put, malformed messages,
// ping, sendCachedValues; the sail texts as string leaves.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import WebSocket from 'ws';
import { collect, DEG, getJson, host, KNOT, SAIL_TEXTS, waitForLiveData } from '../lib/bridge.mjs';

const require = createRequire(import.meta.url);
const { Client } = require('@signalk/client');

// What the simulator plays: two rows, again and again.
const played = {
  'navigation.speedThroughWater': [7.2 * KNOT, 7.4 * KNOT],
  'navigation.headingMagnetic': [144.8 * DEG, 145.6 * DEG],
  'navigation.headingTrue': [(144.8 + 19.5) * DEG, (145.6 + 19.5) * DEG],
  'environment.wind.angleApparent': [-104.8 * DEG, -103.9 * DEG],
  'environment.wind.speedTrue': [10.92 * KNOT, 11.3 * KNOT],
  'environment.depth.belowTransducer': [9.14, 9.15],
  'environment.outside.pressure': [101851, 101850],
  'environment.water.temperature': [18.74 + 273.15, 18.74 + 273.15],
  'navigation.magneticVariation': [19.5 * DEG, 19.5 * DEG],
  'navigation.racing.timeToStart': [0.00208333 * 86400, 0.00196759 * 86400],
  'navigation.racing.distanceStartline': [0.12 * 1852, 0.11 * 1852],
  'performance.targetSpeed': [7.5 * KNOT, 7.6 * KNOT],
  'environment.outside.relativeHumidity': [0.62, 0.62],
  'expedition.Burn': [0.00041667 * 86400, 0.00043 * 86400],
  'expedition.dTargBsp': [-0.3 * KNOT, -0.2 * KNOT],
  'expedition.Portlat': [-36.8105, -36.8105],
  'expedition.Sail': ['J2 "heavy"', 'J2 "heavy"'],
  'expedition.SailMark': ['A3', 'A3'],
  'expedition.SailNext': ['', 'Code 0'],  // cleared, then set
};

function assertPlayed(path, value) {
  const expected = played[path];
  const same = (v) => (typeof v === 'string' ? v === value : Math.abs(v - value) < 1e-6);
  assert.ok(expected.some(same), `${path}: ${JSON.stringify(value)} is not one of ${JSON.stringify(expected)}`);
}

let discovery;
before(async () => {
  await waitForLiveData();
  discovery = (await getJson('/signalk')).body;
});

// A client made from the discovery document's WebSocket address.
function clientFromDiscovery(options) {
  const ws = new URL(discovery.endpoints.v1['signalk-ws']);
  return new Client({
    hostname: ws.hostname, port: Number(ws.port), useTLS: false, version: 'v1',
    reconnect: false, autoConnect: false, notifications: false, ...options,
  });
}

function waitFor(emitter, event, check, limitMs = 10000) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no ${event} within ${limitMs} ms`)), limitMs);
    const listener = (data) => {
      if (!check || check(data)) {
        clearTimeout(timer);
        emitter.off(event, listener);
        resolve(data);
      }
    };
    emitter.on(event, listener);
  });
}

test('@signalk/client: hello and deltas with the played values', async () => {
  const client = clientFromDiscovery({ deltaStreamBehaviour: 'self' });
  const hello = waitFor(client, 'message', (m) => m && m.roles !== undefined);  // the hello
  const seen = new Map();
  const enough = waitFor(client, 'delta', (delta) => {
    for (const update of delta.updates || []) {
      for (const { path, value } of update.values || []) if (path in played) seen.set(path, value);
    }
    return seen.size === Object.keys(played).length;
  });
  await client.connect();
  try {
    assert.equal((await hello).name, 'Kestrova3 Bridge');
    await enough;
    for (const [path, value] of seen) assertPlayed(path, value);
    const api = await client.API();
    const stw = await api.get('/vessels/self/navigation/speedThroughWater');
    assertPlayed('navigation.speedThroughWater', stw.value);
    assert.equal(stw.meta.units, 'm/s');
    const position = await api.get('/vessels/self/navigation/position');
    assert.ok([-36.8112078, -36.8112264].includes(position.value.latitude));
    const self = await api.self();
    assert.ok(self.navigation && self.environment && self.expedition);
    assert.equal(self.expedition.TgtBsp.meta.displayName, 'TgtBsp');  // a User channel, named by Expedition
    const sail = await api.get('/vessels/self/expedition/Sail');
    assert.equal(sail.value, 'J2 "heavy"');
    assert.equal(sail.meta.displayName, 'Sail');
    assert.equal(sail.meta.units, undefined);
    assertPlayed('expedition.SailNext', (await api.get('/vessels/self/expedition/SailNext')).value);
  } finally {
    client.disconnect();
  }
});

test('@signalk/client: a subscription to one path brings only that path', async () => {
  const client = clientFromDiscovery({
    deltaStreamBehaviour: 'none',
    subscriptions: [{ context: 'vessels.self', subscribe: [{ path: 'environment.wind.speedTrue', policy: 'instant' }] }],
  });
  const paths = new Set();
  let count = 0;
  const done = waitFor(client, 'delta', (delta) => {
    for (const update of delta.updates || []) for (const v of update.values || []) paths.add(v.path);
    return ++count >= 5;
  });
  await client.connect();
  try {
    await done;
    assert.deepEqual([...paths], ['environment.wind.speedTrue']);
  } finally {
    client.disconnect();
  }
});

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function until(check, limitMs = 10000) {
  const end = Date.now() + limitMs;
  while (!check()) {
    if (Date.now() > end) throw new Error('waited too long');
    await sleep(20);
  }
}
const valuesOf = (messages) => messages.flatMap((m) => (m.updates || []).flatMap((u) => u.values || []));

test('subscribe with wildcards, then unsubscribe: the stream goes quiet', async () => {
  const ws = new WebSocket(`ws://${host}/signalk/v1/stream?subscribe=none`);
  const values = [];
  ws.on('message', (data) => values.push(...valuesOf([JSON.parse(data.toString())])));
  await new Promise((resolve, reject) => { ws.on('open', resolve); ws.on('error', reject); });
  ws.send(JSON.stringify({ context: 'vessels.self', subscribe: [{ path: 'navigation.*', policy: 'instant' }] }));
  await until(() => values.length >= 20);
  assert.ok(values.every((v) => v.path.startsWith('navigation.')));
  ws.send(JSON.stringify({ context: '*', unsubscribe: [{ path: '*' }] }));
  await sleep(300);  // what was on its way
  const before = values.length;
  await sleep(700);
  assert.equal(values.length, before, 'nothing after the unsubscribe');
  ws.close();
});

test('subscribed paths and periods', async () => {
  const messages = await collect('?subscribe=none', (m) => valuesOf(m).length >= 30, {
    send: [{ context: 'vessels.self', subscribe: [{ path: 'navigation.speed*', policy: 'instant' },
                                                   { path: 'environment.*.temperature', period: 100, policy: 'fixed' }] }],
  });
  const paths = new Set(valuesOf(messages).map((v) => v.path));
  assert.deepEqual([...paths].sort(), ['environment.outside.temperature', 'environment.water.temperature',
                                        'navigation.speedOverGround',
                                        'navigation.speedThroughWater']);
});

test('a wildcard subscription to the sail texts brings them, as strings, with their meta', async () => {
  const messages = await collect('?subscribe=none&sendMeta=all', (m) => valuesOf(m).length >= 12, {
    send: [{ context: 'vessels.self', subscribe: [{ path: 'expedition.Sail*', policy: 'instant' }] }],
  });
  const values = valuesOf(messages);
  assert.deepEqual([...new Set(values.map((v) => v.path))].sort(), SAIL_TEXTS);
  for (const { path, value } of values) {
    assert.equal(typeof value, 'string', path);
    assertPlayed(path, value);
  }
  assert.ok(values.some((v) => v.path === 'expedition.SailNext' && v.value === ''), 'a cleared sail is sent as ""');
  const meta = messages.flatMap((m) => (m.updates || []).flatMap((u) => u.meta || []));
  assert.deepEqual(meta.map((m) => m.path).sort(), SAIL_TEXTS, 'each sail text\'s meta once');
  for (const { path, value } of meta) {
    assert.equal(value.displayName, path.replace('expedition.', ''), path);
    assert.equal(value.units, undefined, path);
  }
});

test('put is refused with 405; malformed messages are ignored; ping is answered', async () => {
  let pong = false;
  const messages = await collect('?subscribe=none', (m, ws) => {
    if (m.length === 1) {
      ws.on('pong', () => { pong = true; });
      for (const junk of ['', 'not json', '{"subscribe":5}', '[1,2,3]', '{"context":"vessels.other","subscribe":[{"path":"*"}]}',
                          '\u0000\u0001', '{"unsubscribe":[{"path":7}]}']) ws.send(junk);
      ws.ping();
      ws.send(JSON.stringify({ context: 'vessels.self', requestId: 'put-1',
                               put: { path: 'steering.autopilot.target.headingMagnetic', value: 1.2 } }));
    }
    return m.some((x) => x.requestId === 'put-1') && pong;
  });
  const reply = messages.find((x) => x.requestId === 'put-1');
  assert.equal(reply.statusCode, 405);
  assert.equal(reply.state, 'COMPLETED');
  assert.equal(valuesOf(messages).length, 0, 'the junk subscribed to nothing');
});

test('a plain GET of the stream is told to use a WebSocket', async () => {
  const r = await getJson('/signalk/v1/stream');
  assert.equal(r.status, 400);
  assert.equal(r.headers.get('access-control-allow-origin'), '*');
});
