// Drives the built page (dist/) in Debian's Chromium: the mail window on the
// browser preview's sample mail in both themes, and the store through a fake
// desktop bridge.
// Run `npm run build` first; this script builds nothing itself.
import { createServer } from 'node:http';
import { mkdirSync, readFileSync, statSync } from 'node:fs';
import { extname, join, normalize } from 'node:path';
import { chromium } from 'playwright-core';
import { settingsTests } from './settings.mjs';
import { accessibilityTests } from './accessibility.mjs';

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
    'Content-Security-Policy': "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: https:; font-src 'self' data:; connect-src ipc: http://ipc.localhost",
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

/**
 * A page that fails its test on any console error, page error or request off the page's own origin.
 * `remote` answers the page's requests to other origins instead (each one is counted in `fetched`);
 * the refusals of the message frame's own policy are then expected and not errors.
 */
async function openPage({ colorScheme = 'light', bridge, bridgeOptions, path = '/', remote = false } = {}) {
  const context = await browser.newContext({ colorScheme, viewport: { width: 1100, height: 760 } });
  const page = await context.newPage();
  const problems = [];
  const fetched = [];
  page.on('console', (message) => {
    if (remote && /Content Security Policy/.test(message.text())) return;
    if (message.type() === 'error') problems.push(`console error: ${message.text()} (${message.location().url})`);
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('dialog', (dialog) => {
    problems.push(`a dialog opened: ${dialog.message()}`);
    void dialog.dismiss();
  });
  if (remote) {
    // Only what reaches the network is routed: a load the policy refuses never gets here.
    await page.route((url) => !url.href.startsWith(origin), (route) => {
      fetched.push(route.request().url());
      return route.fulfill({ status: 200, contentType: 'image/gif', body: Buffer.from('R0lGODlhAQABAAAAACwAAAAAAQABAAA=', 'base64') });
    });
  } else {
    page.on('request', (request) => {
      if (!request.url().startsWith(origin)) problems.push(`request off the page's origin: ${request.url()}`);
    });
  }
  if (bridge) await page.addInitScript(bridge, bridgeOptions);
  await page.goto(`${origin}${path}`);
  const finish = async () => {
    await context.close();
    if (problems.length > 0) throw new Error(problems.join('\n'));
  };
  return { page, finish, fetched };
}

function check(condition, message) {
  if (!condition) throw new Error(message);
}

const rows = (page) => page.getByRole('option');
const row = (page, subject) => page.getByRole('option').filter({ hasText: subject });
const folder = (page, name) => page.getByRole('navigation', { name: 'Folders' }).getByRole('button', { name, exact: true });
const toast = (page) => page.locator('div[role=status]').filter({ has: page.getByRole('button', { name: 'Dismiss' }) });
const bodyBackground = (page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);

// A stand-in for the desktop shell's bridge: answers as the back end would,
// rejecting with plain text, and lets the test push events.
function fakeBridge() {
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
      const answers = {
        app_info: null,
        update_status: null,
        list_accounts: [{ id: 1, address: 'me@example.org', displayName: 'Me', kind: 'imap', authServer: null }],
        list_folders: [{ id: 10, accountId: 1, name: 'Inbox', role: 'inbox', favorite: false, unread: 1 }],
        list_drafts: [],
        list_signatures: [],
        signature_defaults: [],
        list_messages: [message],
        list_pinned: [],
        get_setting: null,
        set_setting: null,
        mark_ready: null,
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

// A bridge over a mailbox of 2,600 messages in one inbox, answering pages as the back end does.
// With `firstScreen`, the third message is from a brand that the account's server confirmed, the
// list comes after the page's font (as in the window, where the main script takes longer to come
// than the font; a font that comes later changes every row's height), and what the first drawing
// of rows held is written down: the logo, and the list's whole height.
function bigMailboxBridge({ firstScreen = false } = {}) {
  const now = Math.floor(Date.now() / 1000);
  const brand = (at) => firstScreen && at === 2;
  const all = Array.from({ length: 2600 }, (_, at) => ({
    id: at + 1, accountId: 1, folderId: 10, folderName: 'Inbox', accountAddress: 'me@example.org',
    fromName: brand(at) ? 'GitHub' : `Sender ${at + 1}`, fromAddress: brand(at) ? 'noreply@github.com' : `sender${at + 1}@example.org`,
    to: 'Me', subject: `Message number ${at + 1}`, preview: 'A line of text.', date: now - at * 5400, unread: false,
    flagged: false, pinned: false, focused: true, hasAttachment: false, categories: [], snoozedUntil: null,
    auth: brand(at) ? 'id=mx.example.org;spf=pass;dkim=pass;dmarc=pass' : null,
  }));
  window.__pages = [];
  const answers = {
    app_info: null, update_status: null, list_drafts: [], list_signatures: [], signature_defaults: [], list_pinned: [],
    get_setting: null, set_setting: null, mark_ready: null, set_flags: null,
    list_accounts: [{ id: 1, address: 'me@example.org', displayName: 'Me', kind: 'imap', authServer: firstScreen ? 'mx.example.org' : null }],
    list_folders: [{ id: 10, accountId: 1, name: 'Inbox', role: 'inbox', favorite: false, unread: 0 }],
  };
  const fontFirst = firstScreen ? document.fonts.load('15px "Inter Variable"') : Promise.resolve();
  window.__LARKPOST_IPC__ = {
    invoke(name, args) {
      if (name === 'list_messages') {
        window.__pages.push([args.offset, args.limit]);
        return fontFirst.then(() => all.slice(args.offset, args.offset + Math.min(args.limit, 500)));
      }
      if (name === 'get_message') {
        return Promise.resolve({
          ...all[args.id - 1], cc: '', html: null, plain: 'A line of text.', attachments: [], messageIdHeader: null,
          references: null, toAddresses: 'me@example.org', ccAddresses: '', unsubscribe: null, unsubscribeTo: null,
        });
      }
      if (name === 'thread_messages') return Promise.resolve([all[args.id - 1]]);
      if (name in answers) return Promise.resolve(answers[name]);
      return Promise.reject(`Command ${name} not found`);
    },
    listen: () => 1,
    unlisten() {},
  };
  if (!firstScreen) return;
  new MutationObserver((_, observer) => {
    const list = document.querySelector('[role=listbox]');
    if (!list?.querySelector('[role=option]')) return;
    observer.disconnect();
    window.__firstRows = {
      logos: document.querySelectorAll('[aria-label="GitHub logo"]').length,
      height: list.getBoundingClientRect().height,
    };
  }).observe(document, { childList: true, subtree: true });
}

// The preview opens web addresses in a new tab: here they are only written down.
function recordOpenedWindows() {
  window.__opened = [];
  window.open = (url) => {
    window.__opened.push(url);
    return null;
  };
}

/** Drags with the page's own drag events, as a person's mouse would in the window. */
async function dragOnto(page, source, target) {
  const data = await page.evaluateHandle(() => new DataTransfer());
  await source.dispatchEvent('dragstart', { dataTransfer: data });
  await target.dispatchEvent('dragenter', { dataTransfer: data });
  await target.dispatchEvent('dragover', { dataTransfer: data });
  await target.dispatchEvent('drop', { dataTransfer: data });
}

const tests = [
  ['the first rows come with the first screen whole: the brand logo, and the list at its full height', async () => {
    const { page, finish } = await openPage({ bridge: bigMailboxBridge, bridgeOptions: { firstScreen: true } });
    await rows(page).first().waitFor();
    const first = await page.evaluate(() => window.__firstRows);
    check(first.logos === 1, `the first rows were drawn with ${first.logos} logos`);
    // Once the list has measured its rows and drawn itself again, nothing has moved.
    await page.waitForTimeout(500);
    const height = await page.getByRole('listbox', { name: 'Message list' }).evaluate((list) => list.getBoundingClientRect().height);
    check(Math.abs(height - first.height) < 1, `the list was ${first.height} pixels high at first, then ${height}`);
    check(height > 100 * 40, `the list of its first 100 rows is only ${height} pixels high`);
    await finish();
  }],
  ['the three panes with sample mail in the light theme', async () => {
    const { page, finish } = await openPage({ colorScheme: 'light' });
    await row(page, 'Dinner on Friday?').waitFor();
    check(await page.getByRole('navigation', { name: 'Folders' }).isVisible(), 'no folder pane');
    check(await page.getByRole('listbox', { name: 'Message list' }).isVisible(), 'no message list');
    check(await page.getByRole('region', { name: 'Reading pane' }).getByText('Select a message to read it').count() === 1, 'no reading pane');
    check(await folder(page, 'All inboxes 6').getAttribute('aria-current') === null, 'All inboxes is current at start');
    check(await page.locator('[aria-current=page]').textContent() === 'Inbox2', 'the first Inbox is not open at start');
    check(await page.getByRole('group', { name: 'Pinned' }).count() === 1, 'no Pinned group');
    check(await page.getByRole('img', { name: 'Suspicious message' }).count() >= 1, 'the forged sender carries no warning');
    check(await page.getByRole('img', { name: 'GitHub logo' }).count() === 1, 'a confirmed brand sender shows no logo');
    check(await page.getByRole('img', { name: 'PayPal logo' }).count() === 0, 'an unconfirmed sender shows a logo');
    check(await page.getByText('Up to date').isVisible(), 'no sync status line');
    check(await bodyBackground(page) === 'rgb(255, 255, 255)', 'light theme background is not the card colour');
    await page.evaluate(() => document.fonts.ready);
    check(await page.evaluate(() => document.fonts.check('15px "Inter Variable"')), 'Inter is not loaded from the page');
    await page.screenshot({ path: join(results, 'window-light.png') });
    await finish();
  }],
  ['the three panes in the dark theme of the system', async () => {
    const { page, finish } = await openPage({ colorScheme: 'dark' });
    await row(page, 'Dinner on Friday?').waitFor();
    check(await bodyBackground(page) === 'rgb(27, 30, 36)', 'dark system theme does not apply the dark tokens');
    await row(page, 'Dinner on Friday?').click();
    await page.screenshot({ path: join(results, 'window-dark.png') });
    await finish();
  }],
  ['chips narrow the folder, and each empty view has its own text', async () => {
    const { page, finish } = await openPage();
    await row(page, 'Dinner on Friday?').waitFor();
    const all = await rows(page).count();
    await page.getByRole('toolbar', { name: 'Show' }).getByRole('button', { name: 'Unread' }).click();
    await page.waitForFunction((count) => document.querySelectorAll('[role=option]').length < count, all);
    check(await rows(page).filter({ hasText: 'Spotify' }).count() === 0, 'a read message stays under Unread');
    await page.getByRole('toolbar', { name: 'Show' }).getByRole('button', { name: 'Other' }).click();
    await row(page, 'Dinner on Friday?').waitFor({ state: 'detached' });
    check(await row(page, 'Your year in music').count() === 1, 'a mailing is missing under Other');
    await folder(page, 'Deleted items').first().click();
    check(await page.getByRole('toolbar', { name: 'Show' }).getByRole('button', { name: 'Other' }).count() === 0, 'Other offered outside an inbox');
    await page.getByRole('toolbar', { name: 'Show' }).getByRole('button', { name: 'Flagged' }).click();
    await page.getByText('No flagged mail here.').waitFor();
    await finish();
  }],
  ['search with filters, the result line and the server search', async () => {
    const { page, finish } = await openPage();
    await row(page, 'Dinner on Friday?').waitFor();
    await page.keyboard.press('Control+K');
    check(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')) === 'Search mail', 'Ctrl+K does not focus the search');
    await page.keyboard.type('invoice');
    await page.getByText(/^\d+ results$/).waitFor();
    const found = await rows(page).count();
    check(found >= 3, `only ${found} invoices found`);
    check(await page.locator('[aria-current=page]').count() === 0, 'a folder still looks current during a search');
    check(await rows(page).first().textContent().then((text) => text.includes(' · ')), 'a result does not name its folder and account');
    await page.getByRole('toolbar', { name: 'Search filters' }).getByRole('button', { name: 'sam@carter-family.net' }).click();
    await page.getByText('1 result', { exact: true }).waitFor();
    await page.getByRole('button', { name: 'Past year' }).click();
    await page.getByText('No mail matches. Try fewer words or another date range.').waitFor();
    await page.getByRole('button', { name: 'Search the server for more' }).click();
    await toast(page).getByText('The server found nothing more.').waitFor();
    await page.getByRole('button', { name: 'Clear search' }).click();
    await row(page, 'Dinner on Friday?').waitFor();
    check(await page.getByRole('toolbar', { name: 'Search filters' }).count() === 0, 'filters stay after clearing');
    await finish();
  }],
  ['multi-selection with Ctrl and Shift, and its shorter menu acting on all', async () => {
    const { page, finish } = await openPage();
    await row(page, 'Dinner on Friday?').waitFor();
    await row(page, 'Pull request #42').click();
    await row(page, 'Your year in music').click({ modifiers: ['Shift'] });
    check(await page.locator('[role=option][aria-selected=true]').count() === 4, 'Shift does not select the range');
    await row(page, 'Your year in music').click({ modifiers: ['Control'] });
    check(await page.locator('[role=option][aria-selected=true]').count() === 3, 'Ctrl does not toggle a row');
    await row(page, 'Your account has been limited').click({ button: 'right' });
    const labels = await page.getByRole('menu').getByRole('menuitem').allTextContents();
    check(JSON.stringify(labels) === JSON.stringify(['Archive', 'Delete', 'Move to inbox', 'Mark as junk', 'Mark as read', 'Flag']),
      `the menu of a selection of three reads ${JSON.stringify(labels)}`);
    await page.getByRole('menuitem', { name: 'Flag' }).click();
    for (const subject of ['Pull request #42', 'Your account has been limited', 'Re: Flat viewing']) {
      await row(page, subject).getByLabel('Flagged').waitFor();
    }
    await row(page, 'Dinner on Friday?').click({ button: 'right' });
    check(await page.getByRole('menuitem', { name: 'View source' }).count() === 1, 'a row outside the selection gets the short menu');
    check(await page.getByRole('menuitem', { name: /^Block everyone at/ }).count() === 0, 'whole-domain block offered for a free mail sender');
    await page.keyboard.press('Escape');
    await finish();
  }],
  ['archive then Undo, from the menu and from the keyboard', async () => {
    const { page, finish } = await openPage();
    await row(page, 'Pull request #42').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Archive' }).click();
    await toast(page).getByText('1 message archived').waitFor();
    check(await row(page, 'Pull request #42').count() === 0, 'the archived row stays');
    await toast(page).getByRole('button', { name: 'Undo' }).click();
    await toast(page).getByText('Undone').waitFor();
    await row(page, 'Pull request #42').waitFor();
    await row(page, 'Pull request #42').click();
    await page.keyboard.press('Delete');
    await toast(page).getByText('1 message deleted').waitFor();
    await page.keyboard.press('Control+Z');
    await toast(page).getByText('Undone').waitFor();
    await row(page, 'Pull request #42').waitFor();
    await finish();
  }],
  ['drag onto a folder moves, a drop on another account is refused', async () => {
    const { page, finish } = await openPage();
    await row(page, 'Pull request #42').waitFor();
    await dragOnto(page, row(page, 'Pull request #42'), folder(page, 'Archive').first());
    await toast(page).getByText('1 message moved').waitFor();
    check(await row(page, 'Pull request #42').count() === 0, 'the dragged row stays');
    await dragOnto(page, row(page, 'Dinner on Friday?'), folder(page, 'Archive').nth(1));
    await toast(page).getByText('Messages can only be moved within their own account.').waitFor();
    check(await row(page, 'Dinner on Friday?').count() === 1, 'a refused drop moved the message');
    // Drag data that no row wrote is not sent on.
    await folder(page, 'Archive').first().evaluate((target) => {
      const data = new DataTransfer();
      data.setData('application/x-larkpost-messages', '{"ids":["1 OR 1"],"accountId":1}');
      target.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
    });
    await page.waitForTimeout(300);
    check(await toast(page).textContent() === 'Messages can only be moved within their own account.✕', 'a forged drop did something');
    await finish();
  }],
  ['a list of thousands draws only what is in view, scrolls to its end for more and selects rows not drawn', async () => {
    const { page, finish } = await openPage({ bridge: bigMailboxBridge });
    const list = page.getByRole('listbox', { name: 'Message list' });
    const setSize = () => list.getByRole('option').first().getAttribute('aria-setsize').then(Number);
    const scrollToEnd = () => list.evaluate((box) => {
      box.parentElement.scrollTop = box.parentElement.scrollHeight;
    });
    await row(page, 'Message number 1').first().waitFor();
    while (await setSize() < 2000) {
      await scrollToEnd();
      await page.waitForTimeout(30);
    }
    check(await rows(page).count() < 150, `${await rows(page).count()} rows drawn of 2,000`);
    await scrollToEnd();
    await page.waitForFunction(() => document.querySelector('[role=option]').getAttribute('aria-setsize') === '2100');
    const asked = await page.evaluate(() => window.__pages.at(-1));
    check(asked[0] === 2000, `the next page was asked from ${asked[0]}`);

    const scrollToTop = () => list.evaluate((box) => {
      box.parentElement.scrollTop = 0;
    });
    const inView = (locator) => locator.evaluate((element) => {
      const box = element.closest('[role=listbox]').parentElement.getBoundingClientRect();
      const at = element.getBoundingClientRect();
      // The list scrolls by whole pixels; rows may end on a fraction of one.
      return at.top >= box.top - 1 && at.bottom <= box.bottom + 1;
    });
    const at = (place) => page.locator(`[role=option][aria-posinset="${place}"]`);

    // At the end of the list, the row drawn last is told its place in the whole.
    await page.waitForFunction(() => {
      const last = [...document.querySelectorAll('[role=option]')].at(-1);
      const box = last.closest('[role=listbox]').parentElement;
      box.scrollTop = box.scrollHeight;
      return last.getAttribute('aria-posinset') === last.getAttribute('aria-setsize');
    }, null, { polling: 100 });
    const last = rows(page).last();
    const place = Number(await last.getAttribute('aria-posinset'));
    check(place >= 2100, `the last row is told it is row ${place}`);
    await last.click();
    await page.keyboard.press('ArrowUp');
    check(await at(place - 1).getAttribute('aria-selected') === 'true', 'ArrowUp does not step back');

    // A row chosen by keys comes into view though it was not drawn when the key was pressed.
    await scrollToTop();
    await at(1).click();
    await scrollToEnd();
    await page.waitForFunction(() => !document.querySelector('[role=option][aria-posinset="2"]'));
    await page.keyboard.press('ArrowDown');
    await at(2).waitFor();
    check(await at(2).getAttribute('aria-selected') === 'true', 'ArrowDown does not select the second row');
    check(await inView(at(2)), 'a row chosen by keys stays out of view');

    // A range from the first row to one drawn at the end covers every row between, drawn or not.
    await scrollToTop();
    await at(1).click();
    await scrollToEnd();
    await page.waitForTimeout(100);
    const end = rows(page).last();
    const count = await end.getAttribute('aria-posinset');
    await end.click({ modifiers: ['Shift'] });
    await page.getByText(`${count} messages selected`).waitFor();
    await finish();
  }],
  ['keyboard: arrows open messages, the mod keys leave text fields alone, resizers keep their limits', async () => {
    const { page, finish } = await openPage();
    await row(page, 'Dinner on Friday?').waitFor();
    await page.locator('body').click({ position: { x: 900, y: 400 } });
    await page.keyboard.press('ArrowDown');
    check(await row(page, 'Dinner on Friday?').getAttribute('aria-selected') === 'true', 'ArrowDown does not open the first message');
    await page.keyboard.press('ArrowDown');
    check(await row(page, 'Pull request #42').getAttribute('aria-selected') === 'true', 'ArrowDown does not step on');
    await page.keyboard.press('Control+U');
    await row(page, 'Pull request #42').getByRole('img', { name: 'Unread' }).waitFor();
    await page.getByRole('textbox', { name: 'Search mail' }).focus();
    await page.keyboard.press('Delete');
    check(await row(page, 'Pull request #42').count() === 1, 'Delete in the search box deleted the message');
    const separator = page.getByRole('separator', { name: 'Resize folder pane' });
    await separator.focus();
    for (let i = 0; i < 5; i++) await page.keyboard.press('ArrowLeft');
    check(await separator.getAttribute('aria-valuenow') === '160', 'the folder pane goes below 160 px');
    const box = await separator.boundingBox();
    await page.mouse.move(box.x, box.y + 100);
    await page.mouse.down();
    await page.mouse.move(box.x + 600, box.y + 100);
    await page.mouse.up();
    check(await separator.getAttribute('aria-valuenow') === '360', 'the folder pane goes past 360 px');
    await finish();
  }],
  ['the syncerror switch shows the failing account in the status line and its popup', async () => {
    const { page, finish } = await openPage({ path: '/?syncerror' });
    const line = page.getByRole('button', { name: /AUTHENTICATIONFAILED/ });
    await line.waitFor();
    await line.click();
    const popup = page.getByRole('dialog', { name: 'Sync status' });
    await popup.getByText('Syncing Inbox: 1,200 of 5,400').waitFor();
    check(await popup.getByRole('button', { name: 'Account settings' }).count() === 1, 'no way to the account settings');
    await page.screenshot({ path: join(results, 'sync-error.png') });
    await page.keyboard.press('Escape');
    check(await popup.count() === 0, 'Escape does not close the popup');
    await finish();
  }],
  ['the update switch shows the update badge', async () => {
    const { page, finish } = await openPage({ path: '/?update' });
    await page.getByRole('button', { name: 'Update available: 0.2.0' }).waitFor();
    await finish();
  }],
  ['the store starts through the desktop bridge and reloads on mail-changed', async () => {
    const { page, finish } = await openPage({ bridge: fakeBridge });
    await page.getByText('Numbers from the bridge').waitFor();
    const calls = await page.evaluate(() => window.__calls);
    const list = calls.find(([name]) => name === 'list_messages');
    check(JSON.stringify(list[1]) === JSON.stringify({ folderId: 10, focused: null, limit: 100, offset: 0, only: null }),
      `list_messages sent ${JSON.stringify(list[1])}`);
    check(calls.some(([name]) => name === 'mark_ready'), 'start-up is not reported');
    const before = calls.filter(([name]) => name === 'list_messages').length;
    await page.evaluate(() => window.__emit('mail-changed', 1));
    await page.waitForFunction((count) => window.__calls.filter(([name]) => name === 'list_messages').length > count, before);
    await finish();
  }],
  ['the message frame: sample HTML, images only after "Show images", links only through openLink', async () => {
    const { page, finish, fetched } = await openPage({ remote: true, bridge: recordOpenedWindows });
    await row(page, 'Spring open day').click();
    const frame = page.frameLocator('iframe[title=Message]');
    await frame.getByText('spring open day').waitFor();
    check(await page.locator('iframe[title=Message]').getAttribute('sandbox') === 'allow-same-origin', 'the frame may do more than show');
    check(await frame.locator('a[target]').count() === 0, 'a link keeps its target');
    check(await frame.locator('a', { hasText: 'Add to calendar' }).getAttribute('href') === null, 'a javascript: link stays a link');
    check(await frame.locator('a', { hasText: 'RSVP' }).getAttribute('href') === null, 'a relative link stays a link');
    await page.getByText('Images from the internet are hidden to protect your privacy.').waitFor();
    check(await page.getByRole('button', { name: 'Always from this sender' }).count() === 1, 'a confirmed sender cannot be trusted with images');
    await page.waitForTimeout(300);
    check(fetched.length === 0, `fetched before "Show images": ${fetched}`);

    const programme = frame.getByText('See the programme');
    await programme.click();
    await programme.click({ modifiers: ['Control'] });
    await programme.click({ modifiers: ['Shift'] });
    await programme.click({ button: 'middle' });
    await page.waitForFunction(() => window.__opened.length === 4);
    await frame.getByText('Add to calendar').click();
    await frame.getByText('RSVP').click();
    await page.waitForTimeout(300);
    const opened = await page.evaluate(() => window.__opened);
    check(JSON.stringify(opened) === JSON.stringify(Array(4).fill('https://studio-north.org/open-day')), `opened ${JSON.stringify(opened)}`);
    check(page.context().pages().length === 1, 'a click opened a window of its own');
    await frame.getByText('spring open day').waitFor();

    await page.getByRole('button', { name: 'Show images' }).click();
    await page.waitForFunction(() => document.querySelector('iframe[title=Message]').contentDocument.images[0]?.complete);
    // A background in an inline style loads under the same rule as the picture.
    for (let i = 0; i < 50 && fetched.length < 2; i += 1) await page.waitForTimeout(100);
    check(JSON.stringify([...fetched].sort()) === JSON.stringify(['https://images.studio-north.org/open-day.jpg',
      'https://images.studio-north.org/paper.png']), `fetched ${fetched}`);
    check(await page.getByText('Images from the internet are hidden').count() === 0, 'the notice stays after "Show images"');
    const height = await page.locator('iframe[title=Message]').evaluate((element) => element.getBoundingClientRect().height);
    check(height > 240, `the frame did not grow to its content (${height} px)`);
    await page.screenshot({ path: join(results, 'reading-pane.png') });

    await frame.getByText('Write to us').click();
    await page.getByRole('heading', { name: 'Spring open day at the studio' }).waitFor({ state: 'detached' });
    check((await page.evaluate(() => window.__opened)).length === 4, 'a mailto: link left the program');
    await finish();
  }],
  ['the reading pane: warnings, unsubscribing, the source and a quick reply', async () => {
    const { page, finish } = await openPage({ remote: true });
    await row(page, 'Spring open day').click();
    const warning = page.getByRole('alert').filter({ hasText: 'Block' });
    await warning.getByText('Misleading link, and 1 more reason').waitFor();
    await warning.getByRole('button', { name: 'Details' }).click();
    const reasons = await warning.getByRole('listitem').allTextContents();
    check(JSON.stringify(reasons) === JSON.stringify([
      'A link shows "studio.org" but leads to xn--tudio-g2e.org.',
      'A link leads to ѕtudio.org, a name that uses look-alike letters from another alphabet.',
    ]), `the reasons read ${JSON.stringify(reasons)}`);
    check(await warning.getByText('Be careful with this message').isVisible(), 'the open bar keeps its summary');

    await page.getByRole('button', { name: 'Unsubscribe' }).click();
    await page.getByText('Ask Studio North to stop sending you mail? Larkpost sends an unsubscribe message from your address to leave@studio-north.org.').waitFor();
    await page.getByRole('button', { name: 'Unsubscribe' }).click();
    await toast(page).waitFor();
    await page.getByText('This is a mailing.').waitFor();

    await page.getByRole('button', { name: 'More actions' }).click();
    await page.getByRole('menuitem', { name: 'View source' }).click();
    const dialog = page.getByRole('dialog', { name: 'Message source' });
    await dialog.getByText('Subject: Spring open day at the studio').waitFor();
    check(!(await dialog.locator('pre').textContent()).includes('Join us'), 'the headers show the body');
    await dialog.getByRole('button', { name: 'Full source' }).click();
    await dialog.getByText(/Join us for the spring open day/).waitFor();
    await dialog.locator('pre').press('Escape');
    check(await dialog.count() === 0, 'Escape does not close the source');

    const reply = page.getByRole('textbox', { name: 'Reply to Studio North' });
    await reply.fill('See you there.\n\nSam');
    await reply.press('Delete');
    check(await row(page, 'Spring open day').count() === 1, 'a key in the quick reply reached the window');
    await reply.press('Control+Enter');
    await toast(page).getByRole('button', { name: 'Undo' }).waitFor();
    check(await page.getByRole('textbox', { name: 'Reply to Studio North' }).inputValue() === '', 'the sent reply stays in the box');
    await finish();
  }],
  ['the reading pane: a conversation, attachments, a draft and a selection of several', async () => {
    const { page, finish } = await openPage();
    await row(page, 'Re: Flat viewing on Saturday').first().click();
    const conversation = page.getByRole('group', { name: 'Conversation' });
    await conversation.getByText('3 messages in this conversation').click();
    check(await conversation.getByRole('button', { expanded: false }).count() === 1, 'the conversation does not fold');
    check(await conversation.getByRole('button').count() === 1, 'a folded conversation still lists its messages');
    await conversation.getByText('3 messages in this conversation').click();
    await conversation.getByRole('button', { name: /The landlord can show us/ }).click();
    await page.getByRole('heading', { name: 'Flat viewing on Saturday', exact: true }).waitFor();
    check(await conversation.locator('[aria-current=true]').textContent().then((text) => text.includes('The landlord')),
      'the open message is not the current one');

    await row(page, 'Your receipt for Lisbon').click();
    await page.getByTitle('Open Receipt-HM2Q8W.pdf').click();
    await toast(page).getByText(/^Opening attachments works in the desktop app\./).waitFor();

    await folder(page, 'Drafts').first().click();
    await row(page, 'Summer holiday plans').click();
    await page.getByRole('button', { name: 'Edit draft' }).waitFor();
    check(await page.getByRole('button', { name: 'Reply', exact: true }).count() === 0, 'a draft offers Reply');
    check(await page.locator('#quick-reply').count() === 0, 'a draft offers a quick reply');

    await folder(page, /^Inbox/).first().click();
    await row(page, 'Dinner on Friday?').click();
    await row(page, 'Pull request #42').click({ modifiers: ['Control'] });
    await page.getByText('2 messages selected').waitFor();
    await page.getByRole('region', { name: 'Reading pane' }).getByRole('button', { name: 'Mark as read' }).click();
    await row(page, 'Dinner on Friday?').getByRole('img', { name: 'Unread' }).waitFor({ state: 'detached' });
    await finish();
  }],
  ['a mailing with tracking shows the privacy note and no image notice', async () => {
    const { page, finish, fetched } = await openPage({ remote: true });
    await row(page, 'Your year in music').click();
    await page.getByText('Privacy: 1 tracking image removed, tracking removed from 1 link.').waitFor();
    check(await page.getByText('Images from the internet are hidden').count() === 0, 'a removed tracker still counts as an image');
    check(await page.frameLocator('iframe[title=Message]').locator('img').count() === 0, 'the tracker is still in the frame');
    check(fetched.length === 0, `fetched ${fetched}`);
    await finish();
  }],
  ['the composer: a suggestion, autosave under "Written here", Send later and its Cancel', async () => {
    const { page, finish } = await openPage();
    await row(page, 'Dinner on Friday?').waitFor();
    await folder(page, 'Drafts').first().click();
    await page.getByRole('button', { name: 'New mail', exact: true }).click();
    const composer = page.getByRole('region', { name: 'New message' });
    const to = composer.getByRole('textbox', { name: 'To' });
    check(await to.evaluate((field) => field === document.activeElement), 'the To field has no focus in a new message');
    await page.keyboard.type('sa');
    await composer.getByRole('listbox', { name: 'To suggestions' }).getByRole('option').first().click();
    check(/^[^,]+ <[^>]+@[^>]+>, $/.test(await to.inputValue()), `a chosen suggestion reads ${await to.inputValue()}`);
    await composer.getByRole('textbox', { name: 'Subject' }).fill('Plans for the weekend');
    await composer.getByRole('textbox', { name: 'Message' }).click();
    await page.keyboard.type('Shall we go hiking?');
    await composer.getByText('Draft saved').waitFor();
    const written = page.getByRole('group', { name: 'Written here' });
    await written.getByText('Plans for the weekend').waitFor();

    await composer.getByRole('button', { name: 'Send later' }).click();
    await page.getByRole('menuitem', { name: 'Tomorrow at 8:00' }).click();
    await toast(page).getByText(/^Scheduled for .*\. Larkpost must be running then\.$/).waitFor();
    check(await composer.count() === 0, 'the composer stays open after Send later');
    await written.waitFor({ state: 'detached' });
    await toast(page).getByRole('button', { name: 'Cancel' }).click();
    await composer.waitFor();
    check(await composer.getByRole('textbox', { name: 'Subject' }).inputValue() === 'Plans for the weekend', 'the cancelled draft lost its subject');
    check(await composer.getByRole('textbox', { name: 'Message' }).textContent() === 'Shall we go hiking?', 'the cancelled draft lost its text');
    await written.getByText('Plans for the weekend').waitFor();
    await finish();
  }],
  ['the composer: errors, a past schedule, the undo countdown then "Sending…", and Undo', async () => {
    const { page, finish } = await openPage();
    await row(page, 'Dinner on Friday?').waitFor();
    await page.getByRole('button', { name: 'New mail', exact: true }).click();
    const composer = page.getByRole('region', { name: 'New message' });
    await composer.getByRole('button', { name: 'Send', exact: true }).click();
    await composer.getByRole('alert').getByText('Add at least one recipient.').waitFor();
    await composer.getByRole('textbox', { name: 'To' }).fill('sam@carter-family.net');
    await composer.getByRole('textbox', { name: 'Subject' }).fill('Countdown');
    await composer.getByLabel('Send at a chosen time').fill('2020-01-01T08:00');
    await composer.getByRole('button', { name: 'Schedule' }).click();
    await composer.getByRole('alert').getByText('Choose a time in the future.').waitFor();

    // A link typed in the body stays put when clicked, with or without a modifier.
    await composer.getByRole('textbox', { name: 'Message' }).click();
    await page.keyboard.type('See https://example.org/plan ');
    const link = composer.getByRole('textbox', { name: 'Message' }).getByRole('link', { name: 'https://example.org/plan' });
    await link.click({ modifiers: ['Control'] });
    await link.click({ button: 'middle' });
    await page.waitForTimeout(300);
    check(page.context().pages().length === 1, 'a link in the editor opened a page');

    await page.keyboard.press('Control+Enter');
    await toast(page).getByText(/^Sending in (10|9) seconds$/).waitFor();
    await toast(page).getByRole('button', { name: 'Undo' }).click();
    await composer.waitFor();
    check(await composer.getByRole('textbox', { name: 'Subject' }).inputValue() === 'Countdown', 'Undo lost the subject');
    check(await composer.getByText('Draft saved').count() === 1, 'the undone send is not a stored draft');

    // "Sending…" shows for a moment only, possibly between two frames: a mutation observer set up
    // before the click records it the first time it is in the page.
    await page.evaluate(() => {
      const look = () => {
        const shown = [...document.querySelectorAll('div[role=status]')].find((status) => status.textContent.startsWith('Sending…'));
        if (shown && !window.__sending) {
          window.__sending = { undo: [...shown.querySelectorAll('button')].some((button) => button.textContent === 'Undo') };
        }
      };
      new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await composer.getByRole('button', { name: 'Send', exact: true }).click();
    const out = await page.waitForFunction(() => window.__sending, null, { timeout: 15000 });
    check(!(await out.jsonValue()).undo, 'Undo is offered after the message went out');
    await folder(page, 'Sent items').first().click();
    await row(page, 'Countdown').waitFor();
    await finish();
  }],
  ...settingsTests({ openPage, check, results }),
  ...accessibilityTests({ openPage, check }),
];

let passed = 0;
let failed = 0;
// `node e2e/run.mjs WORDS` runs only the tests whose name contains WORDS.
const only = process.argv[2];
for (const [name, run] of tests) {
  if (only && !name.includes(only)) continue;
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
