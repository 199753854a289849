import type { ComposeDraft } from '../store/state';
import type { ContactSuggestion } from './types';

// The composer's text rules: the recipient being typed, a chosen suggestion, and the times of
// sending later. Kept apart from the views so that they are checked without drawing anything.

function lastSeparator(value: string): number {
  return Math.max(value.lastIndexOf(','), value.lastIndexOf(';'));
}

/** The recipient being typed: the text after the last "," or ";", trimmed. */
export function lastRecipient(value: string): string {
  return value.slice(lastSeparator(value) + 1).trim();
}

/** Whether the recipient being typed is worth asking the contacts for. */
export function wantsSuggestions(typed: string): boolean {
  return typed.length >= 2 && !typed.includes('>');
}

/**
 * The field's value with the recipient being typed replaced by a chosen contact, ready for the
 * next one. Characters that would split or quote the entry are taken out of the name.
 */
export function withSuggestion(value: string, contact: ContactSuggestion): string {
  let head = value.slice(0, lastSeparator(value) + 1);
  if (head !== '' && !head.endsWith(' ')) head += ' ';
  const name = contact.name.replace(/[,;<>"]/g, ' ').trim();
  return `${head}${name === '' ? contact.address : `${name} <${contact.address}>`}, `;
}

/** 8:00 local time on the next day, or on the first given weekday (Monday = 1) after today. */
export function nextEightOClock(weekday: number | null, now: Date = new Date()): number {
  const day = new Date(now);
  day.setHours(8, 0, 0, 0);
  day.setDate(day.getDate() + 1);
  while (weekday !== null && day.getDay() !== weekday % 7) day.setDate(day.getDate() + 1);
  return Math.floor(day.getTime() / 1000);
}

/**
 * The instant of a date-and-time field's value, read as local time, in whole seconds; null when
 * the value is not a time or not later than now.
 */
export function futureTime(value: string, now: Date = new Date()): number | null {
  const at = new Date(value).getTime();
  if (Number.isNaN(at)) return null;
  const seconds = Math.floor(at / 1000);
  return seconds * 1000 > now.getTime() ? seconds : null;
}

/** The composer a draft is shown in: another draft, reply or subject starts a fresh one. */
export function composerKey(draft: ComposeDraft): string {
  return JSON.stringify([draft.id ?? 'new', draft.inReplyTo, draft.subject]);
}
