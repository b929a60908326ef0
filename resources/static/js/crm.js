// The page's copy of the customer list and of the job's customer, kept apart from store.js's
// merge: every customer reply goes through mergeCrm, which updates shop.state and tells the
// screens ("customers" for the list, "contact" for the job's contact and decoded vehicle).
import { shop, emit } from './store.js';
import { text } from './dom.js';

export const CONTACT_FIELDS = [
  ['first', 'First name'], ['last', 'Last name'], ['business', 'Business'], ['email', 'E-mail'],
  ['phone', 'Phone'], ['address', 'Address'], ['vin', 'VIN'],
];

export function customers() {
  return Array.isArray(shop.state.customers) ? shop.state.customers : [];
}

export function jobContact() {
  const c = shop.state.customer;
  return c && typeof c === 'object' ? c : {};
}

export function decodedVehicle() {
  const v = shop.state.decoded_vehicle;
  return v && typeof v === 'object' ? v : {};
}

// Merges a customer reply: `customers` (the whole list), `customer` (the job's contact, except
// in /api/crm/save where it is the saved record), `customer_id`, `vehicle` (a decode).
export function mergeCrm(reply, { savedRecord = false } = {}) {
  if (!reply || typeof reply !== 'object') return;
  const st = shop.state;
  let list = false;
  let contact = false;
  if (Array.isArray(reply.customers)) {
    st.customers = reply.customers;
    list = true;
  }
  if (savedRecord && reply.customer) {
    // The saved record becomes the job's contact when the job had no customer or this one.
    const mine = text(jobContact().id);
    if (!mine || mine === text(reply.customer.id)) {
      st.customer = { ...reply.customer };
      st.customer_id = reply.customer.id;
      contact = true;
    }
  } else if (reply.customer && typeof reply.customer === 'object') {
    st.customer = reply.customer;
    contact = true;
  }
  if ('customer_id' in reply) {
    st.customer_id = reply.customer_id;
    contact = true;
  }
  if (reply.vehicle && typeof reply.vehicle === 'object') {
    st.decoded_vehicle = reply.vehicle;
    contact = true;
  }
  if (list) emit('customers');
  if (contact) emit('contact');
}

export function customerName(c) {
  const name = `${text(c.first).trim()} ${text(c.last).trim()}`.trim();
  return name || text(c.business).trim() || text(c.company).trim() || text(c.email).trim() || text(c.phone).trim() || 'Unnamed customer';
}

// The same identity rules as the back end's matching, used to show which stored customer the
// job's contact is (the page learns `customer_id` only from the replies of this session).
function identity(c) {
  return {
    email: text(c.email).trim().toLowerCase(),
    phone: text(c.phone).replace(/[^0-9]/g, ''),
    name: `${text(c.first).trim().toLowerCase()} ${text(c.last).trim().toLowerCase()}`.trim(),
    business: text(c.business).trim().toLowerCase(),
  };
}

function sameCustomer(a, b) {
  if (a.email && a.email === b.email) return true;
  if (a.phone && a.phone === b.phone) return true;
  if (a.name && a.name === b.name) return !a.business || !b.business || a.business === b.business;
  if (!a.name && !b.name) return !!a.business && a.business === b.business;
  return false;
}

// The stored customer the job's contact is: the chosen one while the contact still names it
// (a New job empties the contact but the page keeps the old id), else the first one it matches.
export function jobCustomer() {
  const want = identity(jobContact());
  if (!want.email && !want.phone && !want.name && !want.business) return null;
  const id = text(shop.state.customer_id || jobContact().id);
  const byId = id ? customers().find((c) => c && text(c.id) === id) : null;
  if (byId && sameCustomer(want, identity(byId))) return byId;
  return customers().find((c) => c && typeof c === 'object' && sameCustomer(want, identity(c))) || null;
}

export function vehicleLabel(v) {
  const label = text(v.label).trim();
  if (label) return label;
  return [v.year, v.make, v.model].map((x) => text(x).trim()).filter(Boolean).join(' ') || 'Vehicle';
}
