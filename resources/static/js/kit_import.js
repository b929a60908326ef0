// The shop's own kits: the Import kit dialog (vehicle, files by picker or drop, a preview of each
// piece with its size in inches, upload progress, the result of every file in words) and Delete.
import { apiPost } from './api.js';
import { h, s, clear, field, short } from './dom.js';
import { merge } from './store.js';
import { confirmDialog, showError, showToast } from './ui.js';

const MAX_FILE_BYTES = 32 * 1024 * 1024;
const MAX_REQUEST_BYTES = 60 * 1024 * 1024; // the base64 text of the uploads, under the server's cap
const PLOTTER_UNITS_PER_INCH = 1016;
const ACCEPT = '.svg,.pdf,.plt,.hpgl,image/svg+xml,application/pdf';

// The file name's last part and extension as the import reads them.
function baseName(name) {
  const parts = String(name || '').replace(/\\/g, '/').split('/');
  return parts[parts.length - 1];
}

function splitExt(base) {
  const lead = base.match(/^\.*/)[0].length;
  const dot = base.lastIndexOf('.');
  return dot >= lead ? [base.slice(0, dot), base.slice(dot).toLowerCase()] : [base, ''];
}

// The piece name a file becomes (the server's rule; shown before the upload).
export function pieceStem(name) {
  let stem = splitExt(baseName(name) || 'piece')[0];
  stem = stem.replace(/[\\/\u0000-\u001f\u007f:*?"<>|]/g, ' ').replace(/\s+/g, ' ').trim();
  stem = stem.replace(/^[. ]+/, '').replace(/[. ]+$/, '');
  return stem || 'piece';
}

function kindOf(file) {
  const ext = splitExt(baseName(file.name))[1];
  if (ext === '.svg' || /svg/i.test(file.type || '')) return 'svg';
  if (ext === '.pdf') return 'pdf';
  if (ext === '.plt' || ext === '.hpgl') return 'plt';
  return 'other';
}

// HP-GL pen paths in plotter units: PU, PD, PA, PR, IN; LB text passed over.
export function readHpgl(text) {
  const lines = [];
  let at = [0, 0];
  let down = false;
  let relative = false;
  let path = [];
  const finish = () => {
    if (path.length >= 2) lines.push(path);
    path = [];
  };
  const move = (x, y) => {
    const next = relative ? [at[0] + x, at[1] + y] : [x, y];
    if (down && !path.length) path.push(at);
    at = next;
    if (down) {
      const last = path[path.length - 1];
      if (!last || last[0] !== at[0] || last[1] !== at[1]) path.push(at);
    }
  };
  const re = /([A-Za-z]{2})([^A-Za-z;]*)/g;
  let m;
  while ((m = re.exec(text)) !== null) {
    const cmd = m[1].toUpperCase();
    if (cmd === 'LB') {
      const end = text.indexOf('\u0003', re.lastIndex);
      re.lastIndex = end < 0 ? text.length : end + 1;
      continue;
    }
    const nums = (m[2].match(/[-+]?(?:\d*\.\d+|\d+\.?)/g) || []).map(Number);
    const pairs = [];
    for (let i = 0; i + 1 < nums.length; i += 2) pairs.push([nums[i], nums[i + 1]]);
    if (cmd === 'PU') {
      finish();
      down = false;
      for (const [x, y] of pairs) move(x, y);
    } else if (cmd === 'PD') {
      down = true;
      if (!path.length) path.push(at);
      for (const [x, y] of pairs) move(x, y);
    } else if (cmd === 'PA' || cmd === 'PR') {
      relative = cmd === 'PR';
      for (const [x, y] of pairs) move(x, y);
    } else if (cmd === 'IN') {
      finish();
      down = false;
      relative = false;
    }
  }
  finish();
  return lines;
}

const UNIT_INCHES = { in: 1, mm: 1 / 25.4, cm: 1 / 2.54, pt: 1 / 72, pc: 1 / 6, px: 1 / 96, '': 1 / 96 };

// The size an SVG states, in inches, and whether its units are real ones.
function svgSize(text) {
  try {
    const doc = new DOMParser().parseFromString(text, 'image/svg+xml');
    const root = doc.documentElement;
    if (!root || root.localName !== 'svg') return null;
    const read = (v) => {
      const m = String(v || '').trim().match(/^([-+]?(?:\d*\.\d+|\d+\.?)(?:e[-+]?\d+)?)\s*([a-z]*)$/i);
      if (!m) return null;
      const unit = m[2].toLowerCase();
      return { inches: Number(m[1]) * (UNIT_INCHES[unit] ?? 1 / 96), real: unit in UNIT_INCHES && unit !== '' };
    };
    let w = read(root.getAttribute('width'));
    let hgt = read(root.getAttribute('height'));
    if (!w || !hgt) {
      const vb = String(root.getAttribute('viewBox') || '').trim().split(/[\s,]+/).map(Number);
      if (vb.length !== 4 || vb.some((n) => !Number.isFinite(n))) return null;
      w = { inches: vb[2] / 96, real: false };
      hgt = { inches: vb[3] / 96, real: false };
    }
    return { w: w.inches, h: hgt.inches, real: w.real && hgt.real };
  } catch (e) {
    return null;
  }
}

function sizeText(w, hgt) {
  return `${short(w, 2)} × ${short(hgt, 2)} in`;
}

function readAsDataUrl(file) {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result));
    r.onerror = () => reject(new Error(`Could not read ${file.name}.`));
    r.readAsDataURL(file);
  });
}

// The preview of one file: a drawing and its size in inches, or words saying what will happen.
async function previewOf(file, dataUrl) {
  const kind = kindOf(file);
  if (kind === 'svg') {
    const size = svgSize(await file.text());
    if (!size) return { drawing: null, words: 'Not a readable SVG: it will be reported, not imported.', bad: true };
    return {
      drawing: h('img', { src: dataUrl, alt: '', class: 'kit-file-drawing' }),
      words: size.real ? sizeText(size.w, size.h) : `${sizeText(size.w, size.h)} (no real units in the file: calibrate before cutting)`,
    };
  }
  if (kind === 'plt') {
    const bytes = new Uint8Array(await file.arrayBuffer());
    let text = '';
    for (let i = 0; i < bytes.length; i += 8192) text += String.fromCharCode(...bytes.subarray(i, i + 8192));
    const lines = readHpgl(text);
    if (!lines.length) return { drawing: null, words: 'No pen paths in this plot file: it will not be converted.', bad: true };
    let minx = Infinity; let miny = Infinity; let maxx = -Infinity; let maxy = -Infinity;
    for (const l of lines) for (const [x, y] of l) {
      minx = Math.min(minx, x); miny = Math.min(miny, y); maxx = Math.max(maxx, x); maxy = Math.max(maxy, y);
    }
    const w = Math.max((maxx - minx) / PLOTTER_UNITS_PER_INCH, 0.1);
    const hgt = Math.max((maxy - miny) / PLOTTER_UNITS_PER_INCH, 0.1);
    const svg = s('svg', { viewBox: `0 0 ${w} ${hgt}`, class: 'kit-file-drawing', 'aria-hidden': 'true' },
      ...lines.map((l) => s('polyline', {
        points: l.map(([x, y]) => `${(x - minx) / PLOTTER_UNITS_PER_INCH},${(y - miny) / PLOTTER_UNITS_PER_INCH}`).join(' '),
        fill: 'none', stroke: 'currentColor', 'stroke-width': Math.max(w, hgt) / 80,
      })));
    return { drawing: svg, words: sizeText(w, hgt) };
  }
  if (kind === 'pdf') return { drawing: null, words: 'PDF: its first page is converted when imported (SVG is more reliable).' };
  return { drawing: null, words: 'Not a pattern file (use SVG, PDF, or PLT): it will be skipped.', bad: true };
}

// What happened to each uploaded file, in words, from the import's reply.
function fileResults(entries, reply) {
  const imported = new Set(((reply.kit && reply.kit.pieces) || []).map((p) => p.name));
  const notes = Array.isArray(reply.notes) ? reply.notes : [];
  const used = new Set();
  return entries.map((e) => {
    const base = baseName(e.file.name);
    const mine = notes.filter((n) => n.startsWith(`${base}: `) || n.startsWith(`${e.stem}: `)
      || n.startsWith(`${e.stem}.pdf: `) || n.startsWith(`${e.stem}.plt: `));
    const skipped = mine.some((n) => n.startsWith(`${base}: skipped (already`));
    const words = mine.map((n) => n.slice(n.indexOf(': ') + 2));
    if (imported.has(e.stem) && !skipped && !used.has(e.stem)) {
      used.add(e.stem);
      return { name: base, ok: true, head: `Imported as piece ${e.stem}`, words };
    }
    const head = skipped ? 'Not used' : 'Not converted';
    return { name: base, ok: false, head, words: words.length ? words : ['The import did not say why.'] };
  });
}

export function openKitImportDialog() {
  return new Promise((resolve) => {
    const entries = [];
    const year = h('input', { name: 'year', inputmode: 'numeric', autocomplete: 'off', 'data-testid': 'import-year', required: true });
    const make = h('input', { name: 'make', autocomplete: 'off', 'data-testid': 'import-make', required: true });
    const model = h('input', { name: 'model', autocomplete: 'off', 'data-testid': 'import-model', required: true });
    const label = h('input', { name: 'label', autocomplete: 'off', 'data-testid': 'import-label' });
    const picker = h('input', { type: 'file', multiple: true, accept: ACCEPT, class: 'visually-hidden', 'data-testid': 'import-files', id: 'kit-import-files' });
    const drop = h('label', { class: 'kit-drop', for: 'kit-import-files', tabindex: '0' },
      h('strong', { text: 'Choose files' }), h('span', { class: 'muted', text: ' or drop SVG, PDF or PLT files here. One file per piece; the file name is the piece name.' }));
    const list = h('ul', { class: 'kit-file-list', 'data-testid': 'import-file-list' });
    const bar = h('progress', { max: '100', value: '0', class: 'kit-progress' });
    const barText = h('span', { class: 'muted', role: 'status' });
    const progress = h('div', { class: 'kit-progress-row', hidden: true }, bar, barText);
    const message = h('div', { 'aria-live': 'polite', 'data-testid': 'import-message' });
    const results = h('ul', { class: 'kit-results', 'data-testid': 'import-results' });
    const submit = h('button', { type: 'submit', class: 'btn btn-primary btn-big', 'data-testid': 'import-submit', text: 'Import kit' });
    const close = h('button', { type: 'button', class: 'btn btn-big', text: 'Cancel' });
    const form = h('form', { class: 'kit-import-form' },
      h('div', { class: 'kit-vehicle' },
        field('Year', year), field('Make', make), field('Model', model),
        field('Label (optional)', label, 'Shown in the kit list; year, make and model when empty.')),
      picker, drop, list, progress, message, results,
      h('div', { class: 'dialog-actions' }, close, submit));
    const dlg = h('dialog', { class: 'dialog kit-import-dialog', 'aria-labelledby': 'kit-import-title', 'data-testid': 'kit-import-dialog' },
      h('h2', { id: 'kit-import-title', text: 'Import kit' }), form);
    let imported = null;
    let busy = false;

    const refreshLabel = () => {
      label.placeholder = [year.value, make.value, model.value].map((v) => v.trim()).filter(Boolean).join(' ');
    };
    for (const input of [year, make, model]) input.addEventListener('input', refreshLabel);

    function drawList() {
      clear(list);
      for (const e of entries) {
        const remove = h('button', { type: 'button', class: 'btn btn-small', 'aria-label': `Remove ${e.file.name}`, text: 'Remove' });
        remove.addEventListener('click', () => {
          entries.splice(entries.indexOf(e), 1);
          drawList();
        });
        list.append(h('li', { class: `kit-file${e.preview && e.preview.bad ? ' bad' : ''}`, 'data-file': e.file.name },
          h('div', { class: 'kit-file-thumb' }, e.preview && e.preview.drawing ? e.preview.drawing : h('span', { class: 'muted', text: e.kind.toUpperCase() })),
          h('div', { class: 'kit-file-text' },
            h('strong', { text: e.stem }),
            h('span', { class: 'muted', text: ` ${e.file.name}` }),
            h('div', { class: 'kit-file-size', text: e.preview ? e.preview.words : 'Reading…' })),
          busy ? null : remove));
      }
    }

    async function addFiles(files) {
      clear(message);
      for (const file of files) {
        if (file.size > MAX_FILE_BYTES) {
          showError(message, new Error(`${file.name} is larger than 32 MiB and was left out.`));
          continue;
        }
        const e = { file, kind: kindOf(file), stem: pieceStem(file.name), data: null, preview: null };
        entries.push(e);
        drawList();
        try {
          e.data = await readAsDataUrl(file);
          e.preview = await previewOf(file, e.data);
        } catch (err) {
          e.preview = { drawing: null, words: err.message, bad: true };
        }
        drawList();
      }
    }

    picker.addEventListener('change', () => {
      addFiles(Array.from(picker.files || []));
      picker.value = '';
    });
    drop.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' || e.key === ' ') {
        e.preventDefault();
        picker.click();
      }
    });
    drop.addEventListener('dragover', (e) => {
      e.preventDefault();
      drop.classList.add('over');
    });
    drop.addEventListener('dragleave', () => drop.classList.remove('over'));
    drop.addEventListener('drop', (e) => {
      e.preventDefault();
      drop.classList.remove('over');
      addFiles(Array.from((e.dataTransfer && e.dataTransfer.files) || []));
    });

    // The upload goes through XMLHttpRequest for its progress events; the reply is the API's.
    function upload(body) {
      return new Promise((ok, fail) => {
        const xhr = new XMLHttpRequest();
        xhr.open('POST', '/api/kits/import');
        xhr.setRequestHeader('Content-Type', 'application/json');
        xhr.setRequestHeader('Accept', 'application/json');
        xhr.upload.onprogress = (ev) => {
          if (!ev.lengthComputable) return;
          const pct = Math.round((ev.loaded / ev.total) * 100);
          bar.value = pct;
          barText.textContent = pct < 100 ? `Uploading ${pct}%` : 'Converting and checking the pieces…';
        };
        xhr.upload.onload = () => {
          bar.removeAttribute('value');
          barText.textContent = 'Converting and checking the pieces…';
        };
        xhr.onerror = () => fail(new Error('The shop program did not answer. Check that Vellumark is still running, then try again.'));
        xhr.onload = () => {
          let data = null;
          try { data = JSON.parse(xhr.responseText); } catch (e) { data = null; }
          if (!data || typeof data !== 'object') fail(new Error(`The import was refused (${xhr.status}).`));
          else if (data.ok === false || xhr.status >= 400) fail(new Error(data.error || `The import was refused (${xhr.status}).`));
          else ok(data);
        };
        xhr.send(JSON.stringify(body));
      });
    }

    function drawResults(reply) {
      clear(results);
      for (const r of fileResults(entries, reply)) {
        results.append(h('li', { class: r.ok ? 'ok-line' : 'warn-line', 'data-result': r.name },
          h('strong', { text: `${r.name}: ${r.head}` }),
          r.words.length ? h('span', { class: 'kit-result-words', text: ` — ${r.words.join(' ')}` }) : null));
      }
    }

    form.addEventListener('submit', async (ev) => {
      ev.preventDefault();
      if (busy) return;
      clear(message);
      if (imported) {
        finish(imported);
        return;
      }
      if (!year.value.trim() || !make.value.trim() || !model.value.trim()) {
        showError(message, new Error('Year, make, and model are required.'));
        return;
      }
      const ready = entries.filter((e) => e.data);
      if (!ready.length) {
        showError(message, new Error('Upload at least one SVG (preferred), PDF, or PLT.'));
        return;
      }
      const body = {
        year: year.value.trim(), make: make.value.trim(), model: model.value.trim(), label: label.value.trim(),
        files: ready.map((e) => ({ name: e.file.name, type: e.file.type || '', data: e.data })),
      };
      const bytes = body.files.reduce((n, f) => n + f.data.length, 0);
      if (bytes > MAX_REQUEST_BYTES) {
        showError(message, new Error('These files are too large to import at once (over 60 MiB as uploaded). Import them in two parts under the same vehicle.'));
        return;
      }
      busy = true;
      submit.disabled = true;
      close.disabled = true;
      progress.hidden = false;
      bar.value = 0;
      barText.textContent = 'Uploading 0%';
      drawList();
      try {
        const reply = await upload(body);
        imported = reply;
        merge(reply);
        drawResults(reply);
        progress.hidden = true;
        // The results take the place of the file list, so the buttons stay in view.
        drop.hidden = true;
        list.hidden = true;
        for (const input of [year, make, model, label]) input.readOnly = true;
        const count = ((reply.kit && reply.kit.pieces) || []).length;
        showToast(true, reply.replaced ? 'Kit updated' : 'Kit imported', `${reply.kit.label}: ${count} piece${count === 1 ? '' : 's'}.`);
        submit.textContent = 'Show the kit';
        close.textContent = 'Close';
      } catch (e) {
        progress.hidden = true;
        showError(message, e, 'Nothing was imported');
      } finally {
        busy = false;
        submit.disabled = false;
        close.disabled = false;
        if (!imported) drawList();
      }
    });

    let settled = false;
    function finish(value) {
      if (settled || busy) return;
      settled = true;
      dlg.close();
      dlg.remove();
      resolve(value);
    }
    close.addEventListener('click', () => finish(imported ? { ...imported, show: false } : null));
    dlg.addEventListener('cancel', (e) => {
      e.preventDefault();
      finish(imported ? { ...imported, show: false } : null);
    });
    document.body.append(dlg);
    dlg.showModal();
    year.focus();
  });
}

// Deletes a kit the shop imported, after asking. Resolves true when it was deleted.
export async function deleteShopKit(kit) {
  const name = kit.label || kit.id;
  const sure = await confirmDialog({
    title: 'Delete kit?',
    body: h('div', {},
      h('p', {}, 'Delete ', h('strong', { text: name }), ` and its ${kit.piece_count ?? (kit.pieces || []).length} pieces?`),
      h('p', { class: 'muted', text: 'The pattern files of this shop kit are removed from this computer. This cannot be undone.' })),
    confirmText: 'Delete kit',
    danger: true,
  });
  if (!sure) return false;
  try {
    const r = await apiPost('/api/kits/delete', { id: kit.id }, { label: 'Deleting the kit' });
    merge(r);
    showToast(true, 'Kit deleted', name);
    return true;
  } catch (e) {
    showToast(false, 'Could not delete the kit', e.message);
    return false;
  }
}
