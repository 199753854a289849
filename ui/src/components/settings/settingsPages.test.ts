import { describe, expect, it } from 'vitest';
import { sampleAccounts } from '../../lib/sampleMail';
import type { Rule } from '../../lib/types';
import { movedAccounts } from './AccountsSettings';
import { ruleSummary } from './PrivacySettings';
import { otherSignaturesInUse } from './SignaturesSettings';

const ids = (list: { id: number }[] | null) => list?.map((entry) => entry.id) ?? null;

describe('moving an account', () => {
  it.each([
    [1, 1, [2, 1, 3]],
    [3, 0, [3, 1, 2]],
    [1, -1, null],
    [3, 3, null],
    [2, 1, null],
    [9, 0, null],
  ])('account %i to %i gives %j', (id, target, order) => {
    expect(ids(movedAccounts(sampleAccounts, id, target))).toEqual(order);
  });
});

describe('rule summaries', () => {
  const rule = (fields: Partial<Rule>): Rule => ({
    id: 1, name: 'r', enabled: true, fromContains: '', subjectContains: '', action: 'move', target: 'Archive', ...fields,
  });
  it.each([
    [{ fromContains: 'newsletter@' }, 'from "newsletter@" → Move to folder: Archive'],
    [{ fromContains: 'a', subjectContains: 'b', action: 'flag' }, 'from "a" and subject "b" → Flag'],
    [{ subjectContains: 'Invoice', action: 'category', target: 'Blue' }, 'subject "Invoice" → Set category: Blue'],
    [{ subjectContains: 'x', action: 'archive-later' }, 'subject "x" → archive-later'],
  ])('%j reads %j', (fields, text) => expect(ruleSummary(rule(fields))).toBe(text));
});

it('names the other signatures an account uses once each', () => {
  const signatures = [
    { id: 1, name: 'Work', html: '', layout: 'text' as const, image: '' },
    { id: 2, name: 'Short', html: '', layout: 'text' as const, image: '' },
  ];
  expect(otherSignaturesInUse({ accountId: 1, newId: 2, replyId: 2 }, 1, signatures)).toEqual(['Short']);
  expect(otherSignaturesInUse({ accountId: 1, newId: 1, replyId: 7 }, 1, signatures)).toEqual([]);
  expect(otherSignaturesInUse(undefined, 1, signatures)).toEqual([]);
});
