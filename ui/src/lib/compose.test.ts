import { describe, expect, it } from 'vitest';
import { futureTime, lastRecipient, nextEightOClock, wantsSuggestions, withSuggestion } from './compose';

describe('the recipient being typed', () => {
  it.each([
    ['sa', 'sa', true],
    ['s', 's', false],
    ['ada@example.org, sa', 'sa', true],
    ['ada@example.org; b', 'b', false],
    ['Ada <ada@example.org>', 'Ada <ada@example.org>', false],
    ['ada@example.org,  ', '', false],
  ])('%j types %j (asks: %s)', (value, typed, asks) => {
    expect(lastRecipient(value)).toBe(typed);
    expect(wantsSuggestions(typed)).toBe(asks);
  });

  it.each([
    ['sa', { name: 'Sam Carter', address: 'sam@x.net' }, 'Sam Carter <sam@x.net>, '],
    ['ada@example.org, sa', { name: 'Sam Carter', address: 'sam@x.net' }, 'ada@example.org, Sam Carter <sam@x.net>, '],
    ['ada@example.org,sa', { name: '', address: 'sam@x.net' }, 'ada@example.org, sam@x.net, '],
    ['sa', { name: '"Carter, Sam" <boss>', address: 'sam@x.net' }, 'Carter  Sam   boss <sam@x.net>, '],
    ['sa', { name: '""', address: 'sam@x.net' }, 'sam@x.net, '],
  ])('%j with %j gives %j', (value, contact, result) => {
    expect(withSuggestion(value, contact)).toBe(result);
  });
});

describe('sending later', () => {
  // The tests run in Europe/Zurich: 8:00 there is 7:00 UTC in winter and 6:00 UTC in summer.
  it.each([
    ['a Monday, Tomorrow', '2026-12-14T15:00:00+01:00', null, '2026-12-15T07:00:00.000Z'],
    ['a Monday, Monday', '2026-12-14T07:00:00+01:00', 1, '2026-12-21T07:00:00.000Z'],
    ['a Sunday, Monday', '2026-12-13T23:30:00+01:00', 1, '2026-12-14T07:00:00.000Z'],
    ['a Saturday before the clocks go forward', '2026-03-28T12:00:00+01:00', null, '2026-03-29T06:00:00.000Z'],
  ])('on %s', (_case, now, weekday, expected) => {
    expect(new Date(nextEightOClock(weekday, new Date(now)) * 1000).toISOString()).toBe(expected);
  });

  it('takes a chosen time as local time and refuses one not in the future', () => {
    const now = new Date('2026-12-17T10:00:00+01:00');
    expect(futureTime('2026-12-17T10:01', now)).toBe(Date.parse('2026-12-17T09:01:00Z') / 1000);
    expect(futureTime('2026-12-17T10:00', now)).toBeNull();
    expect(futureTime('2020-01-01T08:00', now)).toBeNull();
    expect(futureTime('', now)).toBeNull();
  });
});
