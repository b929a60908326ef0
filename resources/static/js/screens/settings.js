// Admin screen: the shop settings (identity, mail, payments, updates, services), saved through
// POST /api/settings. Secrets are typed into password fields and never come back: the page
// only learns whether each one is set. Every field is checked as it is typed. Save sends each
// section that has changes as a request of its own, so a refusal in one section does not hold
// back the others, and then says what was saved and what was refused.
import { apiPost } from '../api.js';
import { h, clear, nextId, text, withBusy } from '../dom.js';
import { shop, merge } from '../store.js';
import { confirmDialog, showError, showInfo } from '../ui.js';
import { mailAdminActions } from '../mail.js';
import { createLaborSuggest } from '../labor_suggest.js';
import { checkCloudAddress, checkCloudKey, cloudAdminActions } from '../cloud_admin.js';

// ---- Checks: '' for a good value, else the problem in the technician's words ----------------

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

function checkEmail(v) {
  return v === '' || EMAIL.test(v) ? '' : 'Enter an e-mail address such as shop@example.com.';
}

function checkAddress(v) {
  if (v === '') return '';
  try {
    const u = new URL(v);
    if (u.protocol === 'https:' || u.protocol === 'http:') return '';
  } catch (e) {
    // not a whole address
  }
  return 'Enter a whole address that starts with https:// (leave it blank for the built-in one).';
}

// A web site may be typed without "https://".
function checkWebsite(v) {
  if (v === '') return '';
  if (/\s/.test(v)) return 'A web address has no spaces.';
  return v.includes('://') ? checkAddress(v) : '';
}

function checkPaymentLink(v) {
  if (v === '') return '';
  if (/\s/.test(v)) return 'A link has no spaces.';
  if (!/^https?:\/\//i.test(v) && v.includes('://')) return 'Payment link must be an https URL from your Stripe account.';
  return '';
}

function checkLabor(v) {
  const n = Number(v);
  return v !== '' && Number.isFinite(n) && n >= 0 ? '' : 'Enter the labor charge in dollars, such as 75.';
}

function checkPort(v) {
  if (v === '') return '';
  const n = Number(v);
  return Number.isInteger(n) && n >= 1 && n <= 65535 ? '' : 'A port is a whole number from 1 to 65535 (587 for most mail providers).';
}

function checkSecretKey(v) {
  if (v === '') return '';
  if (v.toLowerCase().includes('buy.stripe.com')) return 'That is a payment link, not a key: paste it under “Payment link”. The secret key starts with sk_.';
  return v.startsWith('sk_test_') || v.startsWith('sk_live_') ? '' : 'Shop Stripe secret key must start with sk_test_ or sk_live_ (copy it from your Stripe Dashboard → Developers → API keys).';
}

function checkPublishableKey(v) {
  return v === '' || v.startsWith('pk_test_') || v.startsWith('pk_live_') ? '' : 'Publishable key must start with pk_test_ or pk_live_.';
}

function isGmail(email, provider, host) {
  const at = email.lastIndexOf('@');
  const domain = at < 0 ? '' : email.slice(at + 1).toLowerCase();
  return domain === 'gmail.com' || domain === 'googlemail.com' || provider.toLowerCase() === 'gmail' || host.toLowerCase().includes('gmail');
}

function checkMailPassword(v, form) {
  if (v.trim() === '') return '';
  const n = [...v.replace(/ /g, '').trim()].length;
  if (isGmail(form.value('smtp_from_email'), form.value('smtp_provider'), form.value('smtp_host')) && n !== 16) {
    return `Gmail needs a 16-character App Password (not your normal Gmail password). Got ${n} characters — Google Account → Security → App passwords.`;
  }
  return '';
}

// ---- The sections ------------------------------------------------------------------------
// A field: key, label, type, and optionally check (with `server`: the back end applies the
// same rule and its answer is the one shown, so the field is sent anyway), hint, placeholder.
// A secret names its "set" flag in the view and how it is removed (`clear`: the body to send).

const ADDRESS_HINT = 'Blank: the built-in public address.';
const serviceField = (key, label, hint) => ({ key, label, type: 'url', check: checkAddress, hint: hint || ADDRESS_HINT, placeholder: 'https://…' });

const SECTIONS = [
  {
    id: 'identity',
    title: 'Shop identity',
    intro: 'Printed on estimates and invoices.',
    fields: [
      { key: 'shop_name', label: 'Business name', type: 'text' },
      { key: 'shop_phone', label: 'Phone', type: 'tel' },
      { key: 'shop_email', label: 'Business e-mail', type: 'email', check: checkEmail },
      { key: 'shop_website', label: 'Web site', type: 'text', check: checkWebsite, placeholder: 'www.example.com' },
      { key: 'shop_address', label: 'Address', type: 'textarea', wide: true },
      { key: 'shop_location', label: 'Town or area (for area labor prices)', type: 'text' },
      { key: 'labor_radius_miles', label: 'Area labor radius', type: 'select', options: [['150', '150 miles'], ['100', '100 miles']], number: true },
      { key: 'labor', label: 'Default labor charge ($)', type: 'number', check: checkLabor, number: true },
      { key: 'invoice_accent', label: 'Accent colour', type: 'color' },
      { key: 'invoice_footer', label: 'Document footer', type: 'textarea', wide: true },
    ],
  },
  {
    id: 'mail',
    title: 'Mail',
    intro: 'The shop’s own mailbox sends estimates and invoices. With a blank server, the server, port and security are guessed from the sender address.',
    fields: [
      { key: 'smtp_from_name', label: 'Sender name', type: 'text' },
      { key: 'smtp_from_email', label: 'Sender address', type: 'email', check: checkEmail, autocomplete: 'email' },
      { key: 'smtp_host', label: 'Mail server', type: 'text', placeholder: 'Blank: guessed from the address' },
      { key: 'smtp_port', label: 'Port', type: 'port', check: checkPort, placeholder: '587' },
      { key: 'smtp_security', label: 'Security', type: 'select', options: [['starttls', 'STARTTLS (port 587)'], ['ssl', 'SSL/TLS (port 465)'], ['none', 'None']] },
      { key: 'smtp_user', label: 'Login name', type: 'text', placeholder: 'Blank: the sender address', autocomplete: 'username' },
      { key: 'smtp_provider', label: 'Provider', type: 'text', placeholder: 'Blank: guessed' },
      { key: 'smtp_password', label: 'Password or app password', type: 'secret', flag: 'smtp_password_set', check: checkMailPassword, server: true, hint: 'Gmail, Yahoo and iCloud want an app password made in the account’s security page.' },
      { key: 'google_oauth_client_id', label: 'Google client id', type: 'secret', reveal: true, flag: 'google_oauth_client_id_set', clear: { google_oauth_client_id: '' } },
      { key: 'google_oauth_client_secret', label: 'Google client secret', type: 'secret', flag: 'google_oauth_client_secret_set' },
    ],
  },
  {
    id: 'payments',
    title: 'Payments',
    intro: 'How customers pay an invoice by card: the shop’s own Stripe payment link, or the shop’s Stripe keys for a checkout per invoice.',
    fields: [
      { key: 'payment_link', label: 'Payment link', type: 'text', check: checkPaymentLink, server: true, placeholder: 'https://buy.stripe.com/…', wide: true },
      { key: 'stripe_secret_key', label: 'Stripe secret key', type: 'secret', flag: 'stripe_secret_key_set', check: checkSecretKey, server: true, clear: { stripe_secret_key_clear: true } },
      { key: 'stripe_publishable_key', label: 'Stripe publishable key', type: 'text', check: checkPublishableKey, server: true, placeholder: 'pk_live_…' },
    ],
  },
  {
    id: 'updates',
    title: 'Updates',
    intro: 'Where pattern and program updates come from.',
    fields: [
      serviceField('update_url', 'Update feed', 'Blank: the maker’s feed.'),
      serviceField('pattern_feed_url', 'Pattern feed (latest.json)'),
      serviceField('app_update_feed_url', 'Program feed (version.json)'),
      { key: 'app_update_download_hosts', label: 'Other hosts for program downloads', type: 'text', placeholder: 'downloads.example.com', hint: 'Blank: only the feed’s own host. Separate several with commas.' },
    ],
  },
  {
    id: 'cloud',
    title: 'Cloud and portals',
    intro: 'The maker’s cloud project keeps pattern requests, the customer progress portals and the company jobs portal. Blank address and key: the built-in project. A cloud_settings.json beside the program, when there is one, wins over these two.',
    fields: [
      { key: 'project_portal_enabled', label: 'Customer progress portal on', type: 'checkbox' },
      { key: 'supabase_url', label: 'Cloud address', type: 'url', check: checkCloudAddress, server: true, placeholder: 'https://your-project.supabase.co', hint: 'Blank: the built-in cloud project.' },
      { key: 'supabase_anon_key', label: 'Publishable key', type: 'text', check: checkCloudKey, server: true, placeholder: 'sb_publishable_…', hint: 'The public key of the cloud project; never its secret key.' },
      { key: 'portal_organization_id', label: 'Company jobs portal organisation id', type: 'text', placeholder: '8c1f…-…', hint: 'Your organisation’s id (a UUID) in the company jobs portal.' },
      { key: 'portal_access_token', label: 'Company jobs portal access token', type: 'secret', flag: 'portal_access_token_set', clear: { portal_access_token_clear: true }, hint: 'A session token pasted from the company portal; kept with the other passwords.' },
    ],
  },
  {
    id: 'services',
    title: 'Services',
    intro: 'Outside services the program calls. Change an address only when the shop works through a proxy.',
    fields: [
      serviceField('vin_decoder_url', 'VIN decoder (up to /api/vehicles/)'),
      serviceField('card_api_url', 'Card payments API'),
      serviceField('google_oauth_authorize_url', 'Google sign-in page'),
      serviceField('google_oauth_token_url', 'Google token address'),
      serviceField('google_userinfo_url', 'Google account address'),
      serviceField('geocoder_url', 'Place search (labor lookups)'),
      serviceField('web_search_url', 'Web answers (labor lookups)'),
    ],
  },
];

// ---- Fields ------------------------------------------------------------------------------

function makeInput(def, id) {
  const base = { id, name: def.key, 'data-setting': def.key };
  switch (def.type) {
    case 'textarea':
      return h('textarea', { ...base, rows: 2 });
    case 'select':
      return h('select', base, def.options.map(([value, label]) => h('option', { value, text: label })));
    case 'checkbox':
      return h('input', { ...base, type: 'checkbox' });
    case 'color':
      return h('input', { ...base, type: 'color' });
    case 'number':
      return h('input', { ...base, type: 'number', step: '0.01', min: '0', inputmode: 'decimal' });
    case 'port':
      return h('input', { ...base, type: 'number', step: '1', min: '1', max: '65535', inputmode: 'numeric', placeholder: def.placeholder });
    case 'secret':
      // Never filled from the server: a secret is only ever typed in.
      return h('input', { ...base, type: def.reveal ? 'text' : 'password', autocomplete: 'new-password', spellcheck: 'false' });
    default:
      return h('input', { ...base, type: def.type === 'url' ? 'url' : def.type, autocomplete: def.autocomplete || 'off', placeholder: def.placeholder, spellcheck: 'false' });
  }
}

function makeField(def, form) {
  const id = nextId(`setting-${def.key}`);
  const input = makeInput(def, id);
  const problem = h('span', { class: 'field-problem', id: `${id}-problem`, 'aria-live': 'polite' });
  const badge = def.type === 'secret' ? h('span', { class: 'badge badge-muted secret-state', 'data-testid': `secret-${def.key}` }) : null;
  const clearBox = def.type === 'secret' && def.clear ? h('input', { type: 'checkbox', id: `${id}-clear` }) : null;
  let shown = null; // the saved value last put in the field; null until the first draw
  const f = {
    def,
    input,
    label: def.label,
    current() {
      if (def.type === 'checkbox') return input.checked;
      return def.type === 'secret' ? input.value : input.value.trim();
    },
    dirty() {
      if (def.type === 'secret') return input.value.trim() !== '' || !!(clearBox && clearBox.checked);
      return shown !== null && this.current() !== shown;
    },
    show(view) {
      const v = view ? view[def.key] : undefined;
      if (def.type === 'checkbox') {
        shown = v === true;
        input.checked = shown;
      } else if (def.type === 'secret') {
        const set = !!(view && view[def.flag]);
        badge.textContent = set ? 'set' : 'not set';
        badge.className = `badge ${set ? 'badge-ok' : 'badge-muted'} secret-state`;
        input.placeholder = set ? 'Saved. Type to replace it.' : 'Not set';
        input.value = '';
        if (clearBox) {
          clearBox.checked = false;
          clearBox.disabled = !set;
        }
      } else if (def.type === 'color') {
        const c = text(v).toLowerCase();
        shown = /^#[0-9a-f]{6}$/.test(c) ? c : '#c2410c';
        input.value = shown;
      } else if (def.type === 'select') {
        shown = text(v);
        if (![...input.options].some((o) => o.value === shown)) shown = input.options[0].value;
        input.value = shown;
      } else {
        shown = text(v);
        input.value = shown;
      }
      this.validate();
    },
    // The field's problem ('' when none), shown beside it.
    validate() {
      const msg = def.check ? def.check(this.current(), form) : '';
      problem.textContent = msg;
      if (msg) {
        input.setAttribute('aria-invalid', 'true');
        input.setAttribute('aria-describedby', problem.id);
      } else {
        input.removeAttribute('aria-invalid');
      }
      return msg;
    },
    payload(body) {
      if (def.type === 'secret') {
        if (clearBox && clearBox.checked) Object.assign(body, def.clear);
        else body[def.key] = input.value;
        return;
      }
      const v = this.current();
      if (def.key === 'smtp_port') body[def.key] = v === '' ? '' : Number(v);
      else body[def.key] = def.number ? Number(v) : v;
    },
  };
  input.addEventListener(def.type === 'checkbox' || def.type === 'select' ? 'change' : 'input', () => form.changed(f));
  if (clearBox) clearBox.addEventListener('change', () => form.changed(f));
  const label = h('label', { for: id }, def.label, badge ? ' ' : null, badge);
  let row;
  if (def.type === 'checkbox') {
    row = h('div', { class: 'field check' }, input, label);
  } else {
    row = h('div', { class: `field${def.wide ? ' field-wide' : ''}` }, label, input,
      def.hint ? h('span', { class: 'hint', text: def.hint }) : null,
      clearBox ? h('span', { class: 'field check' }, clearBox, h('label', { for: clearBox.id, text: 'Remove the saved one' })) : null,
      problem);
  }
  f.row = row;
  return f;
}

// ---- The screen part ---------------------------------------------------------------------

function mailStatus(view) {
  if (!view) return '';
  if (view.google_connected) return `Signed in with Google as ${text(view.google_email)}.`;
  if (view.smtp_configured) return `Ready to send as ${text(view.smtp_from_email)} through ${text(view.smtp_host)}, port ${text(view.smtp_port)}.`;
  return 'Not set up yet: enter the sender address and the password, then save.';
}

function storeNotice(kind) {
  if (kind === 'secret-service') {
    return h('div', { class: 'info-box', 'data-store': kind },
      h('strong', { text: 'Passwords and keys are kept in this computer’s keyring' }), ' (the desktop’s Secret Service), never in the settings file.');
  }
  if (kind === 'file') {
    return h('div', { class: 'warn-box', 'data-store': kind },
      h('strong', { text: 'No keyring answered on this computer.' }),
      ' Passwords and keys are kept in a private file in the shop’s data folder (.credentials.json), readable by this user account only.');
  }
  return h('p', { class: 'muted', text: 'The credential store is not known yet.' });
}

export function createSettingsSections() {
  const form = {
    fields: new Map(),
    value(key) {
      const f = this.fields.get(key);
      return f ? String(f.current()) : '';
    },
    changed(f) {
      f.validate();
      // The mail password's check reads the address, provider and server.
      if (['smtp_from_email', 'smtp_provider', 'smtp_host'].includes(f.def.key)) this.fields.get('smtp_password').validate();
      drawPending();
    },
  };
  const storeBox = h('div', { 'data-testid': 'credential-store' });
  const mailLine = h('p', { class: 'muted', 'data-testid': 'mail-status' });
  const disconnect = h('button', { type: 'button', class: 'btn btn-danger', text: 'Disconnect the mailbox' });
  const saveBtn = h('button', { type: 'button', class: 'btn btn-primary btn-big', 'data-testid': 'settings-save', text: 'Save settings' });
  const pending = h('span', { class: 'muted', 'data-testid': 'settings-pending' });
  const result = h('div', { 'aria-live': 'polite', 'data-testid': 'settings-result' });

  const sections = SECTIONS.map((sec) => {
    const fields = sec.fields.map((def) => makeField(def, form));
    for (const f of fields) form.fields.set(f.def.key, f);
    const msg = h('div', { 'aria-live': 'polite', 'data-testid': `settings-msg-${sec.id}` });
    const extra = sec.id === 'mail'
      ? [h('div', { class: 'actions' }, mailLine, disconnect),
        mailAdminActions({
          takeSettings: (v) => { shop.state.settings = v; draw(); },
          fromEmail: () => form.value('smtp_from_email'),
          fromName: () => form.value('smtp_from_name'),
        })]
      : null;
    // The connection test follows the fields it tries.
    const after = sec.id === 'cloud'
      ? cloudAdminActions({ address: () => form.value('supabase_url'), key: () => form.value('supabase_anon_key') })
      : null;
    const root = h('div', { class: 'card', id: `admin-settings-${sec.id}`, 'data-section': sec.id },
      h('h2', { text: `Admin → ${sec.title}` }),
      h('p', { class: 'muted', text: sec.intro }),
      sec.id === 'identity' ? storeBox : null,
      extra,
      h('div', { class: 'settings-grid' }, fields.map((f) => f.row)),
      after,
      msg);
    return { ...sec, fields, msg, root };
  });

  // Labor comparisons beside the labor field, for the area typed in the form.
  const laborField = form.fields.get('labor');
  if (laborField) {
    const panel = createLaborSuggest(laborField.input, () => ({
      shop_location: form.value('shop_location'), radius_miles: form.value('labor_radius_miles'),
    }));
    laborField.row.insertAdjacentElement('afterend', h('div', { class: 'field field-wide' }, panel.root));
  }

  function view() {
    return shop.state.settings && typeof shop.state.settings === 'object' ? shop.state.settings : null;
  }

  // Fills every field that the technician is not editing from the saved settings.
  function draw() {
    const v = view();
    clear(storeBox).append(storeNotice(v ? v.credential_store : ''));
    mailLine.textContent = mailStatus(v);
    for (const sec of sections) for (const f of sec.fields) if (!f.dirty()) f.show(v);
    drawPending();
  }

  function drawPending() {
    const n = sections.filter((s) => s.fields.some((f) => f.dirty())).length;
    pending.textContent = n ? `Unsaved changes in ${n} section${n === 1 ? '' : 's'}.` : 'No unsaved changes.';
  }

  function takeReply(r) {
    if (r && r.settings) shop.state.settings = r.settings;
    if (r && r.invoice_terms_templates) shop.state.invoice_terms_templates = r.invoice_terms_templates;
    if (r && r.cloud) shop.state.cloud = r.cloud;
    merge(r); // the job cost follows a new labor charge
  }

  async function saveSection(sec) {
    const changed = sec.fields.filter((f) => f.dirty());
    if (!changed.length) return null;
    const names = changed.map((f) => f.label);
    // Problems that only this page can see hold the section back; the others are the back
    // end's to judge, in its own words.
    const blocked = changed.filter((f) => f.validate() && !f.def.server);
    if (blocked.length) {
      const why = `Not saved. Fix: ${blocked.map((f) => f.label).join(', ')}.`;
      showError(sec.msg, why);
      return { sec, ok: false, why };
    }
    const body = {};
    for (const f of changed) f.payload(body);
    try {
      const r = await apiPost('/api/settings', body, { label: `Saving ${sec.title.toLowerCase()}` });
      takeReply(r);
      for (const f of changed) f.show(view());
      showInfo(sec.msg, `Saved: ${names.join(', ')}.`, r.hint ? h('div', { class: 'warn-line', text: r.hint }) : null);
      return { sec, ok: true, names, hint: r.hint };
    } catch (e) {
      showError(sec.msg, e, 'Refused');
      return { sec, ok: false, why: e.message };
    }
  }

  saveBtn.addEventListener('click', () => withBusy(saveBtn, 'Saving…', async () => {
    clear(result);
    for (const sec of sections) clear(sec.msg);
    const done = [];
    // One section after another: the mail section's password rule reads what was saved before.
    for (const sec of sections) {
      const r = await saveSection(sec);
      if (r) done.push(r);
    }
    draw();
    if (!done.length) {
      showInfo(result, 'Nothing to save: no field was changed.');
      return;
    }
    const saved = done.filter((d) => d.ok);
    const refused = done.filter((d) => !d.ok);
    const lines = [];
    if (saved.length) lines.push(h('div', { class: 'ok-line', 'data-testid': 'settings-saved' }, h('strong', { text: 'Saved: ' }), saved.map((d) => `${d.sec.title} (${d.names.join(', ')})`).join('; ')));
    for (const d of refused) lines.push(h('div', { class: 'bad-line', 'data-testid': 'settings-refused' }, h('strong', { text: `Refused: ${d.sec.title} — ` }), d.why));
    result.append(h('div', { class: refused.length ? 'warn-box' : 'info-box', role: 'status' }, lines));
  }));

  disconnect.addEventListener('click', async () => {
    const ok = await confirmDialog({ title: 'Disconnect the mailbox?', body: h('p', { text: 'Removes the sender address, the server, the password and any Google sign-in. The Google client id and secret stay.' }), confirmText: 'Disconnect', danger: true });
    if (!ok) return;
    await withBusy(disconnect, 'Disconnecting…', async () => {
      const sec = sections.find((s) => s.id === 'mail');
      clear(sec.msg);
      try {
        const r = await apiPost('/api/settings', { smtp_clear: true }, { label: 'Disconnecting the mailbox' });
        takeReply(r);
        for (const f of sec.fields) f.show(view());
        draw();
        showInfo(sec.msg, 'The mailbox is disconnected.');
      } catch (e) {
        showError(sec.msg, e, 'Could not disconnect');
      }
    });
  });

  const bar = h('div', { class: 'card save-bar' }, saveBtn, pending, result);
  const root = h('div', { class: 'stack', id: 'admin-settings' }, sections.map((s) => s.root), bar);
  return { root, onShow: () => draw() };
}
