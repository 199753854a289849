// The release notes of every version, newest first, shown once after an update.

const changelogLines = [
  '# Changelog',
  '',
  '## 0.1.12',
  '',
  '- A `mailto:` link in a message now opens Larkpost\'s own composer with only the recipients, copy, subject and text filled in, instead of passing every parameter to the system mail program.',
  '- Phishing warnings catch more tricks: a company name anywhere in the sender name, names spelt with look-alike letters, addresses imitating a company\'s, and companies that have no logo.',
  '- Sites on shared hosting are told apart with the Public Suffix List that now ships inside the program.',
  '- Senders are harder to fake as confirmed: for Gmail only Google\'s own checks count, and for other providers the trusted checking server is learned from at least 50 messages of which it checked at least 80 % (it used to take 5 and half). Settings, Accounts shows the server; until it is known, senders show as not confirmed and without logos.',
  '- Old Office files and rich-text files no longer open straight from a message.',
  '- A message can no longer place text over the reading pane, and links in image maps are removed.',
  '- An opened attachment is readable by you alone from the first moment.',
  '- "None (not secure)" works only for a mail server on this computer.',
  '- Removing a Google account asks Google to cancel Larkpost\'s access.',
  '- Files chosen for attaching are forgotten after a week unless a draft still attaches them, and unsubscribe requests refuse more special address ranges.',
  '- In a build that counts its use, the anonymous usage count is a choice on the welcome screens, with neither answer picked and a list of everything it sends; existing users keep their setting.',
  '- The usage count sends less: the name of the system and the month of installation, instead of the full system version and the week.',
  '- In a build that names the project\'s sponsor page, the last welcome page and a Sponsor page in Settings tell how to sponsor the project.',
  '- The HTML sanitiser was updated for a flaw in handling SVG and MathML, which Larkpost does not allow in mail anyway.',
  '- A mail database that an earlier version left unencrypted is encrypted at the next start.',
  '',
  '## 0.1.11',
  '',
  '- Snoozed messages come back at the chosen minute even while the window is hidden.',
  '- Mail from a blocked sender goes straight to Junk, without a notification.',
  '- Search can be limited to mail with attachments.',
  '- A whole domain can be blocked, except the domains of free mail providers, whose users are strangers to each other.',
  '- Drafts saved on another computer show up in Drafts after the next sync.',
  '',
  '## 0.1.10',
  '',
  '- Rules can set a category.',
  '- Undo after moving many messages puts them all back at once.',
  '- Folders can be marked as favourites.',
  '',
  '## 0.1.9',
  '',
  '- A message that could not be sent is tried again, with a longer wait after each failure.',
  '',
  '## 0.1.8',
  '',
  '- Each account can have its own signature for new mail and for replies.',
  '- The unread count of All inboxes updates as soon as a message is read.',
  '',
  '## 0.1.7',
  '',
  '- A 12-hour clock can be chosen in Settings, Appearance.',
  '- Compact and roomy row spacing.',
  '- Rules can mark new mail as read, flag it or delete it.',
  '',
  '## 0.1.6',
  '',
  '- Larkpost can start with your session, in the tray.',
  '',
  '## 0.1.5',
  '',
  '- Pinned messages stay on top of their folder.',
  '- Settings, Sync and storage shows the sync status of each account.',
  '',
  '## 0.1.4',
  '',
  '- Focused inbox: mailings go to Other, people stay in Focused.',
  '- Sweep removes every message from a sender in the folder.',
  '- Contacts are suggested while typing an address.',
  '- The Nunito font can be chosen.',
  '',
  '## 0.1.3',
  '',
  '- Mail servers that offer `STARTTLS` on ports 143 and 587 work, besides implicit TLS.',
  '',
  '## 0.1.2',
  '',
  'Security fixes from a review before the public release.',
  '',
  '- A link whose text shows one site but leads to another is flagged.',
  '- Remote images stay blocked until you allow them for a sender.',
  '- The message frame runs no scripts.',
  '- Attachments that could run programs are never opened directly.',
  '- Passwords are kept only in the system keyring.',
  '',
  '## 0.1.1',
  '',
  '- Scheduled sending.',
  '- Undo send for a few seconds after pressing Send.',
  '- Dark theme.',
  '- Moves, flags and deletions reach the mail server too.',
  '',
  '## 0.1.0',
  '',
  'First version.',
  '',
  '- Several IMAP and Google accounts in one window.',
  '- Unified inbox, search and conversation view.',
  '- Rules and blocked senders.',
  '- Signatures with a picture.',
  '- Drafts kept on the server.',
  '- Desktop notifications for new mail.',
];

export const changelogText = changelogLines.join('\r\n');

export interface ChangelogEntry {
  version: string;
  changes: string[];
}

const VERSION_HEADING = /^## (\d+\.\d+\.\d+)\s*$/;

export function parseChangelog(text: string): ChangelogEntry[] {
  const entries: ChangelogEntry[] = [];
  for (const line of text.split('\n')) {
    const heading = VERSION_HEADING.exec(line);
    if (heading) entries.push({ version: heading[1], changes: [] });
    else if (line.startsWith('- ') && entries.length > 0) entries[entries.length - 1].changes.push(line.slice(2).trim());
  }
  return entries;
}

/** Negative, zero or positive as version a is older than, equal to or newer than b; parts compare as numbers. */
export function compareVersions(a: string, b: string): number {
  const left = a.split('.').map(Number);
  const right = b.split('.').map(Number);
  for (let part = 0; part < 3; part++) {
    const difference = (left[part] ?? 0) - (right[part] ?? 0);
    if (difference !== 0) return difference;
  }
  return 0;
}

/** The changes to show once after an update, titled with the running version, or null. */
export function whatsNewFor(
  running: string,
  seen: string | null,
  firstRun: boolean,
  changelog: ChangelogEntry[],
): ChangelogEntry | null {
  if (seen === running || (seen === null && firstRun)) return null;
  const changes = changelog
    .filter((entry) => compareVersions(entry.version, running) <= 0
      && (seen !== null ? compareVersions(entry.version, seen) > 0 : compareVersions(entry.version, running) === 0))
    .flatMap((entry) => entry.changes);
  return changes.length > 0 ? { version: running, changes } : null;
}
