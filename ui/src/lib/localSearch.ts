import { searchWords } from './format';
import type { MessageSummary, SearchFilters } from './types';

/** The same calendar moment some years before `now`, in Unix seconds. */
function yearsBack(now: Date, years: number): number {
  const then = new Date(now);
  then.setFullYear(now.getFullYear() - years);
  return Math.floor(then.getTime() / 1000);
}

function passesDate(date: number, filters: SearchFilters, now: Date): boolean {
  switch (filters.date) {
    case 'past-year': return date >= yearsBack(now, 1);
    case 'older-1y': return date < yearsBack(now, 1);
    case 'older-2y': return date < yearsBack(now, 2);
    case 'custom':
      return (filters.after === null || filters.after <= date) && (filters.before === null || date < filters.before);
    default: return true;
  }
}

/** The browser preview's search over sample mail: every word must occur; newest first. */
export function localSearch<T extends MessageSummary & { plain: string }>(
  messages: readonly T[],
  query: string,
  filters: SearchFilters,
  now: Date = new Date(),
): T[] {
  const words = searchWords(query);
  if (words.length === 0) return [];
  return messages
    .filter((message) => {
      if (filters.accountId !== null && filters.accountId !== message.accountId) return false;
      if (filters.hasAttachment && !message.hasAttachment) return false;
      if (!passesDate(message.date, filters, now)) return false;
      const text = [message.fromName, message.fromAddress, message.to, message.subject, message.plain].join('\n').toLowerCase();
      return words.every((word) => text.includes(word));
    })
    .sort((a, b) => b.date - a.date);
}
