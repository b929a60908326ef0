// Admin → Invoice branding: the shop identity printed on every estimate and invoice (name,
// contact lines, accent colour, footer, logo), with a live preview of the customer document
// as it will look. The preview stores nothing; Save sends the fields with the settings.
import { apiPost } from '../api.js';
import { h, clear, field, text, withBusy } from '../dom.js';
import { shop, on } from '../store.js';
import { showError, showInfo } from '../ui.js';

const TEXT_KEYS = ['shop_name', 'shop_phone', 'shop_email', 'shop_website'];
const LOGO_TYPES = ['image/png', 'image/jpeg', 'image/webp', 'image/gif'];
const LOGO_MAX_BYTES = 700000;

export function brandingSection() {
  const inputs = {
    shop_name: h('input', { type: 'text', autocomplete: 'organization', 'data-brand': 'shop_name' }),
    shop_phone: h('input', { type: 'tel', autocomplete: 'tel', 'data-brand': 'shop_phone' }),
    shop_email: h('input', { type: 'email', autocomplete: 'email', 'data-brand': 'shop_email' }),
    shop_website: h('input', { type: 'text', inputmode: 'url', 'data-brand': 'shop_website' }),
    shop_address: h('textarea', { rows: 2, 'data-brand': 'shop_address' }),
    invoice_footer: h('textarea', { rows: 2, 'data-brand': 'invoice_footer' }),
  };
  const accent = h('input', { type: 'text', maxlength: 7, class: 'branding-hex', 'aria-label': 'Accent colour code', 'data-brand': 'invoice_accent' });
  const picker = h('input', { type: 'color', 'aria-label': 'Accent colour' });
  const logoFile = h('input', { type: 'file', accept: LOGO_TYPES.join(','), 'data-testid': 'brand-logo-file' });
  const logoImg = h('img', { alt: 'Current shop logo', hidden: true });
  const logoClear = h('button', { type: 'button', class: 'btn btn-small', text: 'Remove logo' });
  const logoNote = h('span', { class: 'muted small' });
  const preview = h('iframe', { class: 'branding-preview', sandbox: '', title: 'Preview of the customer document', 'data-testid': 'brand-preview' });
  const saveBtn = h('button', { type: 'button', class: 'btn btn-primary btn-big', text: 'Save branding' });
  const msg = h('div', { 'aria-live': 'polite' });
  let pendingLogo = ''; // a data URL chosen but not yet saved
  let clearLogo = false;
  let filled = false;
  let timer = null;
  let seq = 0;

  function fill() {
    const s = shop.state.settings || {};
    for (const [k, el] of Object.entries(inputs)) el.value = text(s[k]);
    accent.value = text(s.invoice_accent) || '#c2410c';
    if (/^#[0-9a-fA-F]{6}$/.test(accent.value)) picker.value = accent.value.toLowerCase();
    filled = !!shop.state.settings;
  }

  // The logo as documents show it: the one chosen but not saved, none after Remove, else the
  // stored one as the last preview reported it (the branding's own data URL, so nothing is
  // fetched when the shop has no logo).
  function showStoredLogo(branding) {
    const noLogo = 'No shop logo: documents show the Vellumark mark and colours.';
    if (pendingLogo) {
      logoImg.src = pendingLogo;
      logoImg.hidden = false;
      logoNote.textContent = 'New logo (not saved yet).';
    } else if (clearLogo || (branding && !branding.has_logo)) {
      logoImg.hidden = true;
      logoImg.removeAttribute('src');
      logoNote.textContent = clearLogo ? 'The logo is removed when you save.' : noLogo;
    } else if (branding && branding.has_logo && /^data:image\//.test(text(branding.logo_data_url))) {
      logoImg.src = branding.logo_data_url;
      logoImg.hidden = false;
      logoNote.textContent = '';
    }
  }

  function fields() {
    const b = {};
    for (const [k, el] of Object.entries(inputs)) b[k] = TEXT_KEYS.includes(k) ? el.value.trim() : el.value;
    b.invoice_accent = accent.value.trim();
    if (clearLogo) b.invoice_logo_clear = true;
    if (pendingLogo) b.invoice_logo = pendingLogo;
    return b;
  }

  async function refreshPreview() {
    const mine = ++seq;
    try {
      const r = await apiPost('/api/invoices/branding/preview', { branding: fields() }, { quiet: true });
      if (mine !== seq) return;
      // The document is a page of its own in a frame that may run nothing.
      preview.srcdoc = r.html;
      preview.dataset.shopName = text(r.branding && r.branding.shop_name);
      preview.dataset.accent = text(r.branding && r.branding.invoice_accent);
      showStoredLogo(r.branding);
      clear(msg);
    } catch (e) {
      if (mine === seq) showError(msg, e, 'Preview');
    }
  }

  function schedule() {
    clearTimeout(timer);
    timer = setTimeout(refreshPreview, 300);
  }

  for (const el of Object.values(inputs)) el.addEventListener('input', schedule);
  accent.addEventListener('input', () => {
    if (/^#[0-9a-fA-F]{6}$/.test(accent.value.trim())) picker.value = accent.value.trim().toLowerCase();
    schedule();
  });
  picker.addEventListener('input', () => { accent.value = picker.value; schedule(); });
  logoFile.addEventListener('change', () => {
    clear(msg);
    const file = logoFile.files && logoFile.files[0];
    if (!file) return;
    if (!LOGO_TYPES.includes(file.type)) {
      showError(msg, new Error('Use a PNG, JPEG, WebP, or GIF logo.'), 'Logo');
      logoFile.value = '';
      return;
    }
    if (file.size > LOGO_MAX_BYTES) {
      showError(msg, new Error('Logo is too large (keep under ~700 KB).'), 'Logo');
      logoFile.value = '';
      return;
    }
    const reader = new FileReader();
    reader.onload = () => {
      pendingLogo = String(reader.result || '');
      clearLogo = false;
      showStoredLogo(null);
      refreshPreview();
    };
    reader.onerror = () => showError(msg, new Error('Could not read logo image.'), 'Logo');
    reader.readAsDataURL(file);
  });
  logoClear.addEventListener('click', () => {
    pendingLogo = '';
    clearLogo = true;
    logoFile.value = '';
    showStoredLogo(null);
    refreshPreview();
  });

  saveBtn.addEventListener('click', () => withBusy(saveBtn, 'Saving…', async () => {
    clear(msg);
    try {
      const r = await apiPost('/api/settings', fields(), { label: 'Saving the branding' });
      if (r.settings) shop.state.settings = r.settings;
      pendingLogo = '';
      clearLogo = false;
      logoFile.value = '';
      fill();
      refreshPreview();
      showInfo(msg, 'Saved. Every document from now on carries this branding.');
    } catch (e) {
      showError(msg, e, 'Could not save the branding');
    }
  }));

  on('estimate', () => { if (!filled && shop.state.settings) fill(); });
  const form = h('div', { class: 'branding-form' },
    field('Shop name', inputs.shop_name),
    field('Phone', inputs.shop_phone),
    field('E-mail', inputs.shop_email),
    field('Web site', inputs.shop_website),
    field('Address', inputs.shop_address),
    h('div', { class: 'field' }, h('label', { for: accent.id || (accent.id = 'brand-accent'), text: 'Accent colour' }),
      h('div', { class: 'branding-colour' }, picker, accent),
      h('span', { class: 'hint', text: 'Used with a shop logo; without one, documents keep the Vellumark colours.' })),
    field('Footer text', inputs.invoice_footer),
    h('div', { class: 'field' }, h('label', { for: logoFile.id || (logoFile.id = 'brand-logo'), text: 'Logo (PNG, JPEG, WebP or GIF, under 700 KB)' }),
      h('div', { class: 'branding-logo' }, logoImg, logoFile, logoClear), logoNote),
    h('div', { class: 'actions' }, saveBtn),
    msg);
  const root = h('div', { class: 'card', id: 'admin-branding', 'data-testid': 'admin-branding' },
    h('h2', { text: 'Admin → Invoice branding' }),
    h('div', { class: 'branding-grid' }, form, preview));
  return {
    root,
    onShow: () => {
      if (!filled) fill();
      refreshPreview();
    },
  };
}
