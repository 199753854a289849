import { describe, expect, it } from 'vitest';
import { changelogText, compareVersions, parseChangelog, whatsNewFor } from './changelog';

const changelog = parseChangelog(changelogText);

describe('release notes', () => {
  it('lists every version newest first with its changes', () => {
    expect(changelogText.split('\r\n')).toHaveLength(96);
    expect(changelogText.endsWith('\r\n')).toBe(false);
    expect(changelog.map((entry) => [entry.version, entry.changes.length])).toEqual([
      ['0.1.12', 15], ['0.1.11', 5], ['0.1.10', 3], ['0.1.9', 1], ['0.1.8', 2], ['0.1.7', 3], ['0.1.6', 1],
      ['0.1.5', 2], ['0.1.4', 4], ['0.1.3', 1], ['0.1.2', 5], ['0.1.1', 4], ['0.1.0', 6],
    ]);
  });

  it('keeps Markdown code marks as typed and skips plain lines', () => {
    expect(changelog[0].changes[0]).toContain('`mailto:`');
    expect(changelog.flatMap((entry) => entry.changes)).not.toContain('First version.');
  });

  it('reads only well-formed version headings and changes after the first one', () => {
    expect(parseChangelog('- orphan\n## 1.2\n## 1.2.3  \n- a \n## 1.2.4 beta\n- b')).toEqual([
      { version: '1.2.3', changes: ['a', 'b'] },
    ]);
  });

  it.each([
    ['0.1.12', '0.1.9', 1],
    ['0.1.9', '0.1.12', -1],
    ['1.0.0', '0.9.99', 1],
    ['0.1.12', '0.1.12', 0],
  ])('compareVersions(%s, %s)', (a, b, sign) => {
    expect(Math.sign(compareVersions(a, b))).toBe(sign);
  });

  it('shows the changes since the seen version, newest first, titled with the running one', () => {
    const shown = whatsNewFor('0.1.12', '0.1.10', false, changelog)!;
    expect(shown.version).toBe('0.1.12');
    expect(shown.changes).toEqual([...changelog[0].changes, ...changelog[1].changes]);
  });

  it.each([
    ['no seen version on an existing install', '0.1.12', null, false, 15],
    ['the seen version is the running one', '0.1.12', '0.1.12', false, null],
    ['a first run', '0.1.12', null, true, null],
    ['a version the notes do not list', '0.1.13', '0.1.11', false, 15],
    ['nothing between seen and running', '0.1.14', '0.1.12', false, null],
  ])('%s', (_name, running, seen, firstRun, count) => {
    const shown = whatsNewFor(running, seen, firstRun, changelog);
    expect(shown === null ? null : shown.changes.length).toBe(count);
  });
});
