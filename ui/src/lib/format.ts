import { cleanMailHtml } from './mailSafety';
import type { MessageDetail, Signature } from './types';

// How dates, sizes and quoted mail read everywhere in the window. Message
// dates arrive as Unix seconds and are shown in the computer's time zone.

const MONTHS = [
  'January', 'February', 'March', 'April', 'May', 'June',
  'July', 'August', 'September', 'October', 'November', 'December',
];
const DAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];

export type ClockMode = '24' | '12';
let clockMode: ClockMode = '24';

/** The page-wide clock: 12-hour exactly when the `time_format` setting is "12". */
export function setClockMode(timeFormat: string | null): void {
  clockMode = timeFormat === '12' ? '12' : '24';
}

const toDate = (unixSeconds: number) => new Date(unixSeconds * 1000);

export function shortDate(unixSeconds: number): string {
  const date = toDate(unixSeconds);
  return `${date.getDate()} ${MONTHS[date.getMonth()].slice(0, 3)} ${date.getFullYear()}`;
}

/** Whole calendar days from a to b; days of 23 or 25 hours count as one. */
export function daysBetween(a: Date, b: Date): number {
  const midnight = (date: Date) => new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
  return Math.round((midnight(b) - midnight(a)) / 86_400_000);
}

export function dayGroupLabel(unixSeconds: number, now: Date = new Date()): string {
  const date = toDate(unixSeconds);
  const days = daysBetween(date, now);
  if (days <= 0) return 'Today';
  if (days === 1) return 'Yesterday';
  if (days <= 6) return 'This week';
  return date.getFullYear() === now.getFullYear() ? MONTHS[date.getMonth()] : String(date.getFullYear());
}

export function formatTime(unixSeconds: number): string {
  const date = toDate(unixSeconds);
  const minutes = String(date.getMinutes()).padStart(2, '0');
  const hours = date.getHours();
  if (clockMode === '24') return `${hours}:${minutes}`;
  return `${hours % 12 === 0 ? 12 : hours % 12}:${minutes} ${hours < 12 ? 'AM' : 'PM'}`;
}

export function listDate(unixSeconds: number, now: Date = new Date()): string {
  const days = daysBetween(toDate(unixSeconds), now);
  if (days <= 0) return formatTime(unixSeconds);
  if (days <= 6) return `${DAYS[toDate(unixSeconds).getDay()]} ${formatTime(unixSeconds)}`;
  return shortDate(unixSeconds);
}

export function longDate(unixSeconds: number, now: Date = new Date()): string {
  const days = daysBetween(toDate(unixSeconds), now);
  if (days <= 0) return `Today ${formatTime(unixSeconds)}`;
  if (days === 1) return `Yesterday ${formatTime(unixSeconds)}`;
  return `${shortDate(unixSeconds)}, ${formatTime(unixSeconds)}`;
}

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

export interface HighlightPart {
  text: string;
  hit: boolean;
}

export function searchWords(query: string): string[] {
  return query.toLowerCase().split(/\s+/).filter((word) => word !== '');
}

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** The text cut into the parts that match a search word and those between. */
export function highlightParts(text: string, query: string): HighlightPart[] {
  const words = searchWords(query);
  if (words.length === 0) return [{ text, hit: false }];
  const pattern = new RegExp(`(${words.map(escapeRegExp).join('|')})`, 'gi');
  return text
    .split(pattern)
    .filter((part) => part !== '')
    .map((part) => ({ text: part, hit: words.includes(part.toLowerCase()) }));
}

export function escapeHtml(text: string): string {
  return text.replaceAll('&', '&amp;').replaceAll('<', '&lt;').replaceAll('>', '&gt;');
}

export function countText(count: number, noun: string): string {
  return count === 1 ? `1 ${noun}` : `${count} ${noun}s`;
}

export function withPrefix(prefix: 'Re' | 'Fw', subject: string): string {
  return subject.toLowerCase().startsWith(`${prefix.toLowerCase()}:`) ? subject : `${prefix}: ${subject}`;
}

const textAsHtml = (text: string) => escapeHtml(text).replace(/\r\n|\r|\n/g, '<br>');

/** The quoted message of a reply; its HTML is always cleaned of trackers, whatever the setting. */
export function quoteHtml(message: MessageDetail, now: Date = new Date()): string {
  const header = `<p>On ${longDate(message.date, now)}, ${escapeHtml(message.fromName)} wrote:</p>`;
  const body = message.html !== null ? cleanMailHtml(message.html, true).html : `<p>${textAsHtml(message.plain)}</p>`;
  return `${header}<blockquote style="margin:0 0 0 8px;padding-left:10px;border-left:3px solid #e3e6ea">${body}</blockquote>`;
}

export function forwardHtml(message: MessageDetail): string {
  const date = toDate(message.date).toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' });
  const sender = message.fromName !== '' && message.fromName !== message.fromAddress
    ? `${escapeHtml(message.fromName)} &lt;${escapeHtml(message.fromAddress)}&gt;`
    : escapeHtml(message.fromAddress);
  let text = message.plain.trim();
  if (text === '' && message.html !== null) {
    text = (new DOMParser().parseFromString(message.html, 'text/html').body.textContent ?? '').trim();
  }
  const paragraphs = text
    .split(/(?:\r\n|\r|\n){2,}/)
    .map((piece) => `<p>${textAsHtml(piece.trim())}</p>`)
    .join('');
  return '<p>---------- Forwarded message ----------<br>From: ' + sender
    + '<br>Date: ' + date
    + '<br>Subject: ' + escapeHtml(message.subject)
    + '<br>To: ' + escapeHtml(message.to) + '</p>'
    + paragraphs;
}

export const mailtoLimits = { address: 1000, subject: 300, body: 5000 } as const;

export interface MailtoFields {
  to: string;
  cc: string;
  subject: string;
  body: string;
}

function decodeMailtoPiece(piece: string): string {
  try {
    return decodeURIComponent(piece);
  } catch {
    return piece;
  }
}

/** Keeps only well-formed addresses; the page never passes a header-breaking character on. */
function addressList(entries: string[]): string {
  return entries
    .flatMap((entry) => entry.split(','))
    .map((piece) => piece.replace(/[\r\n\t<>"]/g, '').trim())
    .filter((piece) => /^[^\s@]+@[^\s@]+$/.test(piece))
    .join(', ')
    .slice(0, mailtoLimits.address);
}

/** The fields of a new message from a `mailto:` address; null for any other address. */
export function parseMailto(text: string): MailtoFields | null {
  const trimmed = text.trim();
  if (!/^mailto:/i.test(trimmed)) return null;
  const rest = trimmed.slice('mailto:'.length);
  const queryAt = rest.indexOf('?');
  const to = [decodeMailtoPiece(queryAt < 0 ? rest : rest.slice(0, queryAt))];
  const cc: string[] = [];
  let subject = '';
  let body = '';
  const query = queryAt < 0 ? '' : rest.slice(queryAt + 1);
  for (const piece of query.split('&')) {
    if (piece === '') continue;
    const equals = piece.indexOf('=');
    const key = decodeMailtoPiece(equals < 0 ? piece : piece.slice(0, equals)).toLowerCase();
    const value = decodeMailtoPiece(equals < 0 ? '' : piece.slice(equals + 1));
    if (key === 'to') to.push(value);
    else if (key === 'cc') cc.push(value);
    else if (key === 'subject' && subject === '') {
      subject = value.replace(/[\r\n]+/g, ' ').trim().slice(0, mailtoLimits.subject);
    } else if (key === 'body' && body === '') {
      body = value.replace(/\r\n?/g, '\n').slice(0, mailtoLimits.body);
    }
  }
  return { to: addressList(to), cc: addressList(cc), subject, body };
}

export const signatureImageCid = 'signature-image';

const attribute = (text: string) => text.replaceAll('&', '&amp;').replaceAll('"', '&quot;');

export function hasSignatureImage(signature: Signature): boolean {
  return signature.image !== '' && signature.layout !== 'text';
}

/** The signature's HTML with its picture; `source` is "cid:signature-image" when sending. */
export function signatureHtml(signature: Signature, source: string = signature.image): string {
  if (!hasSignatureImage(signature)) return signature.html;
  const picture = (width: number) =>
    `<img src="${attribute(source)}" width="${width}" alt="" style="display:block;border:0">`;
  if (signature.layout === 'above') {
    return `<div style="margin-bottom:8px">${picture(160)}</div>${signature.html}`;
  }
  return '<table cellpadding="0" cellspacing="0" border="0"><tr>'
    + `<td style="padding-right:14px;vertical-align:top">${picture(96)}</td>`
    + `<td style="vertical-align:top">${signature.html}</td>`
    + '</tr></table>';
}

/** A chosen picture scaled down for a signature: PNG when small enough, else JPEG. */
export async function shrinkImage(file: Blob, longestSide = 320): Promise<string> {
  const bitmap = await createImageBitmap(file);
  const scale = Math.min(1, longestSide / Math.max(bitmap.width, bitmap.height));
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round(bitmap.width * scale));
  canvas.height = Math.max(1, Math.round(bitmap.height * scale));
  const context = canvas.getContext('2d');
  if (!context) throw new Error('This picture could not be read.');
  context.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
  bitmap.close();
  const png = canvas.toDataURL('image/png');
  return png.length <= 150_000 ? png : canvas.toDataURL('image/jpeg', 0.85);
}
