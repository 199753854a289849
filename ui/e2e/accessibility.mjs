// The window for people who use the keyboard or a screen reader, on the browser preview's sample
// mail: axe-core's checks on every screen in both themes, and a journey with the keys alone.
import { createRequire } from 'node:module';

const axeSource = createRequire(import.meta.url)('axe-core').source;

// Colours the design fixes that fall short of the contrast axe asks for, by token: the faint
// text colour (dates, previews, hints) and the brand colour as text on the canvas and on selected
// rows. A contrast failure of any other colour fails the test.
const fixedColours = ['--text3', '--brand'];

const sections = ['Accounts', 'Signatures', 'Sync and storage', 'Appearance', 'Privacy', 'Rules', 'Notifications', 'About', 'Sponsor'];

export function accessibilityTests({ openPage, check }) {
  const row = (page, subject) => page.getByRole('option').filter({ hasText: subject });
  const settings = (page) => page.getByRole('dialog', { name: 'Settings' });
  const welcome = (page) => page.getByRole('dialog', { name: 'Welcome to Larkpost' });
  const sectionButton = (page, name) =>
    settings(page).getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name, exact: true });

  /** The critical and serious violations on screen, less contrast failures of the fixed colours. */
  async function violations(page, where) {
    if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(axeSource);
    // The message frame runs no script, so axe cannot look inside it.
    const found = await page.evaluate(async () => (await window.axe.run(document, { iframes: false, resultTypes: ['violations'] })).violations
      .map(({ id, impact, nodes }) => ({
        id, impact, nodes: nodes.map((node) => ({ target: node.target.join(' '), summary: node.failureSummary ?? '', html: node.html })),
      })));
    // Which token each failing colour pair uses is read from the element's computed colour.
    const tokens = await page.evaluate((names) => {
      const root = getComputedStyle(document.documentElement);
      const probe = document.createElement('span');
      document.body.append(probe);
      const values = Object.fromEntries(names.map((name) => {
        probe.style.color = root.getPropertyValue(name).trim();
        return [getComputedStyle(probe).color, name];
      }));
      probe.remove();
      return values;
    }, fixedColours);
    const fixed = async (target) => {
      const colour = await page.evaluate((css) => {
        const element = document.querySelector(css);
        return element ? getComputedStyle(element).color : null;
      }, target);
      return colour !== null && colour in tokens;
    };
    const left = [];
    for (const violation of found) {
      if (violation.impact !== 'critical' && violation.impact !== 'serious') continue;
      const nodes = [];
      for (const node of violation.nodes) {
        if (violation.id === 'color-contrast' && await fixed(node.target)) continue;
        nodes.push(node);
      }
      if (nodes.length > 0) left.push(`${where}: ${violation.id} (${violation.impact}) ${nodes.map((node) => `${node.target} ${node.html.slice(0, 120)} ${node.summary}`).join('\n    ')}`);
    }
    return left;
  }

  const focused = (page) => page.evaluate(() => {
    const element = document.activeElement;
    if (!element || element === document.body) return null;
    return {
      role: element.getAttribute('role') ?? element.tagName.toLowerCase(),
      name: element.getAttribute('aria-label') ?? element.textContent.trim().slice(0, 60),
      selected: element.getAttribute('aria-selected'),
      checked: element.getAttribute('aria-checked'),
      dialog: element.closest('[role=dialog]')?.getAttribute('aria-label')
        ?? element.closest('[role=dialog]')?.querySelector('h2')?.textContent ?? null,
    };
  });

  /** Where the focus is, checked not to be the page's body. */
  async function focus(page, step) {
    const where = await focused(page);
    check(where !== null, `${step}: the focus fell to the page's body`);
    return where;
  }

  /** Presses Tab (or Shift+Tab) until the focus is on what `wanted` accepts. */
  async function tabTo(page, wanted, step, { back = false, presses = 60 } = {}) {
    for (let press = 0; press < presses; press++) {
      await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
      const where = await focus(page, step);
      if (wanted(where)) return where;
    }
    throw new Error(`${step}: ${presses} presses of Tab never reached it`);
  }

  /** Tab goes round inside the open dialog: `presses` presses never leave it. */
  async function tabStaysIn(page, dialog, step, presses = 30) {
    for (let press = 0; press < presses; press++) {
      await page.keyboard.press(press % 7 === 6 ? 'Shift+Tab' : 'Tab');
      const where = await focus(page, step);
      check(where.dialog === dialog, `${step}: Tab left the dialog for ${JSON.stringify(where)}`);
    }
  }

  const named = (name) => (where) => where.name === name;

  return [
    ['axe finds nothing critical or serious on any screen in either theme', async () => {
      const problems = [];
      for (const colorScheme of ['light', 'dark']) {
        // A build with every outside address set, so the Sponsor section and the usage question are there too.
        const { page, finish } = await openPage({ colorScheme, path: '/?release' });
        await row(page, 'Dinner on Friday?').click();
        await page.getByRole('region', { name: 'Reading pane' }).getByRole('heading', { name: 'Dinner on Friday?' }).waitFor();
        problems.push(...await violations(page, `${colorScheme} main window`));
        await page.getByRole('button', { name: 'More actions' }).click();
        await page.getByRole('menuitem', { name: /Move to/ }).click();
        problems.push(...await violations(page, `${colorScheme} the message's menu`));
        await page.keyboard.press('Escape');
        await row(page, 'Your account has been limited').click();
        await page.getByRole('alert').filter({ hasText: 'Sender not confirmed' }).waitFor();
        problems.push(...await violations(page, `${colorScheme} a message with warnings`));

        await page.getByRole('button', { name: 'New mail', exact: true }).click();
        await page.getByRole('region', { name: 'New message' }).waitFor();
        problems.push(...await violations(page, `${colorScheme} composer`));
        await page.getByRole('button', { name: 'Discard draft' }).click();

        await page.getByRole('button', { name: 'Settings', exact: true }).click();
        for (const section of sections) {
          await sectionButton(page, section).click();
          await settings(page).getByRole('heading', { name: section, level: 3 }).waitFor();
          problems.push(...await violations(page, `${colorScheme} settings, ${section}`));
        }
        await sectionButton(page, 'Accounts').click();
        await settings(page).getByRole('button', { name: 'Add account' }).click();
        const form = page.getByRole('dialog', { name: 'Add account' });
        await form.waitFor();
        problems.push(...await violations(page, `${colorScheme} add-account form, IMAP`));
        await form.getByRole('radio', { name: 'Google' }).click();
        problems.push(...await violations(page, `${colorScheme} add-account form, Google`));
        await page.keyboard.press('Escape');

        await page.getByRole('button', { name: 'Settings', exact: true }).click();
        await sectionButton(page, 'About').click();
        await settings(page).getByRole('button', { name: 'Show the welcome screens again' }).click();
        for (const [heading, next] of [['Mail that stays yours', 'Get started'], ['Add your mail account', 'Continue'],
          ['Make it yours', 'Continue'], ["You're all set", null]]) {
          await welcome(page).getByRole('heading', { name: heading }).waitFor();
          if (heading === 'Make it yours') await welcome(page).getByRole('radio', { name: 'No, thanks' }).click();
          problems.push(...await violations(page, `${colorScheme} welcome, ${heading}`));
          if (next) await welcome(page).getByRole('button', { name: next }).click();
        }
        await finish();
      }
      check(problems.length === 0, problems.join('\n'));
    }],
    ['the keys alone: welcome, a message opened with the arrows, a reply, archive and undo, a setting', async () => {
      const { page, finish } = await openPage({ path: '/?release' });
      await row(page, 'Dinner on Friday?').waitFor();
      // Brought back from the About page, as a user may; from here on only keys are pressed.
      await page.getByRole('button', { name: 'Settings', exact: true }).click();
      await sectionButton(page, 'About').click();
      await settings(page).getByRole('button', { name: 'Show the welcome screens again' }).click();
      await welcome(page).waitFor();

      // The welcome screens take the focus on each step's heading and keep Tab inside.
      check((await focus(page, 'welcome')).name === 'Mail that stays yours', 'the welcome does not start on its heading');
      await tabStaysIn(page, 'Welcome to Larkpost', 'welcome');
      await tabTo(page, named('Get started'), 'welcome');
      await page.keyboard.press('Enter');
      check((await focus(page, 'account step')).name === 'Add your mail account', 'the account step does not take the focus');
      await tabTo(page, named('Continue'), 'account step');
      await page.keyboard.press('Enter');
      check((await focus(page, 'look step')).name === 'Make it yours', 'the look step does not take the focus');
      // The usage question is one stop; the arrow key answers it.
      const first = await tabTo(page, (where) => where.role === 'radio' && where.name === 'Count me in', 'usage question');
      check(first.checked === 'false', 'an unanswered question starts answered');
      await page.keyboard.press('ArrowRight');
      const answer = await focus(page, 'usage answer');
      check(answer.name === 'No, thanks' && answer.checked === 'true', `the arrow key does not answer: ${JSON.stringify(answer)}`);
      await tabTo(page, named('Continue'), 'look step');
      await page.keyboard.press('Enter');
      check((await focus(page, 'ready step')).name === "You're all set", 'the last step does not take the focus');
      await tabTo(page, named('Open my inbox'), 'ready step');
      await page.keyboard.press('Enter');
      await welcome(page).waitFor({ state: 'detached' });
      const inbox = await focus(page, 'inbox');
      check(inbox.name === 'Settings', `the focus goes to ${JSON.stringify(inbox)}, not back to Settings`);

      // The list is one stop of Tab; the arrow keys open the next message and the focus follows.
      const list = await tabTo(page, (where) => where.role === 'option', 'message list');
      check(await page.locator('[role=option][tabindex="0"]').count() === 1, 'the list has more than one Tab stop');
      check(list.name.includes('Dinner on Friday?'), `the list's stop is not its first row: ${list.name}`);
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('ArrowDown');
      await row(page, 'Pull request #42').and(page.locator('[aria-selected=true]')).waitFor();
      const opened = await focus(page, 'arrow keys');
      check(opened.role === 'option' && opened.selected === 'true' && opened.name.includes('Pull request #42'),
        `the focus does not follow the open message: ${JSON.stringify(opened)}`);

      // A reply written and sent from the keyboard; the focus comes back to the message's row.
      await page.keyboard.press('Control+R');
      await page.getByRole('region', { name: 'New message' }).waitFor();
      await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Message', null, { timeout: 10_000 })
        .catch(() => check(false, 'the reply does not start in its text'));
      await page.keyboard.type('Looks good to me.');
      await page.keyboard.press('Control+Enter');
      await page.getByRole('region', { name: 'New message' }).waitFor({ state: 'detached' });
      const back = await focus(page, 'after sending');
      check(back.role === 'option' && back.name.includes('Pull request #42'), `after sending the focus is on ${JSON.stringify(back)}`);

      // Archive from the reading pane's toolbar: the focus moves to the row opened in its place.
      const toolbar = await tabTo(page, (where) => where.name === 'Archive', 'toolbar');
      check(toolbar.role === 'button', 'no Archive button');
      await page.keyboard.press('Enter');
      await row(page, 'Pull request #42').waitFor({ state: 'detached' });
      const next = await focus(page, 'after archiving');
      check(next.role === 'option' && next.selected === 'true', `after archiving the focus is on ${JSON.stringify(next)}`);
      await page.keyboard.press('Control+Z');
      await row(page, 'Pull request #42').waitFor();
      await focus(page, 'after the undo');

      // Settings from the keyboard: the focus goes in, stays in, a choice moves with the arrows,
      // and Escape gives the focus back to the Settings button.
      await tabTo(page, named('Settings'), 'to settings', { back: true });
      await page.keyboard.press('Enter');
      await settings(page).waitFor();
      // Opened on the section shown last, About, whose button takes the focus.
      check((await focus(page, 'settings')).name === 'About', 'the settings do not take the focus on their section');
      await tabStaysIn(page, 'Settings', 'settings', 40);
      await tabTo(page, named('Appearance'), 'settings sections');
      await page.keyboard.press('Enter');
      await settings(page).getByRole('heading', { name: 'Appearance', level: 3 }).waitFor();
      const theme = await tabTo(page, (where) => where.role === 'radio' && where.name === 'Match system', 'theme choice');
      check(theme.checked === 'true', 'the theme shows no choice');
      await page.keyboard.press('ArrowRight');
      const light = await focus(page, 'theme choice');
      check(light.name === 'Light' && light.checked === 'true', `the arrow key does not choose: ${JSON.stringify(light)}`);
      check(await page.evaluate(() => document.documentElement.dataset.theme) === 'light', 'the choice is not applied');
      await page.keyboard.press('Escape');
      await settings(page).waitFor({ state: 'detached' });
      check((await focus(page, 'after Escape')).name === 'Settings', 'Escape does not give the focus back to Settings');
      await finish();
    }],
    ['menus take the focus, move with the arrows and give it back on Escape', async () => {
      const { page, finish } = await openPage();
      await row(page, 'Dinner on Friday?').click();
      const more = page.getByRole('button', { name: 'More actions' });
      await more.focus();
      await page.keyboard.press('Enter');
      check((await focus(page, 'menu')).name === 'Reply all', 'the menu does not take the focus');
      await page.keyboard.press('ArrowDown');
      check((await focus(page, 'menu')).name.startsWith('Move to'), 'ArrowDown does not move in the menu');
      await page.keyboard.press('ArrowUp');
      await page.keyboard.press('ArrowUp');
      check((await focus(page, 'menu')).name === 'Save as file…', 'ArrowUp does not go round to the last entry');
      await page.keyboard.press('Escape');
      check(await page.getByRole('menu').count() === 0, 'Escape leaves the menu open');
      check((await focus(page, 'after Escape')).name === 'More actions', 'Escape does not give the focus back');
      // A row's menu opens from the keyboard too, and gives the focus back to the row.
      await row(page, 'Dinner on Friday?').focus();
      await page.keyboard.press('Shift+F10');
      check((await focus(page, 'row menu')).name === 'Archive', 'Shift+F10 does not open the row\'s menu');
      await page.keyboard.press('Escape');
      check((await focus(page, 'after the row menu')).name.includes('Dinner on Friday?'), 'the row menu does not give the focus back');
      // The chips above the list are one stop; the arrows move between them.
      await page.getByRole('toolbar', { name: 'Show' }).getByRole('button', { name: 'All' }).focus();
      await page.keyboard.press('ArrowRight');
      check((await focus(page, 'chips')).name === 'Unread', 'the arrow key does not move between the chips');
      check(await page.getByRole('toolbar', { name: 'Show' }).locator('[tabindex="0"]').count() === 1, 'the chips are more than one stop');
      await finish();
    }],
  ];
}
