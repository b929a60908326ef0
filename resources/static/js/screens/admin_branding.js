// Admin → Invoice branding: the shop logo (PNG, JPEG, WebP or GIF) and a live preview of the
// customer document as it will look. The shop identity texts (name, phone, e-mail, web site,
// address, accent colour, footer) are typed in the settings' Shop identity section; the preview
// follows those fields as they are typed (any input carrying `data-setting` with one of the
// branding keys) and stores nothing. The logo is saved with the settings (POST /api/settings).
import { apiPost } from '../api.js';
import { h, clear, text, withBusy } from '../dom.js';
import { shop, merge } from '../store.js';
import { showError, showInfo } from '../ui.js';

const BRANDING_KEYS = ['shop_name', 'shop_phone', 'shop_email', 'shop_website', 'shop_address', 'invoice_accent', 'invoice_footer'];
const LOGO_TYPES = ['image/png', 'image/jpeg', 'image/webp', 'image/gif'];
const LOGO_MAX_BYTES = 700000;

export function brandingSection() {
  const logoFile = h('input', { type: 'file', accept: LOGO_TYPES.join(','), id: 'brand-logo', 'data-testid': 'brand-logo-file' });
  const logoImg = h('img', { alt: 'Shop logo', hidden: true, 'data-testid': 'brand-logo-img' });
  const logoNote = h('span', { class: 'muted small', 'data-testid': 'brand-logo-note' });
  const removeBtn = h('button', { type: 'button', class: 'btn', 'data-testid': 'brand-logo-remove', text: 'Remove logo' });
  const saveBtn = h('button', { type: 'button', class: 'btn btn-primary', 'data-testid': 'brand-logo-save', text: 'Save logo', disabled: true });
  const preview = h('iframe', { class: 'branding-preview', sandbox: '', title: 'Preview of the customer document', 'data-testid': 'brand-preview' });
  const msg = h('div', { 'aria-live': 'polite' });
  let pendingLogo = ''; // a data URL chosen and not yet saved
  let clearLogo = false; // Remove pressed and not yet saved
  let timer = null;
  let seq = 0;

  // The branding as typed: the identity section's fields where the page has them, else the saved
  // settings.
  function fields() {
    const saved = shop.state.settings || {};
    const b = {};
    for (const k of BRANDING_KEYS) {
      const input = document.querySelector(`[data-setting="${k}"]`);
      b[k] = input ? input.value : text(saved[k]);
    }
    if (clearLogo) b.invoice_logo_clear = true;
    if (pendingLogo) b.invoice_logo = pendingLogo;
    return b;
  }

  // The logo as documents will show it, from the preview's answer.
  function drawLogo(branding) {
    const noLogo = 'No shop logo: documents show the Vellumark mark and colours.';
    saveBtn.disabled = !pendingLogo && !clearLogo;
    if (pendingLogo) {
      logoImg.src = pendingLogo;
      logoImg.hidden = false;
      logoNote.textContent = 'New logo, not saved yet.';
    } else if (clearLogo) {
      logoImg.hidden = true;
      logoNote.textContent = 'The logo goes when you save.';
    } else if (branding && branding.has_logo && /^data:image\//.test(text(branding.logo_data_url))) {
      logoImg.src = branding.logo_data_url;
      logoImg.hidden = false;
      logoNote.textContent = '';
    } else if (branding) {
      logoImg.hidden = true;
      logoNote.textContent = noLogo;
    }
  }

  async function refreshPreview() {
    const mine = ++seq;
    try {
      const r = await apiPost('/api/invoices/branding/preview', { branding: fields() }, { quiet: true });
      if (mine !== seq) return;
      // The document is a page of its own, in a frame that may run nothing.
      preview.srcdoc = r.html;
      preview.dataset.shopName = text(r.branding && r.branding.shop_name);
      preview.dataset.accent = text(r.branding && r.branding.invoice_accent);
      drawLogo(r.branding);
      clear(msg);
    } catch (e) {
      if (mine === seq) showError(msg, e, 'Preview');
    }
  }

  function schedule() {
    clearTimeout(timer);
    timer = setTimeout(refreshPreview, 300);
  }

  // The identity section's fields, as they are typed.
  for (const type of ['input', 'change']) {
    document.addEventListener(type, (e) => {
      const key = e.target && e.target.dataset ? e.target.dataset.setting : '';
      if (BRANDING_KEYS.includes(key)) schedule();
    });
  }

  logoFile.addEventListener('change', () => {
    clear(msg);
    const file = logoFile.files && logoFile.files[0];
    if (!file) return;
    const refuse = (why) => {
      showError(msg, new Error(why), 'Logo');
      logoFile.value = '';
    };
    if (!LOGO_TYPES.includes(file.type)) return refuse('Use a PNG, JPEG, WebP, or GIF logo.');
    if (file.size > LOGO_MAX_BYTES) return refuse('Logo is too large (keep under ~700 KB).');
    const reader = new FileReader();
    reader.onload = () => {
      pendingLogo = String(reader.result || '');
      clearLogo = false;
      drawLogo(null);
      refreshPreview();
    };
    reader.onerror = () => refuse('Could not read logo image.');
    reader.readAsDataURL(file);
    return undefined;
  });
  removeBtn.addEventListener('click', () => {
    pendingLogo = '';
    clearLogo = true;
    logoFile.value = '';
    drawLogo(null);
    refreshPreview();
  });
  saveBtn.addEventListener('click', () => withBusy(saveBtn, 'Saving…', async () => {
    clear(msg);
    const body = clearLogo ? { invoice_logo_clear: true } : { invoice_logo: pendingLogo };
    try {
      const r = await apiPost('/api/settings', body, { label: 'Saving the logo' });
      if (r.settings) shop.state.settings = r.settings;
      merge(r);
      pendingLogo = '';
      clearLogo = false;
      logoFile.value = '';
      await refreshPreview();
      showInfo(msg, 'Saved. Every document from now on carries this logo and the shop colour.');
    } catch (e) {
      showError(msg, e, 'Could not save the logo');
    }
  }));

  const root = h('div', { class: 'card', id: 'admin-branding', 'data-testid': 'admin-branding' },
    h('h2', { text: 'Admin → Invoice branding' }),
    h('p', { class: 'muted', text: 'The logo and colours on estimates and invoices. The shop name, contact lines, accent colour and footer are typed under Shop identity; the preview follows them as you type.' }),
    h('div', { class: 'branding-grid' },
      h('div', { class: 'branding-form' },
        h('div', { class: 'field' }, h('label', { for: 'brand-logo', text: 'Logo (PNG, JPEG, WebP or GIF, under 700 KB)' }),
          h('div', { class: 'branding-logo' }, logoImg, logoFile), logoNote),
        h('div', { class: 'actions' }, saveBtn, removeBtn),
        msg),
      preview));
  return { root, onShow: refreshPreview };
}
