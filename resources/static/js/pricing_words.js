// Words and checks shared by the price book screens: prices typed by the shop, the window
// families of the match tags, the film technologies that packages are priced in.
import { readDecimal, text } from './dom.js';
import { shop } from './store.js';

export const FAMILY_WORDS = {
  front_doors: 'front doors',
  rear_doors: 'rear doors',
  rear_quarters: 'rear quarters',
  back_glass: 'back glass',
  back_glass_slider: 'back glass sliders',
  back_glass_front: 'back glass front',
  pano: 'pano / sunroof',
  windshield: 'windshield',
  sunstrip: 'sunstrip',
  defroster: 'defroster',
  front_vents: 'front vents',
  rear_vents: 'rear vents',
  vent: 'vent glass',
};

export function familyWords(tags) {
  return (Array.isArray(tags) ? tags : []).map((t) => {
    const s = text(t);
    if (FAMILY_WORDS[s]) return FAMILY_WORDS[s];
    return s.startsWith('piece_') ? s.slice(6).replace(/_/g, ' ') : s;
  }).join(', ');
}

// A price the shop typed: blank is `blank` (undefined keeps the field out of the request);
// otherwise a number of 0 or more, else { error } in the technician's words.
export function readPrice(raw, what, blank = undefined) {
  if (String(raw ?? '').trim() === '') return { value: blank };
  const r = readDecimal(raw, what, '150');
  if (r.error) return r;
  if (r.value < 0) return { error: `${what} cannot be negative. Type 0 for no price, or a price such as 150.` };
  return r;
}

// The technologies packages are priced in: the film catalog's (active ones first), then any
// other technology a price already names.
export function pricingTechnologies(extraKeys = []) {
  const techs = Array.isArray(shop.state.film_technologies) ? shop.state.film_technologies : [];
  const out = [];
  const seen = new Set();
  for (const t of [...techs.filter((x) => x && x.active !== false), ...techs.filter((x) => x && x.active === false)]) {
    if (!t || !t.id || seen.has(t.id)) continue;
    seen.add(t.id);
    out.push({ id: t.id, name: t.name || t.id, active: t.active !== false });
  }
  for (const k of extraKeys) {
    if (!k || seen.has(k)) continue;
    seen.add(k);
    out.push({ id: k, name: k, active: false });
  }
  return out;
}

export function techName(id) {
  const t = pricingTechnologies().find((x) => x.id === id);
  return t ? t.name : text(id);
}
