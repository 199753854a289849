import { authWarning, senderWarning, type CleanedMail } from './mailSafety';

// What the reading pane works out from the open message: the warnings, the privacy note, the
// source's headers, and the pieces of a plain-text body.

export interface WarningReason {
  short: string;
  text: string;
}

export interface WarnedMessage {
  auth: string | null;
  fromName: string;
  fromAddress: string;
}

export function warningReasons(
  message: WarnedMessage,
  authServer: string | null,
  cleaned: Pick<CleanedMail, 'mismatches' | 'lookAlikes'> | null,
  phishingWarnings: string | undefined,
): WarningReason[] {
  if (phishingWarnings === 'off') return [];
  const reasons: WarningReason[] = [];
  const auth = authWarning(message.auth, authServer);
  if (auth) reasons.push({ short: 'Sender not confirmed', text: auth });
  const sender = senderWarning(message.fromName, message.fromAddress);
  if (sender) reasons.push({ short: 'Sender name does not match the address', text: sender });
  for (const { shown, goes } of cleaned?.mismatches.slice(0, 3) ?? []) {
    reasons.push({ short: 'Misleading link', text: `A link shows "${shown}" but leads to ${goes}.` });
  }
  for (const host of cleaned?.lookAlikes.slice(0, 3) ?? []) {
    reasons.push({
      short: 'Look-alike link',
      text: `A link leads to ${host}, a name that uses look-alike letters from another alphabet.`,
    });
  }
  return reasons;
}

/** The warning bar's one line while folded. */
export function warningSummary(reasons: WarningReason[]): string {
  const more = reasons.length - 1;
  if (more === 0) return reasons[0].short;
  return `${reasons[0].short}, and ${more} more ${more === 1 ? 'reason' : 'reasons'}`;
}

export function privacyNote(pixels: number, links: number): string | null {
  const parts: string[] = [];
  if (pixels > 0) parts.push(`${pixels} tracking ${pixels === 1 ? 'image' : 'images'} removed`);
  if (links > 0) parts.push(`tracking removed from ${links} ${links === 1 ? 'link' : 'links'}`);
  return parts.length > 0 ? `Privacy: ${parts.join(', ')}.` : null;
}

/** The source up to its first empty line; the whole source when it has none, or starts with one. */
export function sourceHeaders(source: string): string {
  const end = /\r?\n\r?\n/.exec(source);
  return end && end.index > 0 ? source.slice(0, end.index) : source;
}

export interface TextPiece {
  text: string;
  link: boolean;
}

/** A plain-text body cut at its web addresses. */
export function plainTextPieces(text: string): TextPiece[] {
  const pieces: TextPiece[] = [];
  let at = 0;
  for (const found of text.matchAll(/https?:\/\/[^\s<>"')\]]*/g)) {
    if (found.index > at) pieces.push({ text: text.slice(at, found.index), link: false });
    pieces.push({ text: found[0], link: true });
    at = found.index + found[0].length;
  }
  if (at < text.length) pieces.push({ text: text.slice(at), link: false });
  return pieces;
}
