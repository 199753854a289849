import type { AccountInfo, AttachmentInfo, FolderInfo, FolderRole, MessageDetail, Rule, Signature, SignatureDefaults, UnsubscribeKind } from './types';

// Sample mail for the browser preview: what the page shows when it is opened
// outside the desktop program. Names, addresses and texts are made up.

export const sampleAccounts: AccountInfo[] = [
  { id: 1, address: 'sam.carter@gmail.com', displayName: 'Sam Carter', kind: 'gmail', authServer: 'mx.google.com' },
  { id: 2, address: 'sam@carter-family.net', displayName: 'Sam Carter', kind: 'imap', authServer: 'mx1.riverside-mail.net' },
  { id: 3, address: 'sam.carter@studio-north.org', displayName: 'Sam Carter', kind: 'imap', authServer: 'mail.studio-north.org' },
];

const roleFolders: ReadonlyArray<readonly [Exclude<FolderRole, 'custom'>, string]> = [
  ['inbox', 'Inbox'],
  ['drafts', 'Drafts'],
  ['sent', 'Sent items'],
  ['trash', 'Deleted items'],
  ['junk', 'Junk email'],
  ['archive', 'Archive'],
];

/** The id of an account's folder of a role: account id × 10 + the role's position. */
export function roleFolderId(accountId: number, role: FolderRole): number {
  return accountId * 10 + roleFolders.findIndex(([name]) => name === role);
}

const INVOICES = 16;

export function sampleFolders(): FolderInfo[] {
  const folders: FolderInfo[] = sampleAccounts.flatMap((account) =>
    roleFolders.map(([role, name], position) => ({
      id: account.id * 10 + position,
      accountId: account.id,
      name,
      role,
      favorite: account.id === 1 && role === 'inbox',
      unread: 0,
    })),
  );
  folders.push({ id: INVOICES, accountId: 1, name: 'Invoices', role: 'custom', favorite: true, unread: 0 });
  return folders;
}

/** A fixed date, or a number of days before today at a given time of day. */
type When = { fixed: string } | { daysAgo: number; at: string };

function unixTime(when: When, now: Date): number {
  if ('fixed' in when) return Math.floor(new Date(when.fixed).getTime() / 1000);
  const [hour, minute] = when.at.split(':').map(Number);
  const date = new Date(now.getFullYear(), now.getMonth(), now.getDate() - when.daysAgo, hour, minute);
  // A sample time later today than now would lie in the future: show it as a minute ago.
  return Math.floor(Math.min(date.getTime(), now.getTime() - 60_000) / 1000);
}

function authText(accountId: number, result: 'pass' | 'fail'): string {
  const server = sampleAccounts.find((account) => account.id === accountId)!.authServer;
  return `id=${server};spf=${result};dkim=${result};dmarc=${result}`;
}

interface SampleMessage {
  account: number;
  folder: FolderRole | number;
  from: readonly [string, string];
  to?: readonly [string, string];
  subject: string;
  when: When;
  text: string[];
  html?: string;
  unread?: boolean;
  flagged?: boolean;
  pinned?: boolean;
  focused?: boolean;
  attachments?: AttachmentInfo[];
  categories?: string[];
  auth?: 'pass' | 'fail';
  unsubscribe?: readonly [UnsubscribeKind, string];
  messageId?: string;
  references?: string;
}

const pdf = (name: string, size: number): AttachmentInfo => ({ name, mimeType: 'application/pdf', size });
const SAM = (accountId: number) => ['Sam Carter', sampleAccounts[accountId - 1].address] as const;

const samples: SampleMessage[] = [
  {
    account: 1, folder: 'inbox', from: ['Maya Lindqvist', 'maya.lindqvist@gmail.com'], subject: 'Dinner on Friday?',
    when: { daysAgo: 0, at: '09:12' }, unread: true, pinned: true, auth: 'pass',
    text: ['Hi Sam,', 'We finally found a table at the little Lebanese place on Rose Street. Friday at 7:30, does that work for you and Leo?', 'Maya'],
  },
  {
    account: 1, folder: 'inbox', from: ['GitHub', 'notifications@github.com'], subject: '[larkpost/ui] Pull request #42 merged',
    when: { daysAgo: 0, at: '08:03' }, focused: false, auth: 'pass', unsubscribe: ['link', 'https://github.com/notifications/unsubscribe/42'],
    text: ['Merged #42 into main.', 'Add the dark theme tokens and the density setting.'],
  },
  {
    account: 1, folder: 'inbox', from: ['PayPal', 'service@paypa1-secure.com'], subject: 'Your account has been limited',
    when: { daysAgo: 0, at: '07:40' }, unread: true, auth: 'fail',
    text: ['Dear customer,', 'We noticed unusual activity and limited your account. Confirm your details within 24 hours at www.paypal.com to restore access.', 'PayPal Security'],
    html: '<p>Dear customer,</p><p>We noticed unusual activity and limited your account. Confirm your details within 24 hours to restore access:</p><p><a href="http://paypa1-secure.com/login?utm_source=mail">www.paypal.com</a></p><p>PayPal Security</p>',
  },
  {
    account: 1, folder: 'inbox', from: ['Spotify', 'no-reply@spotify.com'], subject: 'Your year in music is here',
    when: { daysAgo: 1, at: '16:20' }, focused: false, auth: 'pass', unsubscribe: ['one-click', 'https://www.spotify.com/account/unsubscribe'],
    text: ['You listened to 48,210 minutes of music this year.', 'See your top artists and songs.'],
    html: '<p>You listened to <b>48,210 minutes</b> of music this year.</p><p><a href="https://open.spotify.com/wrapped?utm_source=email&amp;utm_campaign=wrapped&amp;lang=en">See your top artists and songs</a></p><img src="https://tracking.spotify.com/open/abc123.gif" width="1" height="1" alt="">',
  },
  {
    account: 1, folder: 'inbox', from: ['Jonas Weber', 'jonas.weber@outlook.com'], subject: 'Re: Flat viewing on Saturday',
    when: { daysAgo: 1, at: '18:22' }, auth: 'pass', messageId: '<viewing-3@outlook.com>', references: '<viewing-1@outlook.com> <viewing-2@gmail.com>',
    text: ['Great, 11:00 it is. Bring the measurements for the sofa!', 'Jonas'],
  },
  {
    account: 1, folder: 'sent', from: SAM(1), to: ['Jonas Weber', 'jonas.weber@outlook.com'], subject: 'Re: Flat viewing on Saturday',
    when: { daysAgo: 1, at: '17:50' }, messageId: '<viewing-2@gmail.com>', references: '<viewing-1@outlook.com>',
    text: ['Saturday works. Would 11:00 suit you?', 'Sam'],
  },
  {
    account: 1, folder: 'inbox', from: ['Jonas Weber', 'jonas.weber@outlook.com'], subject: 'Flat viewing on Saturday',
    when: { daysAgo: 2, at: '10:15' }, auth: 'pass', messageId: '<viewing-1@outlook.com>',
    text: ['Hi Sam,', 'The landlord can show us the flat on Saturday morning. When would suit you?', 'Jonas'],
  },
  {
    account: 1, folder: 'inbox', from: ['Airbnb', 'automated@airbnb.com'], subject: 'Your receipt for Lisbon, 12–16 May',
    when: { daysAgo: 3, at: '12:04' }, focused: false, auth: 'pass', categories: ['Blue'], attachments: [pdf('Receipt-HM2Q8W.pdf', 84_213)],
    text: ['Thanks for booking with Airbnb. Your receipt is attached.'],
  },
  {
    account: 1, folder: 'inbox', from: ['Priya Raman', 'priya@raman.design'], subject: 'Logo drafts for the café',
    when: { daysAgo: 4, at: '14:37' }, flagged: true, auth: 'pass', categories: ['Purple'], attachments: [pdf('Cafe-logo-drafts.pdf', 2_412_544)],
    text: ['Hi Sam,', 'Here are three directions for the café logo. I like the second one best, but tell me what you think.', 'Priya'],
  },
  {
    account: 1, folder: INVOICES, from: ['Greenleaf Power', 'billing@greenleaf-power.com'], subject: 'Invoice 2024-11',
    when: { fixed: '2024-11-28T09:00:00' }, auth: 'pass', attachments: [pdf('Invoice-2024-11.pdf', 48_900)],
    text: ['Your electricity invoice for November is attached. Amount due: 84.20.'],
  },
  {
    account: 1, folder: INVOICES, from: ['Greenleaf Power', 'billing@greenleaf-power.com'], subject: 'Invoice 2024-12',
    when: { fixed: '2024-12-29T09:00:00' }, auth: 'pass', attachments: [pdf('Invoice-2024-12.pdf', 49_120)],
    text: ['Your electricity invoice for December is attached. Amount due: 97.65.'],
  },
  {
    account: 1, folder: 'archive', from: ['Netflix', 'info@netflix.com'], subject: 'Your membership has been renewed',
    when: { fixed: '2023-05-02T07:30:00' }, focused: false, auth: 'pass', unsubscribe: ['link', 'https://www.netflix.com/unsubscribe'],
    text: ['Thanks for staying with us. Your membership renews every month.'],
  },
  {
    account: 1, folder: 'drafts', from: SAM(1), to: ['Maya Lindqvist', 'maya.lindqvist@gmail.com'], subject: 'Summer holiday plans',
    when: { daysAgo: 5, at: '21:10' }, text: ['What about two weeks in Norway in July?'],
  },
  {
    account: 1, folder: 'trash', from: ['Uber', 'noreply@uber.com'], subject: 'Your Thursday evening trip',
    when: { daysAgo: 6, at: '22:48' }, focused: false, auth: 'pass', text: ['Thanks for riding with Uber. Total: 18.40.'],
  },
  {
    account: 1, folder: 'junk', from: ['Prize Center', 'claims@prize-center.biz'], subject: 'You have won 1,000,000!',
    when: { daysAgo: 2, at: '03:12' }, focused: false, unread: true, text: ['Send your bank details to claim your prize.'],
  },
  {
    account: 2, folder: 'inbox', from: ['Helen Carter', 'helen.carter@carter-family.net'], subject: 'Photos from the weekend',
    when: { daysAgo: 0, at: '11:30' }, unread: true, auth: 'pass',
    text: ['Hello darling,', 'The photos from Grandpa\'s birthday are in the family album now. The one with the cake is my favourite.', 'Love, Mum'],
  },
  {
    account: 2, folder: 'inbox', from: ['DHL', 'noreply@dhl.com'], subject: 'Your parcel arrives tomorrow',
    when: { daysAgo: 1, at: '06:55' }, focused: false, auth: 'pass', unsubscribe: ['mail', 'unsubscribe@dhl.com'],
    text: ['Your parcel 00340434161094012345 will be delivered tomorrow between 10:00 and 14:00.'],
  },
  {
    account: 2, folder: 'inbox', from: ['Leo Martin', 'leo.martin@carter-family.net'], subject: 'Bike tour route',
    when: { daysAgo: 5, at: '19:05' }, flagged: true, auth: 'pass', messageId: '<bike-1@carter-family.net>',
    text: ['I drew the route along the lake. 64 km, mostly flat, with a lunch stop in the old town.', 'Leo'],
  },
  {
    account: 2, folder: 'inbox', from: ['Duolingo', 'hello@duolingo.com'], subject: 'Keep your 120-day streak alive!',
    when: { daysAgo: 2, at: '20:00' }, unread: true, focused: false, auth: 'pass', unsubscribe: ['one-click', 'https://www.duolingo.com/unsubscribe'],
    text: ['Five minutes of Italian today keeps your streak going.'],
  },
  {
    account: 2, folder: 'archive', from: ['Cantonal Tax Office', 'noreply@tax-office.example.ch'], subject: 'Tax return 2022 received',
    when: { fixed: '2023-03-15T10:20:00' }, auth: 'pass', attachments: [pdf('Receipt-tax-return-2022.pdf', 120_330)],
    text: ['We have received your tax return for 2022. Your confirmation is attached.'],
  },
  {
    account: 2, folder: 'sent', from: SAM(2), to: ['Leo Martin', 'leo.martin@carter-family.net'], subject: 'Re: Bike tour route',
    when: { daysAgo: 4, at: '08:15' }, references: '<bike-1@carter-family.net>', text: ['Looks perfect. I will bring the spare tubes.'],
  },
  {
    account: 2, folder: 'archive', from: ['Hetzner', 'billing@hetzner.com'], subject: 'Invoice 2024-06',
    when: { fixed: '2024-06-30T23:10:00' }, auth: 'pass', attachments: [pdf('Hetzner-2024-06.pdf', 33_800)],
    text: ['Your invoice for June is attached.'],
  },
  {
    account: 3, folder: 'inbox', from: ['Studio North', 'team@studio-north.org'], subject: 'Weekly studio notes',
    when: { daysAgo: 0, at: '08:45' }, unread: true, auth: 'pass',
    text: ['This week: the museum pitch on Wednesday, new printer in room 2, and pizza on Friday.'],
  },
  {
    account: 3, folder: 'inbox', from: ['Figma', 'no-reply@figma.com'], subject: 'Ana shared "Brand refresh" with you',
    when: { daysAgo: 1, at: '13:41' }, focused: false, auth: 'pass', text: ['Ana Costa invited you to edit "Brand refresh".'],
  },
  {
    account: 3, folder: 'inbox', from: ['Anthony Roux', 'anthony@roux-architecture.fr'], subject: 'Contract for the museum project',
    when: { daysAgo: 3, at: '16:02' }, unread: true, auth: 'pass', attachments: [pdf('Contract-museum-v3.pdf', 1_572_864)],
    text: ['Dear Sam,', 'Please find the contract attached. Could you sign it by the end of next week?', 'Best regards, Anthony'],
  },
  {
    account: 3, folder: 'inbox', from: ['Microsoft Support Team', 'alerts@ms-secure-login.com'], subject: 'Unusual sign-in activity',
    when: { daysAgo: 2, at: '05:33' }, auth: 'pass',
    text: ['We detected a sign-in from an unknown device. Review your recent activity now.'],
    html: '<p>We detected a sign-in from an unknown device.</p><p><a href="https://ms-secure-login.com/review">https://account.microsoft.com/activity</a></p>',
  },
  {
    account: 3, folder: 'archive', from: ['Studio North', 'team@studio-north.org'], subject: 'Kick-off 2022',
    when: { fixed: '2022-01-10T09:00:00' }, auth: 'pass', text: ['Welcome back! Here is the plan for the new year.'],
  },
  {
    account: 3, folder: 'inbox', from: ['Stripe', 'receipts@stripe.com'], subject: 'Your receipt from Studio North',
    when: { daysAgo: 6, at: '10:00' }, focused: false, auth: 'pass', categories: ['Green'], attachments: [pdf('Receipt-1184-2290.pdf', 41_002)],
    text: ['Receipt #1184-2290. Amount paid: 240.00.'],
  },
  {
    account: 1, folder: 'inbox', from: ['Studio North', 'news@studio-north.org'], subject: 'Spring open day at the studio',
    when: { daysAgo: 8, at: '11:30' }, auth: 'pass', unsubscribe: ['mail', 'leave@studio-north.org'],
    text: ['Join us for the spring open day on 12 April.', 'Programme: https://studio-north.org/open-day.', 'Questions? Write to hello@studio-north.org.'],
    html: '<p style="background: #fdf6e3 url(https://images.studio-north.org/paper.png)">Join us for the <b>spring open day</b> on 12 April.</p><p><img src="https://images.studio-north.org/open-day.jpg" width="480" height="240" alt="The studio"></p><p><a href="https://studio-north.org/open-day" target="_blank">See the programme</a> · <a href="mailto:hello@studio-north.org?subject=Open%20day">Write to us</a> · <a href="javascript:alert(1)">Add to calendar</a> · <a href="/rsvp">RSVP</a></p><p>Tickets through our partner <a href="https://xn--tudio-g2e.org/tickets">studio.org/tickets</a>.</p>',
  },
];

export function sampleMessages(now: Date = new Date()): MessageDetail[] {
  const folders = sampleFolders();
  return samples.map((sample, index) => {
    const folderId = typeof sample.folder === 'number' ? sample.folder : roleFolderId(sample.account, sample.folder);
    const account = sampleAccounts[sample.account - 1];
    const to = sample.to ?? SAM(sample.account);
    return {
      id: index + 1,
      accountId: sample.account,
      folderId,
      folderName: folders.find((folder) => folder.id === folderId)!.name,
      accountAddress: account.address,
      fromName: sample.from[0],
      fromAddress: sample.from[1],
      to: to[0],
      subject: sample.subject,
      preview: sample.text.join(' '),
      date: unixTime(sample.when, now),
      unread: sample.unread ?? false,
      flagged: sample.flagged ?? false,
      pinned: sample.pinned ?? false,
      focused: sample.focused ?? true,
      hasAttachment: (sample.attachments ?? []).length > 0,
      categories: sample.categories ?? [],
      snoozedUntil: null,
      auth: sample.auth ? authText(sample.account, sample.auth) : null,
      cc: '',
      html: sample.html ?? null,
      plain: sample.text.join('\n\n'),
      attachments: sample.attachments ?? [],
      messageIdHeader: sample.messageId ?? `<sample-${index + 1}@larkpost.invalid>`,
      references: sample.references ?? null,
      toAddresses: to[1],
      ccAddresses: '',
      unsubscribe: sample.unsubscribe?.[0] ?? null,
      unsubscribeTo: sample.unsubscribe?.[1] ?? null,
    };
  });
}

export const sampleSignatures: Signature[] = [
  { id: 1, name: 'Personal', html: '<p>Sam</p>', layout: 'text', image: '' },
  { id: 2, name: 'Family', html: '<p>Love, Sam</p>', layout: 'text', image: '' },
  { id: 3, name: 'Studio', html: '<p>Sam Carter<br>Designer, Studio North</p>', layout: 'text', image: '' },
];

export const sampleSignatureDefaults: SignatureDefaults[] = [
  { accountId: 1, newId: 1, replyId: null },
  { accountId: 3, newId: 3, replyId: 3 },
];

export const sampleRules: Rule[] = [
  { id: 1, name: 'Bills to Invoices', enabled: true, fromContains: 'billing@', subjectContains: '', action: 'move', target: 'Invoices' },
];

/**
 * The preview's stand-in for a build that was given every outside address (the "release" switch
 * of the page address), so the update check, the usage question and the project's links can be
 * looked at without a back end. The addresses are on the documentation domain and lead nowhere.
 */
export const sampleRelease = {
  package: 'deb',
  updateCheck: true,
  usageCount: true,
  links: {
    home: 'https://example.org/',
    code: 'https://example.org/code',
    changelog: 'https://example.org/changes',
    download: 'https://example.org/download',
    privacy: 'https://example.org/privacy',
    sponsor: 'https://example.org/sponsor',
  },
};
