// Drives the built page (dist/) in Debian's Chromium: the browser preview in
// both themes, and the command client through a fake desktop bridge.
// Run `npm run build` first; this script builds nothing itself.
import { createServer } from 'node:http';
import { mkdirSync, readFileSync, statSync } from 'node:fs';
import { extname, join, normalize } from 'node:path';
import { chromium } from 'playwright-core';

const uiRoot = new URL('..', import.meta.url).pathname;
const dist = join(uiRoot, 'dist');
const results = join(uiRoot, 'test-results');
mkdirSync(results, { recursive: true });

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.woff2': 'font/woff2',
  '.svg': 'image/svg+xml',
};

// The same policy the desktop program serves the page with.
const server = createServer((request, response) => {
  const path = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
  const file = normalize(join(dist, path === '/' ? 'index.html' : path));
  let body;
  try {
    if (!file.startsWith(dist) || !statSync(file).isFile()) throw new Error('not found');
    body = readFileSync(file);
  } catch {
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, {
    'Content-Type': types[extname(file)] ?? 'application/octet-stream',
    'Content-Security-Policy': "default-src 'self'",
  });
  response.end(body);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

// Playwright gives each launch a fresh, temporary user-data-dir of its own.
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: [
    '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run',
  ],
});

/** A page that fails its test on any console error, page error or request off the page's own origin. */
async function openPage({ colorScheme = 'light', bridge } = {}) {
  const context = await browser.newContext({ colorScheme, viewport: { width: 1100, height: 760 } });
  const page = await context.newPage();
  const problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console error: ${message.text()} (${message.location().url})`);
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('request', (request) => {
    if (!request.url().startsWith(origin)) problems.push(`request off the page's origin: ${request.url()}`);
  });
  if (bridge) await page.addInitScript(bridge);
  await page.goto(`${origin}/`);
  const finish = async () => {
    await context.close();
    if (problems.length > 0) throw new Error(problems.join('\n'));
  };
  return { page, finish };
}

function check(condition, message) {
  if (!condition) throw new Error(message);
}

const rows = (page) => page.getByTestId('message-row');
const bodyBackground = (page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);

// A stand-in for the desktop shell's bridge: answers as the back end would,
// rejecting with plain text, and lets the test push events.
function fakeBridge(failWith) {
  window.__calls = [];
  window.__handlers = new Map();
  const message = {
    id: 41, accountId: 1, folderId: 10, folderName: 'Inbox', accountAddress: 'me@example.org', fromName: 'Ada Byron',
    fromAddress: 'ada@example.org', to: 'Me', subject: 'Numbers from the bridge', preview: 'It works.',
    date: Math.floor(Date.now() / 1000) - 3600, unread: true, flagged: false, pinned: false, focused: true,
    hasAttachment: false, categories: ['Green'], snoozedUntil: null, auth: null,
  };
  window.__LARKPOST_IPC__ = {
    invoke(name, args) {
      window.__calls.push([name, args]);
      if (name === 'list_messages' && failWith) return Promise.reject(failWith);
      const answers = {
        list_accounts: [{ id: 1, address: 'me@example.org', displayName: 'Me', kind: 'imap', authServer: null }],
        list_messages: [message],
        get_setting: null,
      };
      if (name in answers) return Promise.resolve(answers[name]);
      return Promise.reject(`Command ${name} not found`);
    },
    listen(event, handler) {
      const id = window.__handlers.size + 1;
      window.__handlers.set(id, { event, handler });
      return Promise.resolve(id);
    },
    unlisten(id) {
      window.__handlers.delete(id);
    },
  };
  window.__emit = (event, payload) => {
    for (const entry of window.__handlers.values()) if (entry.event === event) entry.handler(payload);
  };
}

const tests = [
  ['preview renders sample mail in the light theme', async () => {
    const { page, finish } = await openPage({ colorScheme: 'light' });
    await rows(page).first().waitFor();
    check(await rows(page).count() >= 10, 'too few sample messages in every inbox');
    await page.getByText('Dinner on Friday?').waitFor();
    await page.getByText('Browser preview with sample mail').waitFor();
    check(await page.getByRole('img', { name: 'Warning' }).count() >= 2, 'the forged and look-alike senders carry no warning');
    check(await bodyBackground(page) === 'rgb(255, 255, 255)', 'light theme background is not the card colour');
    await page.evaluate(() => document.fonts.ready);
    check(await page.evaluate(() => document.fonts.check('15px "Inter Variable"')), 'Inter is not loaded from the page');
    await page.screenshot({ path: join(results, 'preview-light.png') });
    await finish();
  }],
  ['preview renders sample mail in the dark theme of the system', async () => {
    const { page, finish } = await openPage({ colorScheme: 'dark' });
    await rows(page).first().waitFor();
    check(await bodyBackground(page) === 'rgb(27, 30, 36)', 'dark system theme does not apply the dark tokens');
    await page.screenshot({ path: join(results, 'preview-dark.png') });
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
    check(await bodyBackground(page) === 'rgb(255, 255, 255)', 'a chosen light theme does not win over a dark system');
    await finish();
  }],
  ['the command client resolves through the desktop bridge and follows its events', async () => {
    const { page, finish } = await openPage({ bridge: fakeBridge });
    await page.getByText('Numbers from the bridge').waitFor();
    check(await page.getByText('Browser preview with sample mail').count() === 0, 'the page claims to be the preview');
    const calls = await page.evaluate(() => window.__calls);
    const list = calls.find(([name]) => name === 'list_messages');
    check(JSON.stringify(list[1]) === JSON.stringify({ folderId: -1, focused: null, limit: 50, offset: 0, only: null }),
      `list_messages sent ${JSON.stringify(list[1])}`);
    const before = calls.filter(([name]) => name === 'list_messages').length;
    await page.evaluate(() => window.__emit('mail-changed', 1));
    await page.waitForFunction((count) => window.__calls.filter(([name]) => name === 'list_messages').length > count, before);
    await page.screenshot({ path: join(results, 'bridge.png') });
    await finish();
  }],
  ['a failed command shows the back end text unchanged', async () => {
    const { page, finish } = await openPage({
      bridge: `(${fakeBridge})(${JSON.stringify('The database file could not be read: disk I/O error')})`,
    });
    const alert = page.getByRole('alert');
    await alert.waitFor();
    const text = await alert.textContent();
    check(text === 'The database file could not be read: disk I/O error', `the error line reads "${text}"`);
    check(await rows(page).count() === 0, 'rows shown although loading failed');
    await finish();
  }],
];

let passed = 0;
let failed = 0;
for (const [name, run] of tests) {
  try {
    await run();
    passed++;
    console.log(`ok - ${name}`);
  } catch (error) {
    failed++;
    console.log(`not ok - ${name}\n  ${String(error.message ?? error).replaceAll('\n', '\n  ')}`);
  }
}

await browser.close();
server.close();
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
