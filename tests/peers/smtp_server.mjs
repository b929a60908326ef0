// A loopback SMTP server for the mail tests (npm smtp-server and mailparser).
//
// usage: node smtp_server.mjs CERT KEY MESSAGES_DIR TOKENS_FILE PORTFILE
//
// Listens on 127.0.0.1 with three faces, each on a port of its own:
//   starttls  plain connection offering STARTTLS; AUTH only after it
//   tls       TLS from the first byte (implicit TLS)
//   plain     no STARTTLS at all (a server that cannot encrypt); AUTH allowed in the clear
// Each offers AUTH PLAIN, LOGIN and XOAUTH2. A password login succeeds for USER/PASSWORD below;
// any other password gets Gmail's refusal "535 5.7.8 Username and Password not accepted". An
// XOAUTH2 login succeeds when its bearer token is one the OAuth stand-in issued (a line
// {"token", "email", "expires_at"} of TOKENS_FILE), not yet expired, for that e-mail address.
//
// Every accepted message is parsed (mailparser) and saved as MESSAGES_DIR/<n>.json:
// {"face", "secure", "auth": {"user", "method"}, "envelope": {"from", "to"}, "subject",
// "from", "to", "date", "message_id", "content_type", "text", "html", "attachments":
// [{"filename", "content_type", "size", "content_base64"}]}. Every AUTH attempt on the plain
// face is also appended to MESSAGES_DIR/plain-auth.jsonl (user and method only), so a test can
// tell that a client sent no credential there. PORTFILE gets {"starttls", "tls", "plain"}
// once all three accept connections.
import fs from 'node:fs';
import path from 'node:path';
import smtpServer from 'smtp-server';
import mailparser from 'mailparser';

const { SMTPServer } = smtpServer;
const { simpleParser } = mailparser;

export const USER = 'shop@vellumark.test';
export const PASSWORD = 'tint-shop-pass-1';

const [cert, key, messagesDir, tokensFile, portFile] = process.argv.slice(2);
if (!portFile) {
  console.error('usage: node smtp_server.mjs CERT KEY MESSAGES_DIR TOKENS_FILE PORTFILE');
  process.exit(2);
}
fs.mkdirSync(messagesDir, { recursive: true });
const tls = { key: fs.readFileSync(key), cert: fs.readFileSync(cert) };
let counter = 0;

function issuedToken(token) {
  let text = '';
  try {
    text = fs.readFileSync(tokensFile, 'utf8');
  } catch {
    return null;
  }
  for (const line of text.split('\n')) {
    if (!line.trim()) continue;
    try {
      const t = JSON.parse(line);
      if (t.token === token) return t;
    } catch {}
  }
  return null;
}

function onAuth(face) {
  return (auth, session, callback) => {
    if (face === 'plain') {
      fs.appendFileSync(path.join(messagesDir, 'plain-auth.jsonl'),
        JSON.stringify({ user: auth.username, method: auth.method }) + '\n');
    }
    if (auth.method === 'XOAUTH2') {
      const t = issuedToken(auth.accessToken);
      const now = Date.now() / 1000;
      if (t && t.email === auth.username && t.expires_at > now) {
        session.authMethod = 'XOAUTH2';
        return callback(null, { user: auth.username });
      }
      return callback(null, {
        data: { status: '401', schemes: 'bearer', scope: 'https://mail.google.com/' },
      });
    }
    if (auth.username === USER && auth.password === PASSWORD) {
      session.authMethod = auth.method;
      return callback(null, { user: auth.username });
    }
    const err = new Error('5.7.8 Username and Password not accepted');
    err.responseCode = 535;
    return callback(err);
  };
}

function onData(face) {
  return (stream, session, callback) => {
    const chunks = [];
    stream.on('data', (c) => chunks.push(c));
    stream.on('end', async () => {
      try {
        const raw = Buffer.concat(chunks);
        const m = await simpleParser(raw);
        const record = {
          face,
          secure: !!session.secure,
          auth: { user: session.user || null, method: session.authMethod || null },
          envelope: {
            from: session.envelope.mailFrom ? session.envelope.mailFrom.address : '',
            to: session.envelope.rcptTo.map((r) => r.address),
          },
          subject: m.subject || '',
          from: m.from ? m.from.text : '',
          from_value: m.from ? m.from.value : [],
          to: m.to ? m.to.text : '',
          to_value: m.to ? m.to.value : [],
          date: m.date ? m.date.toISOString() : null,
          message_id: m.messageId || '',
          content_type: (m.headers.get('content-type') || {}).value || '',
          header_names: [...m.headers.keys()],
          text: m.text || '',
          html: m.html || '',
          attachments: (m.attachments || []).map((a) => ({
            filename: a.filename || '',
            content_type: a.contentType,
            size: a.size,
            content_base64: a.content.toString('base64'),
          })),
        };
        counter += 1;
        const name = `${Date.now()}-${process.pid}-${counter}.json`;
        const tmp = path.join(messagesDir, '.' + name);
        fs.writeFileSync(tmp, JSON.stringify(record, null, 2));
        fs.renameSync(tmp, path.join(messagesDir, name));
        callback();
      } catch (e) {
        callback(e);
      }
    });
  };
}

function makeServer(face) {
  const options = {
    ...tls,
    secure: face === 'tls',
    authMethods: ['PLAIN', 'LOGIN', 'XOAUTH2'],
    onAuth: onAuth(face),
    onData: onData(face),
    logger: false,
    size: 30 * 1024 * 1024,
  };
  if (face === 'plain') {
    options.disabledCommands = ['STARTTLS'];
    options.allowInsecureAuth = true;
  }
  return new SMTPServer(options);
}

const ports = {};
const faces = ['starttls', 'tls', 'plain'];
let listening = 0;
for (const face of faces) {
  const server = makeServer(face);
  server.on('error', (e) => console.error(`smtp ${face}: ${e.message}`));
  server.listen(0, '127.0.0.1', () => {
    ports[face] = server.server.address().port;
    listening += 1;
    if (listening === faces.length) {
      fs.writeFileSync(portFile + '.tmp', JSON.stringify(ports));
      fs.renameSync(portFile + '.tmp', portFile);
    }
  });
}
process.on('SIGTERM', () => process.exit(0));
