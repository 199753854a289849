// The settings dialog, the add-account form, the welcome screens and what's new, on the
// browser preview's sample mail.
import { join } from 'node:path';

// The preview is a build given no outside address: no Sponsor section. The "release" switch of the
// page address stands in for a build given every address.
const sections = ['Accounts', 'Signatures', 'Sync and storage', 'Appearance', 'Privacy', 'Rules', 'Notifications', 'About'];
// What a build may offer only with its addresses set.
const promisesNeedingAnAddress = [
  'View the code', 'GitHub', 'Sponsor on GitHub', 'Privacy page', 'See all changes', 'Open the download page', 'Check now',
];

export function settingsTests({ openPage, check, results }) {
  const ready = (page) => page.getByRole('option').filter({ hasText: 'Dinner on Friday?' }).waitFor();
  const settings = (page) => page.getByRole('dialog', { name: 'Settings' });
  const openSettings = async (page, section) => {
    await ready(page);
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    if (section) await settings(page).getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: section, exact: true }).click();
    return settings(page);
  };
  const chip = (scope, group, name) => scope.getByRole('radiogroup', { name: group }).getByRole('radio', { name, exact: true });
  const alert = (scope) => scope.getByRole('alert');
  const accountAddresses = (dialog) => dialog.locator('li .selectable').allTextContents();

  return [
    ['every settings section in the light and the dark theme', async () => {
      for (const colorScheme of ['light', 'dark']) {
        const { page, finish } = await openPage({ colorScheme });
        const dialog = await openSettings(page);
        for (const section of sections) {
          await dialog.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: section, exact: true }).click();
          await dialog.getByRole('heading', { name: section, level: 3 }).waitFor();
          check(await dialog.getByRole('button', { name: section, exact: true }).getAttribute('aria-current') === 'page', `${section} is not marked current`);
          await page.screenshot({ path: join(results, `settings-${section.toLowerCase().replaceAll(' ', '-')}-${colorScheme}.png`) });
        }
        // The section shown last comes back; Escape closes the box opened from the sidebar.
        await dialog.getByRole('button', { name: 'Close settings' }).click();
        await page.getByRole('button', { name: 'Settings', exact: true }).click();
        await page.keyboard.press('Escape');
        check(await dialog.count() === 0, 'Escape does not close the settings');
        await page.getByRole('button', { name: 'Settings', exact: true }).click();
        await dialog.getByRole('heading', { name: 'About', level: 3 }).waitFor();
        await finish();
      }
    }],
    ['choices are stored at once and show again, absent values show their defaults', async () => {
      const { page, finish } = await openPage({ colorScheme: 'light' });
      const dialog = await openSettings(page, 'Appearance');
      check(await chip(dialog, 'Theme', 'Match system').getAttribute('aria-checked') === 'true', 'an absent theme is not "Match system"');
      check(await chip(dialog, 'Undo send', '10 seconds').getAttribute('aria-checked') === 'true', 'an absent undo window is not 10 seconds');
      await chip(dialog, 'Theme', 'Dark').click();
      await page.waitForFunction(() => getComputedStyle(document.body).backgroundColor === 'rgb(27, 30, 36)');
      await chip(dialog, 'Message list density', 'Compact').click();
      await dialog.getByRole('button', { name: 'Notifications', exact: true }).click();
      await chip(dialog, 'When the window is closed', 'Quit Larkpost').click();
      await dialog.getByRole('button', { name: 'Close settings' }).click();
      await page.getByRole('button', { name: 'Settings', exact: true }).click();
      check(await chip(dialog, 'When the window is closed', 'Quit Larkpost').getAttribute('aria-checked') === 'true', 'the tray choice is lost');
      await dialog.getByRole('button', { name: 'Appearance', exact: true }).click();
      check(await chip(dialog, 'Theme', 'Dark').getAttribute('aria-checked') === 'true', 'the theme choice is lost');
      check(await chip(dialog, 'Message list density', 'Compact').getAttribute('aria-checked') === 'true', 'the density choice is lost');
      await finish();
    }],
    ['accounts reorder with the keyboard, removal asks first', async () => {
      const { page, finish } = await openPage();
      const dialog = await openSettings(page, 'Accounts');
      const before = await accountAddresses(dialog);
      check(before.length === 3, `${before.length} accounts listed`);
      const handle = dialog.getByRole('button', { name: `Move ${before[0]}. Drag it, or press the up or down arrow.` });
      await handle.focus();
      await page.keyboard.press('ArrowUp');
      await page.waitForTimeout(200);
      check(JSON.stringify(await accountAddresses(dialog)) === JSON.stringify(before), 'ArrowUp on the first account moved it');
      await page.keyboard.press('ArrowDown');
      const wanted = [before[1], before[0], before[2]];
      await page.waitForFunction(
        (order) => JSON.stringify([...document.querySelectorAll('[role=dialog] li .selectable')].map((e) => e.textContent)) === order,
        JSON.stringify(wanted),
      );
      // The folder pane's account sections, after the favourites, follow the stored order.
      const folderPane = await page.getByRole('navigation', { name: 'Folders' }).textContent();
      check(folderPane.lastIndexOf(before[1]) < folderPane.lastIndexOf(before[0]), 'the folder pane keeps the old order');
      await dialog.getByRole('button', { name: `Remove ${before[2]}` }).click();
      await dialog.getByText('Remove from this computer?').waitFor();
      await dialog.getByRole('button', { name: 'Keep' }).click();
      check(await dialog.getByText('Remove from this computer?').count() === 0, 'Keep does not withdraw the question');
      await dialog.getByRole('button', { name: `Remove ${before[2]}` }).click();
      await dialog.getByRole('button', { name: 'Remove', exact: true }).click();
      await alert(dialog).getByText('Removing accounts works in the desktop app. This browser preview uses sample mail.').waitFor();
      check(await dialog.getByText('Remove from this computer?').count() === 1, 'a refused removal does not ask again');
      await finish();
    }],
    ['the add-account form checks its fields in order, guesses hosts and moves ports', async () => {
      const { page, finish } = await openPage();
      await ready(page);
      await page.getByRole('button', { name: 'Settings', exact: true }).click();
      await settings(page).getByRole('button', { name: 'Add account' }).click();
      const dialog = page.getByRole('dialog', { name: 'Add account' });
      await dialog.waitFor();
      check(await settings(page).count() === 0, 'the settings stay open under the add-account form');
      const submit = dialog.getByRole('button', { name: 'Add account' });
      const field = (name) => dialog.getByLabel(name, { exact: true });
      const errorAfterSubmit = async (expected) => {
        await submit.click();
        const text = await alert(dialog).textContent();
        check(text === expected, `the form says "${text}", not "${expected}"`);
      };
      await errorAfterSubmit('Enter a full email address.');
      await field('Email address').fill('Ann@Example.ORG');
      check(await field('Incoming server (IMAP) host').inputValue() === 'imap.example.org', 'the incoming host is not guessed in lower case');
      check(await field('Outgoing server (SMTP) host').inputValue() === 'smtp.example.org', 'the outgoing host is not guessed');
      await errorAfterSubmit('Enter the password for this account.');
      await field('Password').fill('  secret ');
      await field('Incoming server (IMAP) host').fill('');
      await errorAfterSubmit('Enter the incoming mail server.');
      await field('Email address').fill('ann@mail.example.org');
      check(await field('Incoming server (IMAP) host').inputValue() === '', 'a host the user cleared follows the address again');
      check(await field('Outgoing server (SMTP) host').inputValue() === 'smtp.mail.example.org', 'the untouched host stops following');
      await field('Incoming server (IMAP) host').fill('mail.example.org');
      await field('Incoming server (IMAP) port').fill('65536');
      await errorAfterSubmit('Enter a port between 1 and 65535.');
      await field('Incoming server (IMAP) port').fill('993');
      await field('Incoming server (IMAP) encryption').selectOption('starttls');
      check(await field('Incoming server (IMAP) port').inputValue() === '143', 'STARTTLS does not move 993 to 143');
      await field('Outgoing server (SMTP) port').fill('2525');
      await field('Outgoing server (SMTP) encryption').selectOption('none');
      check(await field('Outgoing server (SMTP) port').inputValue() === '2525', 'a typed port is replaced');
      await dialog.getByText('Without encryption your password and mail travel unprotected.', { exact: false }).waitFor();
      // Past the form's checks, the back end's refusal is shown as it is.
      await errorAfterSubmit('Adding accounts works in the desktop app. This browser preview uses sample mail.');
      // Closing keeps what was typed; Google's password mode wants the app password.
      await dialog.getByRole('button', { name: 'Cancel' }).click();
      await page.getByRole('button', { name: 'Settings', exact: true }).click();
      await settings(page).getByRole('button', { name: 'Add account' }).click();
      check(await field('Outgoing server (SMTP) port').inputValue() === '2525', 'reopening forgets the form');
      await chip(dialog, 'Account type', 'Google').click();
      check(await dialog.getByRole('alert').count() === 0, 'changing the type keeps the error');
      check(await field('App password').inputValue() === '  secret ', 'the password is lost on changing the type');
      await field('App password').fill(' ');
      await errorAfterSubmit('Paste the app password you created in your Google account.');
      await dialog.getByRole('button', { name: 'Advanced: sign in with Google instead' }).click();
      await dialog.getByRole('button', { name: 'Sign in with Google' }).click();
      await alert(dialog).getByText('Google sign-in works in the desktop app.', { exact: false }).waitFor();
      await dialog.getByRole('button', { name: 'Settings', exact: true }).click();
      await settings(page).getByRole('heading', { name: 'Accounts', level: 3 }).waitFor();
      await page.screenshot({ path: join(results, 'add-account-to-settings.png') });
      await finish();
    }],
    ['a signature picture is scaled to at most 320 px, and a new signature is saved', async () => {
      const { page, finish } = await openPage();
      const dialog = await openSettings(page, 'Signatures');
      await dialog.getByRole('button', { name: 'New signature' }).click();
      await dialog.getByRole('textbox', { name: 'Signature' }).waitFor();
      check(await dialog.getByRole('radio', { name: 'No picture' }).getAttribute('aria-checked') === 'true', 'a new signature has a picture layout');
      await dialog.getByRole('radio', { name: 'Above the text' }).click();
      const png = await page.evaluate(() => {
        const canvas = document.createElement('canvas');
        canvas.width = 800;
        canvas.height = 400;
        const context = canvas.getContext('2d');
        context.fillStyle = '#378add';
        context.fillRect(0, 0, 800, 400);
        return canvas.toDataURL('image/png').split(',')[1];
      });
      await dialog.locator('input[type=file]').setInputFiles({ name: 'logo.png', mimeType: 'image/png', buffer: Buffer.from(png, 'base64') });
      const preview = dialog.getByLabel('Signature preview').locator('img');
      await preview.waitFor();
      const size = await preview.evaluate(async (image) => {
        await image.decode();
        return [image.naturalWidth, image.naturalHeight];
      });
      check(size[0] === 320 && size[1] === 160, `the picture is ${size.join(' x ')}`);
      await dialog.getByRole('status').getByText('Saved').waitFor();
      await dialog.locator('input[type=file]').setInputFiles({ name: 'notes.png', mimeType: 'image/png', buffer: Buffer.from('not a picture') });
      await alert(dialog).getByText('That file could not be read as a picture.').waitFor();
      await page.screenshot({ path: join(results, 'signature-picture.png') });
      // A change typed just before the dialog closes is still stored.
      await dialog.getByLabel('Name', { exact: true }).fill('Logo');
      await page.keyboard.press('Escape');
      await page.getByRole('button', { name: 'Settings', exact: true }).click();
      await dialog.getByRole('button', { name: 'Logo', exact: true }).waitFor();
      await finish();
    }],
    ['a signature typed in its editor is saved, and another signature starts the editor afresh', async () => {
      const { page, finish } = await openPage();
      const dialog = await openSettings(page, 'Signatures');
      const editor = dialog.getByRole('textbox', { name: 'Signature' });
      const shows = (html) => page.waitForFunction(
        (wanted) => document.querySelector('[role=dialog] [role=textbox][aria-label=Signature]')?.innerHTML === wanted,
        html,
      );
      const select = (name) => dialog.getByRole('button', { name, exact: true }).click();
      await select('Personal');
      await shows('<p>Sam</p>');
      await editor.click();
      await page.keyboard.press('End');
      await page.keyboard.type(' Carter');
      await dialog.getByRole('status').getByText('Saved').waitFor();
      await select('Studio');
      await shows('<p>Sam Carter<br>Designer, Studio North</p>');
      // Switching within the save delay stores the change typed just before.
      await editor.click();
      await page.keyboard.press('Control+End');
      await page.keyboard.type('!');
      await select('Personal');
      await shows('<p>Sam Carter</p>');
      await dialog.getByRole('status').getByText('Saved').waitFor();
      await select('Studio');
      await shows('<p>Sam Carter<br>Designer, Studio North!</p>');
      // A click on the chip already open keeps what was just typed, and the next change saves it.
      await editor.click();
      await page.keyboard.press('Control+End');
      await page.keyboard.type('?');
      await select('Studio');
      await dialog.getByLabel('Name', { exact: true }).fill('Studio work');
      await dialog.getByRole('status').getByText('Saved').waitFor();
      await select('Personal');
      await shows('<p>Sam Carter</p>');
      await select('Studio work');
      await shows('<p>Sam Carter<br>Designer, Studio North!?</p>');
      await finish();
    }],
    ['the rules editor shows the back end\'s refusals and saves a rule', async () => {
      const { page, finish } = await openPage();
      const dialog = await openSettings(page, 'Rules');
      await dialog.getByRole('button', { name: 'New rule' }).click();
      await dialog.getByRole('button', { name: 'Save rule' }).click();
      await alert(dialog).getByText('Give the rule a name.').waitFor();
      await dialog.getByLabel('Name', { exact: true }).fill('Receipts');
      await dialog.getByRole('button', { name: 'Save rule' }).click();
      await alert(dialog).getByText('Add a sender or a subject to match.').waitFor();
      await dialog.getByLabel('Then').selectOption('category');
      check(await dialog.getByLabel('Category', { exact: true }).inputValue() === 'Blue', 'the category action does not start with Blue');
      await dialog.getByLabel('Sender contains').fill('receipts@');
      await dialog.getByRole('button', { name: 'Save rule' }).click();
      await dialog.getByText('from "receipts@" → Set category: Blue').waitFor();
      check(await dialog.getByRole('button', { name: 'Save rule' }).count() === 0, 'the editor stays open after saving');
      await finish();
    }],
    ['a blocked sender is unblocked on the Privacy page', async () => {
      const { page, finish } = await openPage({ path: '/?release' });
      await ready(page);
      await page.getByRole('option').filter({ hasText: 'Pull request #42' }).click({ button: 'right' });
      await page.getByRole('menuitem', { name: 'Block sender' }).click();
      const dialog = await openSettings(page, 'Privacy');
      check(await chip(dialog, 'Anonymous usage count', 'Off').getAttribute('aria-checked') === 'true', 'an absent usage count is not Off');
      check(await chip(dialog, 'Remove trackers from mail', 'On').getAttribute('aria-checked') === 'true', 'absent tracker removal is not On');
      const blocked = dialog.getByRole('list', { name: 'Blocked senders' });
      await blocked.getByText('notifications@github.com').waitFor();
      await blocked.getByRole('button', { name: 'Unblock' }).click();
      await dialog.getByText('Nobody is blocked.').waitFor();
      await finish();
    }],
    ['About with an update for a deb package shows the apt command', async () => {
      const { page, finish } = await openPage({ path: '/?update' });
      await page.getByRole('button', { name: 'Update available: 0.2.0' }).click();
      const dialog = settings(page);
      await dialog.getByRole('heading', { name: 'About', level: 3 }).waitFor();
      await dialog.getByText('Browser preview on sample mail').waitFor();
      await dialog.getByText('Version 0.2.0 is available').waitFor();
      await dialog.getByText('sudo apt update && sudo apt install --only-upgrade larkpost').waitFor();
      check(await dialog.getByRole('button', { name: 'Open the download page' }).count() === 0, 'a deb package is sent to the download page');
      check(await dialog.getByText('Mail database').count() === 0, 'the preview shows database lines');
      await page.screenshot({ path: join(results, 'about-update.png') });
      await finish();
    }],
    ['the welcome screens wait for the usage answer on the Look step', async () => {
      const { page, finish } = await openPage({ path: '/?release' });
      const dialog = await openSettings(page, 'About');
      await dialog.getByRole('button', { name: 'Show the welcome screens again' }).click();
      const welcome = page.getByRole('dialog', { name: 'Welcome to Larkpost' });
      await welcome.getByRole('heading', { name: 'Mail that stays yours' }).waitFor();
      check(await dialog.count() === 0, 'the settings stay open over the welcome screens');
      await page.keyboard.press('Control+N');
      check(await page.getByRole('dialog', { name: 'Add account' }).count() === 0, 'window keys act under the welcome screens');
      await welcome.getByRole('button', { name: 'Get started' }).click();
      await welcome.getByText(/^3 accounts added$/).waitFor();
      await welcome.getByRole('group', { name: 'Step 2 of 4: Account' }).waitFor();
      await welcome.getByRole('button', { name: 'Continue' }).click();
      const next = welcome.getByRole('button', { name: 'Continue' });
      check(await next.isDisabled(), 'Continue is enabled before the usage answer');
      await welcome.getByText('Answer above to continue').waitFor();
      await welcome.getByRole('button', { name: 'See what is sent' }).click();
      await welcome.getByText('Everything the request contains').waitFor();
      await welcome.getByRole('radio', { name: 'Dark' }).click();
      await page.waitForFunction(() => getComputedStyle(document.body).backgroundColor === 'rgb(27, 30, 36)');
      await page.screenshot({ path: join(results, 'welcome-look.png') });
      await welcome.getByRole('radio', { name: 'No, thanks' }).click();
      check(!(await next.isDisabled()), 'Continue stays disabled after the answer');
      await next.click();
      await welcome.getByRole('heading', { name: "You're all set" }).waitFor();
      await welcome.getByRole('button', { name: 'Open my inbox' }).click();
      check(await welcome.count() === 0, 'the welcome screens stay');
      // The answer shows as chosen when the screens come back.
      await openSettings(page, 'About');
      await dialog.getByRole('button', { name: 'Show the welcome screens again' }).click();
      await welcome.getByRole('button', { name: 'Get started' }).click();
      await welcome.getByRole('button', { name: 'Continue' }).click();
      check(!(await welcome.getByRole('button', { name: 'Continue' }).isDisabled()), 'a given answer is forgotten');
      await welcome.getByRole('button', { name: 'Skip' }).click();
      await finish();
    }],
    ['with no outside address no page offers a link, button or promise it cannot keep', async () => {
      const offered = async (scope) => (await scope.locator('button, a').allTextContents()).map((text) => text.trim())
        .filter((text) => promisesNeedingAnAddress.some((promise) => text.endsWith(promise)));
      for (const [path, hasAddresses] of [['/', false], ['/?release', true]]) {
        const { page, finish } = await openPage({ path });
        const dialog = await openSettings(page, 'About');
        const nav = dialog.getByRole('navigation', { name: 'Settings sections' });
        check(await nav.getByRole('button', { name: 'Sponsor', exact: true }).count() === (hasAddresses ? 1 : 0), `${path}: the Sponsor section`);
        const about = await offered(dialog);
        const noCheck = await dialog.getByText('This build does not look for new versions').count();
        if (hasAddresses) {
          check(about.includes('View the code') && about.includes('Check now'), `${path}: About offers ${about}`);
          check(await dialog.getByText('Larkpost looks for a new version a few times a day.').count() === 1, `${path}: no update check text`);
        } else {
          check(about.length === 0, `${path}: About offers ${about}`);
          check(noCheck === 1 && await dialog.getByText('looks for a new version').count() === 0, `${path}: About promises an update check`);
          check(await dialog.getByRole('button', { name: 'Read the licence' }).count() === 1, 'the licence is not offered');
        }
        await nav.getByRole('button', { name: 'Privacy', exact: true }).click();
        await dialog.getByRole('heading', { name: 'Privacy', level: 3 }).waitFor();
        for (const group of ['Look for new versions', 'Anonymous usage count']) {
          check(await dialog.getByRole('radiogroup', { name: group }).count() === (hasAddresses ? 1 : 0), `${path}: Privacy's ${group}`);
        }
        check(await dialog.getByText('This build does not look for new versions').count() === (hasAddresses ? 0 : 1), `${path}: Privacy's update sentence`);
        await page.screenshot({ path: join(results, `privacy-${hasAddresses ? 'release' : 'no-addresses'}.png`) });

        await nav.getByRole('button', { name: 'About', exact: true }).click();
        await dialog.getByRole('button', { name: 'Show the welcome screens again' }).click();
        const welcome = page.getByRole('dialog', { name: 'Welcome to Larkpost' });
        await welcome.getByRole('heading', { name: 'Mail that stays yours' }).waitFor();
        const steps = [await offered(welcome)];
        await welcome.getByRole('button', { name: 'Get started' }).click();
        await welcome.getByRole('button', { name: 'Continue' }).click();
        await welcome.getByRole('heading', { name: 'Make it yours' }).waitFor();
        const asked = await welcome.getByText("Let me know you're here").count();
        check(asked === (hasAddresses ? 1 : 0), `${path}: the usage question`);
        if (hasAddresses) await welcome.getByRole('radio', { name: 'No, thanks' }).click();
        const next = welcome.getByRole('button', { name: 'Continue' });
        check(!(await next.isDisabled()), `${path}: Continue waits for a question that is not asked`);
        await next.click();
        await welcome.getByRole('heading', { name: "You're all set" }).waitFor();
        steps.push(await offered(welcome));
        const all = steps.flat();
        check(hasAddresses ? all.includes('View the code') && all.includes('Sponsor on GitHub') : all.length === 0,
          `${path}: the welcome screens offer ${all}`);
        await welcome.getByRole('button', { name: 'Skip' }).click();
        await finish();
      }
      // What's new links to the changes only where the build names their page.
      const { page, finish } = await openPage({ path: '/?whatsnew' });
      const box = page.getByRole('dialog', { name: 'What is new in Larkpost 0.1.4' });
      await box.waitFor();
      check((await offered(box)).length === 0, 'what is new offers a changelog page the build has not');
      await finish();
    }],
    ['what\'s new shows once with the whatsnew switch', async () => {
      const { page, finish } = await openPage({ path: '/?whatsnew' });
      const box = page.getByRole('dialog', { name: 'What is new in Larkpost 0.1.4' });
      await box.waitFor();
      check(await box.getByRole('listitem').count() > 0, 'no changes listed');
      check(await page.evaluate(() => document.activeElement?.textContent) === 'Got it', '"Got it" has no focus');
      await page.screenshot({ path: join(results, 'whats-new.png') });
      await page.keyboard.press('Escape');
      check(await box.count() === 0, 'Escape does not dismiss what is new');
      await page.getByRole('button', { name: 'Settings', exact: true }).click();
      await page.keyboard.press('Escape');
      check(await box.count() === 0, 'what is new comes back');
      await finish();
    }],
  ];
}
