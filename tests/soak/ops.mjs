// The state-changing requests of the soak runs, and the ledger of what the program acknowledged.
//
// A client runs its requests one after another, so for the values it overwrites (a record's
// notes, the settings' sender name) the stored value after a kill is either the last one it was
// told was saved or the one still in flight. Records it creates must all be there once
// acknowledged; one in flight may or may not be.
import fs from 'node:fs';
import path from 'node:path';
import { call } from './lib.mjs';

export const SAMPLE_KIT = 'sample-sedan-2020';
const PIECES = ['LEFT FRONT ROLLUP', 'RIGHT FRONT ROLLUP', 'LEFT REAR DOOR', 'RIGHT REAR DOOR', 'BACK GLASS', 'SUNROOF'];

export class Ledger {
  constructor() {
    this.created = []; // { kind, id, client }
    this.values = new Map(); // key -> { acked, inflight: Set }
    this.counts = new Map(); // client -> acknowledged changes
    this.errors = [];
  }

  sending(key, value) {
    if (!this.values.has(key)) this.values.set(key, { acked: undefined, inflight: new Set() });
    this.values.get(key).inflight.add(value);
  }

  ackValue(key, value, client) {
    const v = this.values.get(key);
    v.inflight.delete(value);
    v.acked = value;
    this.bump(client);
  }

  ackCreated(kind, id, client) {
    this.created.push({ kind, id, client });
    this.bump(client);
  }

  bump(client) {
    this.counts.set(client, (this.counts.get(client) || 0) + 1);
  }

  ids(kind) {
    return this.created.filter((c) => c.kind === kind).map((c) => c.id);
  }
}

// What the stores must show for everything the ledger holds; `stores` is checkStores' answer.
export function verifyLedger(ledger, stores) {
  const problems = [];
  const rollIds = new Set(stores.rolls.map((r) => r.id));
  const customers = stores.read('customers.json') || [];
  const customerIds = new Set((Array.isArray(customers) ? customers : customers.customers || []).map((c) => c.id));
  const packages = stores.read('packages.json') || [];
  const packageIds = new Set((Array.isArray(packages) ? packages : packages.packages || []).map((p) => p.id));
  const projects = stores.read('projects.json') || [];
  const projectList = Array.isArray(projects) ? projects : projects.projects || [];
  const techs = stores.read('techs.json') || [];
  const has = {
    roll: rollIds, customer: customerIds, package: packageIds, estimate: new Set(stores.records.keys()),
    project: new Set(projectList.map((x) => x.id)),
    tech: new Set((Array.isArray(techs) ? techs : techs.techs || []).map((t) => t.id)),
    kit: new Set(((stores.read('catalog.json') || {}).kits || [])
      .filter((k) => (k.pieces || []).every((p) => fs.existsSync(path.join(stores.dataDir, 'kits', k.id, p.file || ''))))
      .map((k) => k.id)),
    'pattern request': new Set((() => {
      const list = stores.read('pattern_requests.json') || [];
      return (Array.isArray(list) ? list : list.requests || []).map((r) => r.id);
    })()),
  };
  for (const c of ledger.created) {
    if (!has[c.kind].has(c.id)) problems.push(`acknowledged ${c.kind} ${c.id} (client ${c.client}) is missing`);
  }
  const settings = stores.read('settings.json') || {};
  for (const [key, v] of ledger.values) {
    let stored;
    if (key === 'settings:smtp_from_name') stored = settings.smtp_from_name;
    else if (key.startsWith('notes:')) stored = (stores.records.get(key.slice(6)) || {}).notes;
    else if (key.startsWith('stage:')) stored = ((projectList.find((x) => x.id === key.slice(6)) || {}).progress || {}).note;
    else if (key.startsWith('inspection:')) stored = ((projectList.find((x) => x.id === key.slice(11)) || {}).inspection || {}).damage_notes;
    else continue;
    if (v.acked === undefined && stored !== undefined && !v.inflight.has(stored)) continue;
    if (stored !== v.acked && !v.inflight.has(stored)) {
      problems.push(`${key}: stored ${JSON.stringify(stored)}, acknowledged ${JSON.stringify(v.acked)}`);
    }
  }
  return problems;
}

// One client's requests. `queue` is the cutter queue when the run has a scheduler ("" cuts
// without one and then records the cut by hand, as a shop does when the cutter was offline).
export function makeClient({ url, client, rnd, ledger, queue, settingsOwner }) {
  let n = 0;
  const mine = [];
  const myProjects = [];
  const STAGES = ['Vehicle Received', 'Inspection Complete', 'Approved', 'In Preparation', 'In Bay', 'Installation'];
  const token = () => `c${client}-${Date.now().toString(36)}-${(n += 1)}`;
  const fail = (what, r) => ledger.errors.push(`client ${client} ${what}: ${r.status} ${r.error || (r.text || '').slice(0, 200)}`);

  const ops = {
    async roll() {
      const r = await call(url, '/api/rolls', { brand: 'Soak', line: token(), width_in: 60, length_ft: 100, purchase_cost: 300 });
      if (r.status === 200 && r.json && r.json.ok) ledger.ackCreated('roll', r.json.roll.id, client);
      else if (r.status !== 0) fail('roll', r);
    },
    async cut() {
      const pieces = [rnd.pick(PIECES), rnd.pick(PIECES)].filter((p, i, a) => a.indexOf(p) === i);
      const k = await call(url, '/api/kit', { kit_id: SAMPLE_KIT, selected: pieces });
      if (k.status !== 200) { if (k.status !== 0) fail('kit', k); return; }
      const c = await call(url, '/api/cut', { customer: { first: token() } });
      if (c.status !== 200 || !c.json) { if (c.status !== 0) fail('cut', c); return; }
      let rec = c.json;
      if (!rec.recorded) {
        if (queue) { fail('cut to the queue', c); return; }
        const r = await call(url, '/api/cut/record', { cut_id: c.json.cut_id });
        // Another client's cut of the same job may have taken the film first.
        if (r.status === 409) return;
        if (r.status !== 200 || !r.json) { if (r.status !== 0) fail('record', r); return; }
        rec = r.json;
      }
      if (rec.estimate && rec.estimate.id) {
        ledger.ackCreated('estimate', rec.estimate.id, client);
        mine.push(rec.estimate.id);
      }
    },
    async note() {
      if (mine.length === 0) return ops.cut();
      const id = rnd.pick(mine);
      const value = token();
      ledger.sending(`notes:${id}`, value);
      const r = await call(url, '/api/estimate/save', { id, notes: value });
      if (r.status === 200 && r.json && r.json.ok !== false) ledger.ackValue(`notes:${id}`, value, client);
      else if (r.status !== 0) fail('note', r);
    },
    async settings() {
      if (!settingsOwner) return ops.customer();
      const value = token();
      ledger.sending('settings:smtp_from_name', value);
      const r = await call(url, '/api/settings', { smtp_from_name: value });
      if (r.status === 200 && r.json && r.json.ok) ledger.ackValue('settings:smtp_from_name', value, client);
      else if (r.status !== 0) fail('settings', r);
    },
    async customer() {
      const r = await call(url, '/api/crm/save', { first: token(), last: 'Soak', phone: '555-0100' });
      if (r.status === 200 && r.json && r.json.ok) ledger.ackCreated('customer', r.json.customer.id, client);
      else if (r.status !== 0) fail('customer', r);
    },
    async package() {
      const r = await call(url, '/api/projects/package-save', { package: { name: token(), category: 'Window Tint', prices: { carbon: 100 } } });
      if (r.status === 200 && r.json && r.json.ok) ledger.ackCreated('package', r.json.package.id, client);
      else if (r.status !== 0) fail('package', r);
    },
    async project() {
      const r = await call(url, '/api/projects/create', { customer: { first: token(), last: 'Soak' }, vehicle: { year: '2020', make: 'Sample', model: 'Sedan' } });
      if (r.status === 200 && r.json && r.json.ok) {
        ledger.ackCreated('project', r.json.project.id, client);
        myProjects.push(r.json.project.id);
      } else if (r.status !== 0) fail('project', r);
    },
    async stage() {
      if (myProjects.length === 0) return ops.project();
      const id = rnd.pick(myProjects);
      const value = token();
      ledger.sending(`stage:${id}`, value);
      const r = await call(url, '/api/projects/progress', { id, stage: rnd.pick(STAGES), note: value });
      if (r.status === 200 && r.json && r.json.ok) ledger.ackValue(`stage:${id}`, value, client);
      else if (r.status !== 0) fail('stage', r);
    },
    async tech() {
      const r = await call(url, '/api/techs/save', { name: token() });
      if (r.status === 200 && r.json && r.json.ok) ledger.ackCreated('tech', r.json.tech.id, client);
      else if (r.status !== 0) fail('technician', r);
    },
    async kitImport() {
      // A one-piece kit of the shop's own: the SVG staged, moved into the kit's folder and the
      // catalog written.
      const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="${rnd.int(5, 30)}in" height="8in" viewBox="0 0 10 8">` +
        '<path d="M0 0 L10 0 L10 8 L0 8 Z"/></svg>';
      const r = await call(url, '/api/kits/import', {
        year: '2021', make: 'Soak', model: token(),
        files: [{ name: 'HOOD.svg', data_base64: Buffer.from(svg).toString('base64') }],
      });
      if (r.status === 200 && r.json && r.json.ok) ledger.ackCreated('kit', r.json.kit.id, client);
      else if (r.status !== 0) fail('kit import', r);
    },
    async inspection() {
      if (myProjects.length === 0) return ops.project();
      const id = rnd.pick(myProjects);
      const value = token();
      ledger.sending(`inspection:${id}`, value);
      const r = await call(url, '/api/projects/inspection', { id, inspection: { status: 'Inspected', damage_notes: value } });
      if (r.status === 200 && r.json && r.json.ok) ledger.ackValue(`inspection:${id}`, value, client);
      else if (r.status !== 0) fail('inspection', r);
    },
    async patternRequest() {
      // No cloud is configured: the request is stored and waits in the local queue.
      const r = await call(url, '/api/pattern-request', { year: '2019', make: 'Soak', model: token(), notes: 'soak' });
      if (r.status === 200 && r.json && r.json.ok) ledger.ackCreated('pattern request', r.json.request.id, client);
      else if (r.status !== 0) fail('pattern request', r);
    },
    async read() {
      const route = rnd.pick(['/api/state', '/api/invoices', '/api/rolls', '/api/crm', '/api/pricing']);
      const r = await call(url, route);
      if (r.status !== 200 && r.status !== 0) fail(`read ${route}`, r);
    },
    async exportSheet() {
      const sheet = rnd.pick(['invoices', 'inventory', 'books']);
      const r = await call(url, `/api/export/${sheet}.xlsx`, undefined, { raw: true });
      if (r.status !== 200 && r.status !== 0) fail('export', r);
      else if (r.status === 200 && r.bytes.subarray(0, 2).toString() !== 'PK') ledger.errors.push(`client ${client} export: not a zip`);
    },
  };
  return ops;
}
