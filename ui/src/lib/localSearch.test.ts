import { describe, expect, it } from 'vitest';
import { localSearch } from './localSearch';
import { sampleMessages } from './sampleMail';
import type { SearchFilters } from './types';

const NOW = new Date('2025-03-12T12:00:00');
const messages = sampleMessages(NOW);
const filters = (more: Partial<SearchFilters> = {}): SearchFilters =>
  ({ accountId: null, hasAttachment: false, date: 'any', after: null, before: null, ...more });
const subjects = (query: string, more?: Partial<SearchFilters>) =>
  localSearch(messages, query, filters(more), NOW).map((message) => message.subject);

describe('localSearch', () => {
  it.each([
    ['no words', '   ', undefined, []],
    ['every word must occur', 'invoice greenleaf', undefined, ['Invoice 2024-12', 'Invoice 2024-11']],
    ['by account', 'invoice', { accountId: 2 }, ['Invoice 2024-06']],
    ['older than two years', 'studio', { date: 'older-2y' }, ['Kick-off 2022']],
    ['custom range, before is exclusive', 'invoice', { date: 'custom', after: Math.floor(new Date('2024-11-28T09:00:00').getTime() / 1000), before: Math.floor(new Date('2024-12-29T09:00:00').getTime() / 1000) }, ['Invoice 2024-11']],
    ['with attachments only', 'sam', { hasAttachment: true, accountId: 3 }, ['Contract for the museum project', 'Your receipt from Studio North']],
  ] as const)('%s', (_name, query, more, expected) => {
    expect(subjects(query, more as Partial<SearchFilters> | undefined)).toEqual(expected);
  });

  it('keeps the past year from the same calendar moment', () => {
    const found = subjects('invoice', { date: 'past-year' });
    expect(found).toEqual(['Invoice 2024-12', 'Invoice 2024-11', 'Invoice 2024-06']);
  });
});
