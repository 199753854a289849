import { describe, expect, it } from 'vitest';
import { groupRuns } from './MessageList';
import { freeMailPattern, readDragPayload, saveFileName, snoozeChoices } from './messageMenu';
import { initials } from './SenderAvatar';
import { syncStatusText } from './Sidebar';

describe('message list helpers', () => {
  it.each([
    ['Q3: résumé/plan?', 'Q3_ r_sum_plan_.eml'],
    ['', 'message.eml'],
    ['x'.repeat(70), `${'x'.repeat(60)}.eml`],
  ])('saves %j as %j', (subject, name) => {
    expect(saveFileName(subject)).toBe(name);
  });

  it.each([
    ['ann@gmail.com', true],
    ['ann@GMX.de', true],
    ['ann@mail.co.uk', true],
    ['news@mailchimp.com', false],
    ['news@mail-shop.com', false],
    ['news@shop.example', false],
  ])('counts %s as free mail: %s', (address, free) => {
    expect(freeMailPattern.test(address)).toBe(free);
  });

  it('snoozes to the next Monday, a week on from a Monday', () => {
    const at = (choice: { at: number }) => new Date(choice.at * 1000);
    const sunday = snoozeChoices(new Date(2025, 2, 16, 21, 30));
    expect(at(sunday[1])).toEqual(new Date(2025, 2, 17, 8, 0));
    expect(at(sunday[2])).toEqual(new Date(2025, 2, 17, 8, 0));
    const monday = snoozeChoices(new Date(2025, 2, 17, 9, 0));
    expect(at(monday[2])).toEqual(new Date(2025, 2, 24, 8, 0));
    expect(monday[0].at).toBe(Math.floor(new Date(2025, 2, 17, 12, 0).getTime() / 1000));
  });

  it.each([
    ['{"ids":[1,2],"accountId":3}', { ids: [1, 2], accountId: 3 }],
    ['{"ids":["1"],"accountId":3}', null],
    ['{"ids":[1.5],"accountId":3}', null],
    ['{"ids":[],"accountId":3}', null],
    ['{"ids":[1],"accountId":"3"}', null],
    ['{"ids":[1]}', null],
    ['[1,2]', null],
    ['not json', null],
  ])('reads the drop %s as %j', (text, payload) => {
    expect(readDragPayload(text)).toEqual(payload);
  });

  it('opens a second group when a label comes back', () => {
    const groups = groupRuns(['a1', 'a2', 'b1', 'a3'], (entry) => entry[0]);
    expect(groups.map((group) => [group.key, group.entries])).toEqual([['a', ['a1', 'a2']], ['b', ['b1']], ['a#2', ['a3']]]);
  });

  it.each([
    ['Ann Lee Smith', 'AL'],
    ['  Ann Lee', 'A'],
    ['', ''],
    ['𝒜lice Brown', '𝒜B'],
  ])('gives %j the initials %j', (name, letters) => {
    expect(initials(name)).toBe(letters);
  });

  it('writes sync counts with digit grouping and the folder being synchronised', () => {
    expect(syncStatusText({ accountId: 1, phase: 'headers', done: 12345, total: 67890, message: 'Inbox' }))
      .toBe('Syncing Inbox: 12,345 of 67,890');
    expect(syncStatusText(undefined)).toBe('');
  });
});
