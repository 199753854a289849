import { afterEach, describe, expect, it } from 'vitest';
import {
  countText, dayGroupLabel, daysBetween, escapeHtml, formatSize, formatTime, forwardHtml, highlightParts, listDate,
  longDate, parseMailto, quoteHtml, setClockMode, shortDate, signatureHtml, withPrefix,
} from './format';
import type { MessageDetail, Signature } from './types';

// The test script runs in Europe/Zurich, so daylight-saving days have 23 and 25 hours.
const at = (text: string) => Math.floor(new Date(text).getTime() / 1000);
const NOW = new Date('2025-03-12T00:10:00'); // a Wednesday

afterEach(() => setClockMode(null));

describe('dates', () => {
  it('counts calendar days across daylight-saving changes', () => {
    expect(daysBetween(new Date('2025-03-29T12:00:00'), new Date('2025-03-31T12:00:00'))).toBe(2);
    expect(daysBetween(new Date('2025-10-25T23:30:00'), new Date('2025-10-26T00:30:00'))).toBe(1);
    expect(daysBetween(new Date('2025-03-12T10:00:00'), new Date('2025-03-11T10:00:00'))).toBe(-1);
  });

  it.each([
    ['23:30 yesterday', '2025-03-11T23:30:00', 'Yesterday', 'Tue 23:30', 'Yesterday 23:30'],
    ['earlier today', '2025-03-12T00:05:00', 'Today', '0:05', 'Today 0:05'],
    ['in the future', '2025-03-13T09:05:00', 'Today', '9:05', 'Today 9:05'],
    ['two days ago', '2025-03-10T15:05:00', 'This week', 'Mon 15:05', '10 Mar 2025, 15:05'],
    ['six days ago', '2025-03-06T08:00:00', 'This week', 'Thu 8:00', '6 Mar 2025, 8:00'],
    ['seven days ago', '2025-03-05T15:05:00', 'March', '5 Mar 2025', '5 Mar 2025, 15:05'],
    ['earlier this year', '2025-01-02T15:05:00', 'January', '2 Jan 2025', '2 Jan 2025, 15:05'],
    ['last year in the same month', '2024-03-20T15:05:00', '2024', '20 Mar 2024', '20 Mar 2024, 15:05'],
  ])('%s', (_name, when, group, list, long) => {
    expect(dayGroupLabel(at(when), NOW)).toBe(group);
    expect(listDate(at(when), NOW)).toBe(list);
    expect(longDate(at(when), NOW)).toBe(long);
  });

  it.each([
    ['24', '2025-03-12T09:05:00', '9:05'],
    ['24', '2025-03-12T15:05:00', '15:05'],
    ['12', '2025-03-12T12:00:00', '12:00 PM'],
    ['12', '2025-03-12T00:00:00', '12:00 AM'],
    ['12', '2025-03-12T00:30:00', '12:30 AM'],
    ['12', '2025-03-12T15:05:00', '3:05 PM'],
    ['12', '2025-03-12T11:59:00', '11:59 AM'],
  ])('clock %s: %s', (mode, when, text) => {
    setClockMode(mode);
    expect(formatTime(at(when))).toBe(text);
  });

  it('writes the day without a leading zero', () => {
    expect(shortDate(at('2025-03-05T12:00:00'))).toBe('5 Mar 2025');
  });
});

describe('texts', () => {
  it.each([
    [0, '0 B'], [1023, '1023 B'], [1024, '1 KB'], [1_048_575, '1024 KB'], [1_048_576, '1.0 MB'],
    [1_572_864, '1.5 MB'], [2_516_582, '2.4 MB'],
  ])('formatSize(%d)', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });

  it.each([
    ['Invoice 2024-11', 'inv 2024', [['Inv', true], ['oice ', false], ['2024', true], ['-11', false]]],
    ['from:ann wrote', 'FROM:ANN', [['from:ann', true], [' wrote', false]]],
    ['a.b and axb', 'a.b', [['a.b', true], [' and axb', false]]], // words are literal
    ['Nothing here', '   ', [['Nothing here', false]]],
  ])('highlightParts(%s, %s)', (text, query, parts) => {
    expect(highlightParts(text, query).map((part) => [part.text, part.hit])).toEqual(parts);
  });

  it('escapes HTML but leaves quotation marks', () => {
    expect(escapeHtml('<a href="x">&amp;</a>')).toBe('&lt;a href="x"&gt;&amp;amp;&lt;/a&gt;');
  });

  it.each([[1, '1 message'], [0, '0 messages'], [2, '2 messages']])('countText(%d)', (count, text) => {
    expect(countText(count, 'message')).toBe(text);
  });

  it.each([
    ['Re', 'RE: Lunch', 'RE: Lunch'],
    ['Re', 'Lunch', 'Re: Lunch'],
    ['Re', ' Re: Lunch', 'Re:  Re: Lunch'],
    ['Fw', 'fw: Slides', 'fw: Slides'],
    ['Fw', 'Re: Slides', 'Fw: Re: Slides'],
  ])('withPrefix(%s, %s)', (prefix, subject, result) => {
    expect(withPrefix(prefix as 'Re' | 'Fw', subject)).toBe(result);
  });
});

const message = (fields: Partial<MessageDetail>): MessageDetail => ({
  id: 1, accountId: 1, folderId: 10, folderName: 'Inbox', accountAddress: 'me@example.com', fromName: 'Ann <Lee>',
  fromAddress: 'ann@example.com', to: 'Sam & Co', subject: 'Plans <draft>', preview: '', date: at('2025-03-12T00:05:00'),
  unread: false, flagged: false, pinned: false, focused: true, hasAttachment: false, categories: [], snoozedUntil: null,
  auth: null, cc: '', html: null, plain: '', attachments: [], messageIdHeader: null, references: null, toAddresses: '',
  ccAddresses: '', unsubscribe: null, unsubscribeTo: null, ...fields,
});

describe('reply quote and forward', () => {
  it('quotes plain text escaped with line breaks', () => {
    expect(quoteHtml(message({ plain: 'a < b\nsee you' }), NOW)).toBe(
      '<p>On Today 0:05, Ann &lt;Lee&gt; wrote:</p><blockquote style="margin:0 0 0 8px;padding-left:10px;border-left:3px solid #e3e6ea"><p>a &lt; b<br>see you</p></blockquote>',
    );
  });

  it('quotes HTML cleaned of trackers and with misleading links marked', () => {
    const quoted = quoteHtml(message({
      html: '<p>Hi</p><img src="https://t.example.com/o.gif"><a href="https://evil.example/?utm_source=x">bank.example.com</a>',
    }), NOW);
    expect(quoted).not.toContain('<img');
    expect(quoted).not.toContain('utm_source');
    expect(quoted).toContain('border-bottom:2px solid #e0a23a');
  });

  it('forwards the header and the text in paragraphs', () => {
    const forwarded = forwardHtml(message({ plain: '  First line\nsecond\n\n\nNext <b>  \n' }));
    expect(forwarded).toMatch(
      /^<p>---------- Forwarded message ----------<br>From: Ann &lt;Lee&gt; &lt;ann@example\.com&gt;<br>Date: .+<br>Subject: Plans &lt;draft&gt;<br>To: Sam &amp; Co<\/p><p>First line<br>second<\/p><p>Next &lt;b&gt;<\/p>$/,
    );
  });

  it.each([
    ['the address alone when the name is the address', { fromName: 'ann@example.com' }, 'From: ann@example.com<br>'],
    ['the HTML text when there is no plain text', { html: '<p>Only <b>HTML</b></p>' }, '</p><p>Only HTML</p>'],
    ['one empty paragraph without any text', {}, '</p><p></p>'],
  ])('forward: %s', (_name, fields, expected) => {
    expect(forwardHtml(message(fields))).toContain(expected);
  });
});

describe('parseMailto', () => {
  it.each([
    ['https://example.com', null],
    ['MAILTO:ann@example.com', { to: 'ann@example.com', cc: '', subject: '', body: '' }],
    ['mailto:?to=ann@example.com,bob@example.com&cc=nobody', { to: 'ann@example.com, bob@example.com', cc: '', subject: '', body: '' }],
    ['mailto:a@x.org?subject=Hello%0D%0Aworld&subject=second', { to: 'a@x.org', cc: '', subject: 'Hello world', body: '' }],
    ['mailto:a@x.org?subject=1+1&body=Line%0D%0Atwo%0Dthree', { to: 'a@x.org', cc: '', subject: '1+1', body: 'Line\ntwo\nthree' }],
    ['mailto:a@x.org?subject=&subject=Later', { to: 'a@x.org', cc: '', subject: 'Later', body: '' }],
    ['mailto:%3Cann@example.com%3E?CC=%22Bob%22%20bob@example.com', { to: 'ann@example.com', cc: '', subject: '', body: '' }],
    ['mailto:a@x.org?cc=b@x.org&bcc=c@x.org&x=%E0%A4%A', { to: 'a@x.org', cc: 'b@x.org', subject: '', body: '' }],
    ['mailto:a@b@c.org,ok@x.org', { to: 'ok@x.org', cc: '', subject: '', body: '' }],
  ])('%s', (text, fields) => {
    expect(parseMailto(text)).toEqual(fields);
  });

  it('cuts address lists at 1000 characters, even inside an address', () => {
    const addresses = Array.from({ length: 60 }, (_, n) => `${'a'.repeat(20)}${n % 10}@example.org`).join(',');
    const to = parseMailto(`mailto:${addresses}`)!.to;
    expect(to).toBe(addresses.replaceAll(',', ', ').slice(0, 1000));
    expect(to.endsWith('.org')).toBe(false);
  });

  it('cuts the subject at 300 and the body at 5000 characters', () => {
    const fields = parseMailto(`mailto:a@x.org?subject=${'s'.repeat(400)}&body=${'b'.repeat(6000)}`)!;
    expect(fields.subject).toHaveLength(300);
    expect(fields.body).toHaveLength(5000);
  });
});

describe('signatureHtml', () => {
  const signature = (layout: Signature['layout'], image = 'data:image/png;base64,AAAA'): Signature =>
    ({ id: 1, name: 'Work', html: '<p>Sam</p>', layout, image });

  it.each([
    ['text layout with a picture', signature('text'), undefined, '<p>Sam</p>'],
    ['no picture', signature('left', ''), undefined, '<p>Sam</p>'],
    ['picture above', signature('above'), undefined,
      '<div style="margin-bottom:8px"><img src="data:image/png;base64,AAAA" width="160" alt="" style="display:block;border:0"></div><p>Sam</p>'],
    ['picture left for sending', signature('left'), 'cid:signature-image',
      '<table cellpadding="0" cellspacing="0" border="0"><tr><td style="padding-right:14px;vertical-align:top"><img src="cid:signature-image" width="96" alt="" style="display:block;border:0"></td><td style="vertical-align:top"><p>Sam</p></td></tr></table>'],
  ])('%s', (_name, value, source, html) => {
    expect(signatureHtml(value, source)).toBe(html);
  });
});
