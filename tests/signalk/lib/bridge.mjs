// What the Signal K tests share: the bridge's address, waiting for it to serve live data,
// REST reads, and a WebSocket that collects the stream's messages.
import WebSocket from 'ws';

export const host = process.env.KV3_SIGNALK_HOST;
export const base = `http://${host}`;

export async function getJson(path, options = {}) {
  const response = await fetch(base + path, options);
  const text = await response.text();
  return { status: response.status, headers: response.headers, body: text ? JSON.parse(text) : null };
}

// Until the bridge answers with a live boat speed (bounded: the simulator and the link
// need a moment).
export async function waitForLiveData(limitMs = 20000) {
  const until = Date.now() + limitMs;
  let last;
  while (Date.now() < until) {
    try {
      const r = await getJson('/signalk/v1/api/vessels/self/navigation/speedThroughWater');
      if (r.status === 200) return r.body;
      last = r.status;
    } catch (error) {
      last = error.message;
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`no live data from the bridge at ${host}: ${last}`);
}

// Opens the stream and collects its messages; `until(messages)` says when to stop.
export function collect(query, until, { send = [], limitMs = 10000 } = {}) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(`ws://${host}/signalk/v1/stream${query}`);
    const messages = [];
    const timer = setTimeout(() => {
      ws.terminate();
      reject(new Error(`stream gave only ${messages.length} messages: ${JSON.stringify(messages).slice(0, 400)}`));
    }, limitMs);
    ws.on('open', () => { for (const m of send) ws.send(typeof m === 'string' ? m : JSON.stringify(m)); });
    ws.on('message', (data) => {
      messages.push(JSON.parse(data.toString()));
      if (until(messages, ws)) {
        clearTimeout(timer);
        ws.close();
        resolve(messages);
      }
    });
    ws.on('error', (error) => { clearTimeout(timer); reject(error); });
  });
}

// The leaves of a vessel object: [dotted path, {value, timestamp, $source, meta}].
export function leaves(node, prefix = '') {
  const out = [];
  for (const [key, child] of Object.entries(node)) {
    if (child === null || typeof child !== 'object') continue;
    const path = prefix ? `${prefix}.${key}` : key;
    if ('value' in child && 'timestamp' in child) out.push([path, child]);
    else out.push(...leaves(child, path));
  }
  return out;
}

// The sail texts: string leaves of the vendor branch, named as the store names them.
export const SAIL_TEXTS = ['expedition.Sail', 'expedition.SailMark', 'expedition.SailNext'];

export const KNOT = 1852 / 3600;
export const DEG = Math.PI / 180;
