// Projects screen: the board (one column per progress stage; a card moves with its arrow
// buttons or by dragging it to another column), a project page (stage, technician, linked
// estimates, the inspection form), and the shop's technicians. Photos are only ever shown as
// <img> of an image data URL the shop program accepted.
import { apiGet, apiPost } from '../api.js';
import { h, clear, field, text, money, withBusy, dateTimeText } from '../dom.js';
import { shop } from '../store.js';
import { formDialog, showError, showInfo, showToast } from '../ui.js';
import { invoiceLink } from '../invoice_link.js';
import { readPhoto, safePhotoUrl, MAX_PHOTOS } from '../photos.js';
import { createPortalCard, createJobsPull } from '../portal_panel.js';

const INSPECTION_STATUSES = ['Not inspected', 'Inspected', 'Damage noted', 'Needs review'];

function projects() {
  return Array.isArray(shop.state.projects) ? shop.state.projects : [];
}
function stages() {
  const s = shop.state.progress_stages;
  return Array.isArray(s) && s.length ? s : [{ name: 'Project Created', percent: 10 }];
}
function techs() {
  return Array.isArray(shop.state.techs) ? shop.state.techs : [];
}

function customerLabel(c) {
  const o = c && typeof c === 'object' ? c : {};
  const name = [text(o.first).trim(), text(o.last).trim()].filter(Boolean).join(' ');
  return name || text(o.business).trim() || text(o.email).trim() || 'Shop customer';
}
function vehicleLabel(p) {
  const v = p && p.vehicle && typeof p.vehicle === 'object' ? p.vehicle : {};
  const label = text(v.label).trim() || [v.year, v.make, v.model].map((x) => text(x).trim()).filter(Boolean).join(' ');
  return label || text(p.vehicle_label).trim() || 'No vehicle';
}
function stageOf(p) {
  return p && p.progress && p.progress.stage ? text(p.progress.stage) : 'Project Created';
}

// Keeps the page's copy of one project in step with a reply.
function storeProject(p) {
  if (!p || typeof p !== 'object') return;
  const list = projects().slice();
  const i = list.findIndex((x) => x && x.id === p.id);
  if (i >= 0) list[i] = p;
  else list.unshift(p);
  shop.state.projects = list;
}

export function createProjectsScreen() {
  const board = h('div', { class: 'board', 'data-testid': 'project-board', role: 'list', 'aria-label': 'Projects by stage' });
  const boardMsg = h('div', { 'aria-live': 'polite' });
  const newBtn = h('button', { type: 'button', class: 'btn btn-primary', 'data-testid': 'project-new', text: 'New project' });
  const fromCutBtn = h('button', { type: 'button', class: 'btn', 'data-testid': 'project-from-cut', text: 'Project from last cut' });
  const techBox = h('div', { 'data-testid': 'tech-list' });
  const techName = h('input', { type: 'text', placeholder: 'Name', autocomplete: 'off', 'data-testid': 'tech-name' });
  const techAdd = h('button', { type: 'submit', class: 'btn', 'data-testid': 'tech-add', text: 'Add technician' });
  const techMsg = h('div', { 'aria-live': 'polite' });
  const techForm = h('form', { class: 'inline-fields tech-add' }, field('New technician', techName), techAdd);

  const jobsPull = createJobsPull(() => onShow());
  const boardView = h('div', { class: 'stack', 'data-testid': 'board-view' },
    h('div', { class: 'card' },
      h('div', { class: 'card-head' }, h('h2', { text: 'Projects' }), h('div', { class: 'actions' }, ...jobsPull.buttons, fromCutBtn, newBtn)),
      h('p', { class: 'hint', text: 'Drag a card to another stage, or use its arrows. Open a card for its inspection.' }),
      jobsPull.msg, boardMsg, board),
    h('div', { class: 'card', 'data-testid': 'techs-card' },
      h('h2', { text: 'Technicians' }), techBox, techForm, techMsg));
  const pageView = h('div', { class: 'stack', hidden: true, 'data-testid': 'project-page' });
  const root = h('div', { class: 'projects-screen' }, boardView, pageView);

  let openId = '';
  let dragId = '';

  // ---- board ------------------------------------------------------------------------------
  function drawBoard() {
    clear(board);
    const all = projects();
    for (const [i, st] of stages().entries()) {
      const mine = all.filter((p) => p && stageOf(p) === st.name);
      const col = h('section', { class: 'board-col', role: 'listitem', 'data-stage': st.name, 'aria-label': `${st.name}, ${mine.length} projects` },
        h('h3', { class: 'board-col-head' }, h('span', { text: st.name }), h('span', { class: 'muted small', text: ` ${st.percent}% · ${mine.length}` })));
      col.addEventListener('dragover', (e) => { if (dragId) { e.preventDefault(); col.classList.add('drop'); } });
      col.addEventListener('dragleave', () => col.classList.remove('drop'));
      col.addEventListener('drop', (e) => {
        e.preventDefault();
        col.classList.remove('drop');
        const id = dragId || e.dataTransfer.getData('text/plain');
        dragId = '';
        if (id) moveTo(id, st.name);
      });
      for (const p of mine) col.append(card(p, i));
      if (!mine.length) col.append(h('p', { class: 'muted small board-empty', text: 'No jobs' }));
      board.append(col);
    }
  }

  function card(p, stageIndex) {
    const list = stages();
    const prev = list[stageIndex - 1];
    const next = list[stageIndex + 1];
    const est = Array.isArray(p.estimate_ids) && p.estimate_ids.length ? text(p.estimate_ids[0]) : '';
    const el = h('article', { class: 'project-card', draggable: 'true', 'data-project-id': p.id, 'aria-label': `${customerLabel(p.customer)}, ${vehicleLabel(p)}` },
      h('strong', { class: 'project-who', text: customerLabel(p.customer) }),
      h('span', { class: 'project-vehicle', text: vehicleLabel(p) }),
      h('span', { class: 'muted small', 'data-testid': 'card-tech', text: text(p.tech) ? `Tech: ${p.tech}` : 'No technician' }),
      h('div', { class: 'progress-meter', role: 'img', 'aria-label': `${p.progress ? p.progress.percent : 10}% done` },
        h('span', { style: `width:${Math.max(0, Math.min(100, Number(p.progress && p.progress.percent) || 0))}%` })),
      h('div', { class: 'card-actions' },
        h('button', { type: 'button', class: 'btn btn-small', 'aria-label': prev ? `Back to ${prev.name}` : 'First stage', disabled: !prev, 'data-move': 'back', text: '◀', onclick: () => prev && moveTo(p.id, prev.name) }),
        h('button', { type: 'button', class: 'btn btn-small', 'data-open': p.id, text: 'Open', onclick: () => openProject(p.id) }),
        est ? invoiceLink(est, 'Estimate', { class: 'btn btn-small', 'data-testid': 'card-estimate' }) : null,
        h('button', { type: 'button', class: 'btn btn-small', 'aria-label': next ? `On to ${next.name}` : 'Last stage', disabled: !next, 'data-move': 'next', text: '▶', onclick: () => next && moveTo(p.id, next.name) })));
    el.addEventListener('dragstart', (e) => {
      dragId = p.id;
      e.dataTransfer.setData('text/plain', p.id);
      e.dataTransfer.effectAllowed = 'move';
      el.classList.add('dragging');
    });
    el.addEventListener('dragend', () => { el.classList.remove('dragging'); dragId = ''; });
    return el;
  }

  async function moveTo(id, stage, note = '') {
    const p = projects().find((x) => x && x.id === id);
    if (!p || stageOf(p) === stage) return;
    try {
      const r = await apiPost('/api/projects/progress', { id, stage, note }, { label: 'Moving the job' });
      storeProject(r.project);
      clear(boardMsg);
      redraw();
      const moved = board.querySelector(`[data-project-id="${CSS.escape(id)}"]`);
      if (moved) moved.scrollIntoView({ block: 'nearest' });
      if (r.error) showToast(false, 'Customer portal', r.error);
    } catch (e) {
      showError(openId ? pageMsg() : boardMsg, e, 'Could not move the job');
    }
  }

  function pageMsg() {
    return pageView.querySelector('[data-testid="project-msg"]') || boardMsg;
  }

  // ---- technicians ------------------------------------------------------------------------
  function drawTechs() {
    clear(techBox);
    const list = techs();
    if (!list.length) techBox.append(h('p', { class: 'muted', text: 'No technicians yet. Add the people who install.' }));
    for (const t of list) {
      const name = h('input', { type: 'text', value: text(t.name), 'aria-label': `Name of ${text(t.name)}`, 'data-testid': 'tech-rename' });
      const active = h('input', { type: 'checkbox', checked: t.active !== false, 'aria-label': `${text(t.name)} active` });
      const save = h('button', { type: 'button', class: 'btn btn-small', text: 'Save' });
      save.addEventListener('click', () => withBusy(save, 'Saving…', async () => {
        try {
          const r = await apiPost('/api/techs/save', { id: t.id, name: name.value, active: active.checked }, { label: 'Saving the technician' });
          shop.state.techs = r.techs;
          drawTechs();
          redraw();
        } catch (e) {
          showError(techMsg, e, 'Could not save the technician');
        }
      }));
      techBox.append(h('div', { class: `tech-row${t.active === false ? ' row-hidden' : ''}`, 'data-tech-id': t.id },
        name, h('label', { class: 'check' }, active, ' Active'), save));
    }
  }

  techForm.addEventListener('submit', async (e) => {
    e.preventDefault();
    clear(techMsg);
    await withBusy(techAdd, 'Adding…', async () => {
      try {
        const r = await apiPost('/api/techs/save', { name: techName.value }, { label: 'Adding the technician' });
        shop.state.techs = r.techs;
        techName.value = '';
        drawTechs();
        redraw();
      } catch (err) {
        showError(techMsg, err, 'Could not add the technician');
      }
    });
  });

  // ---- creating ---------------------------------------------------------------------------
  newBtn.addEventListener('click', async () => {
    const packages = Array.isArray(shop.state.packages) ? shop.state.packages : [];
    const inputs = {};
    const form = await formDialog({
      title: 'New project',
      submitText: 'Create project',
      build(f) {
        for (const [k, label] of [['first', 'First name'], ['last', 'Last name'], ['email', 'E-mail'], ['phone', 'Phone'],
          ['year', 'Year'], ['make', 'Make'], ['model', 'Model'], ['vin', 'VIN']]) {
          inputs[k] = h('input', { type: k === 'email' ? 'email' : 'text', name: k, autocomplete: 'off', 'data-testid': `np-${k}` });
          f.append(field(label, inputs[k]));
        }
        inputs.package = h('select', { name: 'package', 'data-testid': 'np-package' },
          h('option', { value: '', text: 'No package' }),
          ...packages.map((p) => h('option', { value: text(p.id), text: `${text(p.name)}${p.category ? ` (${p.category})` : ''}` })));
        // The film technologies the shop sells; a package's price follows the one chosen.
        const techList = (Array.isArray(shop.state.film_technologies) ? shop.state.film_technologies : [])
          .filter((t) => t && t.id && t.active !== false);
        const techIds = techList.length ? techList.map((t) => text(t.id)) : ['carbon', 'ceramic', 'dyed', 'metalized', 'ppf'];
        inputs.technology = h('select', { name: 'technology', 'data-testid': 'np-technology' },
          ...techIds.map((id) => {
            const t = techList.find((x) => text(x.id) === id);
            return h('option', { value: id, text: t && t.name ? text(t.name) : id, selected: id === 'carbon' });
          }));
        f.append(field('Film technology', inputs.technology));
        inputs.tech = h('select', { name: 'tech', 'data-testid': 'np-tech' }, h('option', { value: '', text: 'No technician' }),
          ...techs().filter((t) => t.active !== false).map((t) => h('option', { value: text(t.id), text: text(t.name) })));
        inputs.notes = h('textarea', { name: 'notes', rows: '2' });
        f.append(field('Package', inputs.package), field('Technician', inputs.tech), field('Notes', inputs.notes));
      },
    });
    if (!form) return;
    const v = (k) => inputs[k].value.trim();
    const pkg = packages.find((p) => text(p.id) === inputs.package.value);
    const tech = techs().find((t) => text(t.id) === inputs.tech.value);
    const body = {
      customer: { first: v('first'), last: v('last'), email: v('email'), phone: v('phone'), vin: v('vin') },
      vehicle: { year: v('year'), make: v('make'), model: v('model'), vin: v('vin') },
      notes: inputs.notes.value,
      tech: tech ? tech.name : '',
      tech_id: tech ? tech.id : '',
    };
    body.technology = inputs.technology.value;
    if (pkg) {
      // One priced item: the package at its price for the chosen film; its own item lines
      // describe the work.
      const price = pkg.prices && typeof pkg.prices === 'object' ? Number(pkg.prices[body.technology]) || 0 : 0;
      const lines = Array.isArray(pkg.items) ? pkg.items.map(text).filter(Boolean) : [];
      body.package = {
        id: pkg.id,
        name: pkg.name,
        category: pkg.category,
        description: pkg.description ?? (lines.length ? lines.join('; ') : null),
        items: [{ name: text(pkg.name) || 'Service', price, quantity: 1 }],
      };
    }
    try {
      const r = await apiPost('/api/projects/create', body, { label: 'Creating the project' });
      storeProject(r.project);
      redraw();
      showToast(true, 'Project created', `${customerLabel(r.project.customer)} · ${vehicleLabel(r.project)}`);
    } catch (e) {
      showError(boardMsg, e, 'Could not create the project');
    }
  });

  fromCutBtn.addEventListener('click', () => withBusy(fromCutBtn, 'Creating…', async () => {
    clear(boardMsg);
    try {
      // The cut's vehicle as its estimate describes it (a VIN decode, when there was one, is
      // taken by the shop program itself).
      const est = shop.state.last_estimate;
      const info = est && est.vehicle_info && typeof est.vehicle_info === 'object' ? est.vehicle_info : null;
      const body = info && (info.make || info.model) ? { vehicle: info } : {};
      const r = await apiPost('/api/projects/create-from-cut', body, { label: 'Project from the last cut' });
      storeProject(r.project);
      redraw();
      showInfo(boardMsg, `Project for ${customerLabel(r.project.customer)} · ${vehicleLabel(r.project)}.`);
    } catch (e) {
      showError(boardMsg, e, 'Could not make a project from the last cut');
    }
  }));

  // ---- project page -----------------------------------------------------------------------
  function openProject(id) {
    openId = id;
    boardView.hidden = true;
    pageView.hidden = false;
    drawPage();
    const head = pageView.querySelector('h2');
    if (head) head.focus();
  }
  function closeProject() {
    openId = '';
    pageView.hidden = true;
    boardView.hidden = false;
    drawBoard();
  }

  function drawPage() {
    const p = projects().find((x) => x && x.id === openId);
    clear(pageView);
    if (!p) {
      closeProject();
      return;
    }
    const msg = h('div', { 'aria-live': 'polite', 'data-testid': 'project-msg' });
    const back = h('button', { type: 'button', class: 'btn', 'data-testid': 'project-back', text: '◀ Board', onclick: closeProject });

    const stageSel = h('select', { 'data-testid': 'project-stage' },
      ...stages().map((s) => h('option', { value: s.name, text: `${s.name} (${s.percent}%)`, selected: s.name === stageOf(p) })));
    const note = h('input', { type: 'text', placeholder: 'Note for this stage', value: text(p.progress && p.progress.note) });
    const setStage = h('button', { type: 'button', class: 'btn btn-primary', 'data-testid': 'project-set-stage', text: 'Set stage' });
    setStage.addEventListener('click', () => withBusy(setStage, 'Saving…', async () => {
      try {
        const r = await apiPost('/api/projects/progress', { id: p.id, stage: stageSel.value, note: note.value }, { label: 'Saving the stage' });
        storeProject(r.project);
        drawPage();
      } catch (e) {
        showError(msg, e, 'Could not set the stage');
      }
    }));

    const techSel = h('select', { 'data-testid': 'project-tech' }, h('option', { value: '', text: 'No technician' }),
      ...techs().filter((t) => t.active !== false || t.id === p.tech_id)
        .map((t) => h('option', { value: text(t.id), text: text(t.name), selected: text(t.id) === text(p.tech_id) })));
    const assign = h('button', { type: 'button', class: 'btn', 'data-testid': 'project-assign', text: 'Assign' });
    assign.addEventListener('click', () => withBusy(assign, 'Saving…', async () => {
      try {
        const r = await apiPost('/api/projects/assign-tech', { id: p.id, tech_id: techSel.value }, { label: 'Assigning the technician' });
        storeProject(r.project);
        drawPage();
        showToast(true, 'Technician', r.project.tech ? `${r.project.tech} works on this job.` : 'No technician on this job.');
      } catch (e) {
        showError(msg, e, 'Could not assign the technician');
      }
    }));

    const ids = Array.isArray(p.estimate_ids) ? p.estimate_ids : [];
    const estimates = ids.length
      ? h('ul', { class: 'estimate-links', 'data-testid': 'project-estimates' }, ...ids.map((id) => h('li', {}, invoiceLink(text(id), text(id)))))
      : h('p', { class: 'muted', text: 'No estimate linked yet: a cut for this customer links itself.' });
    const items = p.package && Array.isArray(p.package.items) ? p.package.items : [];

    pageView.append(
      h('div', { class: 'card' },
        h('div', { class: 'card-head' }, h('h2', { tabindex: '-1', text: `${customerLabel(p.customer)} · ${vehicleLabel(p)}` }), back),
        h('dl', { class: 'cost-grid project-facts' },
          h('dt', { text: 'Stage' }), h('dd', { 'data-testid': 'project-stage-now', text: `${stageOf(p)} · ${p.progress ? p.progress.percent : 10}%` }),
          h('dt', { text: 'Technician' }), h('dd', { 'data-testid': 'project-tech-now', text: text(p.tech) || '—' }),
          h('dt', { text: 'Package' }), h('dd', { text: text(p.package && p.package.name) || '—' }),
          h('dt', { text: 'Film' }), h('dd', { text: `${text(p.technology)} · ${text(p.roll_label)}` }),
          h('dt', { text: 'Total' }), h('dd', { text: money(p.total) }),
          h('dt', { text: 'Updated' }), h('dd', { text: dateTimeText(p.updated) })),
        items.length ? h('ul', { class: 'muted small' }, ...items.map((it) => h('li', { text: `${text(it.name)} × ${it.quantity} · ${money(it.price)}` }))) : null,
        text(p.notes) ? h('p', { class: 'muted', text: p.notes }) : null,
        msg),
      h('div', { class: 'panel-row' },
        h('div', { class: 'card' }, h('h2', { text: 'Progress' }),
          h('div', { class: 'inline-fields' }, field('Stage', stageSel), field('Note', note)), setStage),
        h('div', { class: 'card' }, h('h2', { text: 'Technician' }),
          h('div', { class: 'inline-fields' }, field('Technician', techSel), assign),
          h('h2', { text: 'Estimates and invoices' }), estimates)),
      createPortalCard(p, storeProject, drawPage),
      inspectionForm(p, msg));
  }

  // ---- inspection -------------------------------------------------------------------------
  function inspectionForm(p, msg) {
    const insp = p.inspection && typeof p.inspection === 'object' ? p.inspection : {};
    let photos = (Array.isArray(insp.photos) ? insp.photos : []).filter((ph) => safePhotoUrl(ph && ph.data));
    const status = h('select', { 'data-testid': 'insp-status' },
      ...Array.from(new Set([...INSPECTION_STATUSES, text(insp.status) || 'Not inspected']))
        .map((s) => h('option', { value: s, text: s, selected: s === (text(insp.status) || 'Not inspected') })));
    const notes = h('textarea', { rows: '4', 'data-testid': 'insp-notes', placeholder: 'Chips, scratches, old film, trim to watch…' });
    notes.value = text(insp.damage_notes);
    const camera = h('input', { type: 'file', accept: 'image/*', capture: 'environment', class: 'file-hidden', 'data-testid': 'insp-camera' });
    const files = h('input', { type: 'file', accept: 'image/png,image/jpeg,image/webp,image/gif', multiple: true, class: 'file-hidden', 'data-testid': 'insp-files' });
    const takeBtn = h('button', { type: 'button', class: 'btn btn-big', text: 'Take photo', onclick: () => camera.click() });
    const pickBtn = h('button', { type: 'button', class: 'btn btn-big', text: 'Add photos from files', onclick: () => files.click() });
    const previews = h('div', { class: 'photo-grid', 'data-testid': 'insp-previews' });
    const photoMsg = h('div', { 'aria-live': 'polite' });
    const save = h('button', { type: 'button', class: 'btn btn-primary btn-big', 'data-testid': 'insp-save', text: 'Save inspection' });

    function drawPreviews() {
      clear(previews);
      photos.forEach((ph, i) => {
        const url = safePhotoUrl(ph.data);
        if (!url) return;
        previews.append(h('figure', { class: 'photo' },
          h('img', { src: url, alt: text(ph.name) || `Photo ${i + 1}` }),
          h('figcaption', { class: 'small', text: text(ph.name) }),
          h('button', { type: 'button', class: 'btn btn-small btn-danger', 'aria-label': `Remove ${text(ph.name) || `photo ${i + 1}`}`, text: 'Remove', onclick: () => { photos.splice(i, 1); drawPreviews(); } })));
      });
      const left = MAX_PHOTOS - photos.length;
      takeBtn.disabled = left <= 0;
      pickBtn.disabled = left <= 0;
      if (!photos.length) previews.append(h('p', { class: 'muted', text: 'No photos yet.' }));
    }

    async function addFiles(list) {
      clear(photoMsg);
      const problems = [];
      for (const f of Array.from(list || [])) {
        if (photos.length >= MAX_PHOTOS) {
          problems.push(`Only ${MAX_PHOTOS} photos fit one inspection.`);
          break;
        }
        try {
          photos.push(await readPhoto(f));
        } catch (e) {
          problems.push(e.message);
        }
      }
      drawPreviews();
      if (problems.length) showError(photoMsg, new Error(problems.join(' ')), 'Some photos were not added');
    }
    camera.addEventListener('change', () => { addFiles(camera.files); camera.value = ''; });
    files.addEventListener('change', () => { addFiles(files.files); files.value = ''; });

    save.addEventListener('click', () => withBusy(save, 'Saving…', async () => {
      clear(photoMsg);
      const sent = photos.length;
      try {
        const r = await apiPost('/api/projects/inspection', {
          id: p.id,
          inspection: { status: status.value, damage_notes: notes.value, photos },
        }, { label: 'Saving the inspection' });
        storeProject(r.project);
        const kept = r.project.inspection && Array.isArray(r.project.inspection.photos) ? r.project.inspection.photos.length : 0;
        const linked = Array.isArray(r.linked_invoices) ? r.linked_invoices.length : 0;
        drawPage();
        const m = pageView.querySelector('[data-testid="insp-msg"]');
        showInfo(m, `Inspection saved with ${kept} photo${kept === 1 ? '' : 's'}${linked ? `; shown on ${linked} estimate${linked === 1 ? '' : 's'}` : ''}.`);
        if (kept < sent) {
          m.append(h('div', { class: 'warn-box', role: 'alert', text: `${sent - kept} photo(s) were not accepted as images and were left out.` }));
        }
      } catch (e) {
        showError(photoMsg, e, 'Could not save the inspection');
      }
    }));

    drawPreviews();
    return h('div', { class: 'card inspection-card', 'data-testid': 'inspection-form' },
      h('div', { class: 'card-head' }, h('h2', { text: 'Vehicle inspection' }), h('span', { class: 'muted small', text: insp.updated ? `Updated ${dateTimeText(insp.updated)}` : '' })),
      h('div', { class: 'inspection-grid' },
        h('div', {}, field('Status', status), field('Damage notes', notes)),
        h('div', {},
          h('div', { class: 'actions' }, takeBtn, pickBtn, camera, files),
          h('p', { class: 'hint', text: `Up to ${MAX_PHOTOS} photos: PNG, JPEG, WebP or GIF. Large camera photos are made smaller before saving.` }),
          previews, photoMsg)),
      h('div', { class: 'actions' }, save),
      h('div', { 'aria-live': 'polite', 'data-testid': 'insp-msg' }));
  }

  function redraw() {
    if (openId) drawPage();
    else drawBoard();
  }

  async function onShow() {
    try {
      const r = await apiGet('/api/projects', { quiet: true });
      shop.state.projects = r.projects;
      if (Array.isArray(r.progress_stages)) shop.state.progress_stages = r.progress_stages;
      if (Array.isArray(r.packages)) shop.state.packages = r.packages;
      const t = await apiGet('/api/techs', { quiet: true });
      shop.state.techs = t.techs;
    } catch (e) {
      showError(boardMsg, e, 'Could not read the projects');
    }
    drawTechs();
    redraw();
  }

  drawBoard();
  drawTechs();
  return { root, onShow };
}
