// Inspection photos in the page: reading a picked or camera file into an image data URL the
// shop program accepts (PNG, JPEG, WebP or GIF; at most 900,000 characters, so large camera
// photos are drawn smaller as JPEG first), and the only URLs ever put into an <img>.

export const MAX_PHOTOS = 8;
export const MAX_PHOTO_CHARS = 900000;
const TYPES = ['image/png', 'image/jpeg', 'image/webp', 'image/gif'];
const SAFE_URL = /^data:image\/(png|jpeg|webp|gif);base64,[A-Za-z0-9+/]+={0,2}$/;

// The URL itself when it is an image data URL of an accepted type, else "" (never SVG, HTML or
// an address that would load something).
export function safePhotoUrl(url) {
  const u = typeof url === 'string' ? url : '';
  return u.length <= MAX_PHOTO_CHARS && SAFE_URL.test(u) ? u : '';
}

function readAsDataUrl(file) {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result || ''));
    r.onerror = () => reject(new Error(`${file.name} could not be read.`));
    r.readAsDataURL(file);
  });
}

function loadImage(url) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('The picture could not be opened.'));
    img.src = url;
  });
}

// Draws the picture at most `edge` pixels on its long side as JPEG, smaller until it fits.
async function shrink(url, name) {
  const img = await loadImage(url);
  for (const [edge, quality] of [[1600, 0.82], [1280, 0.75], [1024, 0.7], [800, 0.65]]) {
    const k = Math.min(1, edge / Math.max(img.naturalWidth, img.naturalHeight));
    const canvas = document.createElement('canvas');
    canvas.width = Math.max(1, Math.round(img.naturalWidth * k));
    canvas.height = Math.max(1, Math.round(img.naturalHeight * k));
    canvas.getContext('2d').drawImage(img, 0, 0, canvas.width, canvas.height);
    const out = canvas.toDataURL('image/jpeg', quality);
    if (out.length <= MAX_PHOTO_CHARS) return out;
  }
  throw new Error(`${name} is too large even when made smaller.`);
}

// { name, data } for a picked file; throws with a sentence for the technician.
export async function readPhoto(file) {
  const name = file.name || 'Inspection photo';
  if (!TYPES.includes(file.type)) throw new Error(`${name} is not a PNG, JPEG, WebP or GIF picture.`);
  let data = await readAsDataUrl(file);
  // A file that only claims to be a picture never gets a preview.
  try {
    await loadImage(data);
  } catch (e) {
    throw new Error(`${name} could not be opened as a picture.`);
  }
  if (data.length > MAX_PHOTO_CHARS) data = await shrink(data, name);
  if (!safePhotoUrl(data)) throw new Error(`${name} is not a picture the shop program accepts.`);
  return { name, data };
}
