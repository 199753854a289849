import { describe, expect, it } from 'vitest';
import { cleanMailHtml } from './mailSafety';
import { plainTextPieces, privacyNote, sourceHeaders, warningReasons, warningSummary } from './readingPane';

const sender = { auth: null, fromName: 'Ann', fromAddress: 'ann@example.com' };

describe('the reading pane', () => {
  it('keeps three misleading links of four and sums up the rest', () => {
    const html = ['a.com', 'b.com', 'c.com', 'd.com'].map((shown) => `<a href="https://evil.example/">${shown}</a>`).join(' ');
    const reasons = warningReasons(sender, null, cleanMailHtml(html), undefined);
    expect(reasons.map((reason) => reason.short)).toEqual(['Misleading link', 'Misleading link', 'Misleading link']);
    expect(reasons[0].text).toBe('A link shows "a.com" but leads to evil.example.');
    expect(warningSummary(reasons)).toBe('Misleading link, and 2 more reasons');
    expect(warningSummary(reasons.slice(0, 2))).toBe('Misleading link, and 1 more reason');
    expect(warningSummary(reasons.slice(0, 1))).toBe('Misleading link');
    expect(warningReasons(sender, null, cleanMailHtml(html), 'off')).toEqual([]);
  });

  it('puts the sender reasons before the link reasons', () => {
    const cleaned = cleanMailHtml('<a href="https://xn--pple-43d.com/">login</a>');
    const reasons = warningReasons(
      { auth: 'id=mx.example.org;spf=fail;dmarc=fail', fromName: 'PayPal', fromAddress: 'service@paypa1-secure.com' },
      'mx.example.org', cleaned, 'on',
    );
    expect(reasons.map((reason) => reason.short)).toEqual([
      'Sender not confirmed', 'Sender name does not match the address', 'Look-alike link',
    ]);
    expect(reasons[2].text).toBe('A link leads to аpple.com, a name that uses look-alike letters from another alphabet.');
  });

  it.each([
    [0, 0, null],
    [1, 0, 'Privacy: 1 tracking image removed.'],
    [0, 1, 'Privacy: tracking removed from 1 link.'],
    [2, 1, 'Privacy: 2 tracking images removed, tracking removed from 1 link.'],
    [1, 3, 'Privacy: 1 tracking image removed, tracking removed from 3 links.'],
  ])('privacy note of %i images and %i links', (pixels, links, note) => {
    expect(privacyNote(pixels, links)).toBe(note);
  });

  it.each([
    ['From: a\r\nTo: b\r\n\r\nbody', 'From: a\r\nTo: b'],
    ['From: a\nTo: b\n\nbody\n\nmore', 'From: a\nTo: b'],
    ['From: a\r\nno empty line', 'From: a\r\nno empty line'],
    ['\n\nFrom: a\n\nbody', '\n\nFrom: a\n\nbody'],
  ])('the headers of %j', (source, headers) => {
    expect(sourceHeaders(source)).toBe(headers);
  });

  it('links web addresses in plain text up to white space or a closing mark', () => {
    expect(plainTextPieces('See https://example.com/a. Or (http://b.example/x) now')).toEqual([
      { text: 'See ', link: false },
      { text: 'https://example.com/a.', link: true },
      { text: ' Or (', link: false },
      { text: 'http://b.example/x', link: true },
      { text: ') now', link: false },
    ]);
  });
});
