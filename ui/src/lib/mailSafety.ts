import { getDomain, getDomainWithoutSuffix, getPublicSuffix } from 'tldts';
import { brands, domainOf } from './brandLogos';

// The page's own checks of a message: whether the account's trusted server
// confirmed the sender, whether the sender imitates someone else, and what must
// change in the mail HTML before it is shown. Everything here is a pure function
// of its arguments; the tables are built once when the page loads.

// ---------------------------------------------------------------------------
// Sender-check text ("id=<server>;spf=pass;dkim=pass;dmarc=pass")

/** The sender-check parts, but only when the text was written by the server the account trusts. */
export function readAuth(auth: string | null | undefined, server: string | null | undefined): Map<string, string | undefined> | null {
  if (!auth || !server) return null;
  const parts = new Map<string, string | undefined>();
  for (const part of auth.split(';')) {
    const [key, value] = part.split('=');
    parts.set(key, value);
  }
  return parts.get('id') === server ? parts : null;
}

/** DMARC decides when the server reported it; otherwise a passing DKIM signature does. */
export function isSenderConfirmed(auth: string | null | undefined, server: string | null | undefined): boolean {
  const parts = readAuth(auth, server);
  if (!parts) return false;
  if (parts.has('dmarc')) return parts.get('dmarc') === 'pass';
  return parts.get('dkim') === 'pass';
}

export function authWarning(auth: string | null | undefined, server: string | null | undefined): string | null {
  const parts = readAuth(auth, server);
  if (!parts) return null;
  const failed = ['dmarc', 'dkim', 'spf'].filter((key) => parts.get(key) === 'fail').map((key) => key.toUpperCase());
  const warn = parts.get('dmarc') === 'fail' || (!parts.has('dmarc') && failed.length > 0);
  if (!warn) return null;
  const names = failed.length === 3 ? `${failed[0]}, ${failed[1]} and ${failed[2]}` : failed.join(' and ');
  return `Your mail server could not confirm who sent this (${names} failed). The sender's address may be forged.`;
}

// ---------------------------------------------------------------------------
// Punycode (RFC 3492) and other alphabets

const PUNY_BASE = 36;
const PUNY_TMIN = 1;
const PUNY_TMAX = 26;
const PUNY_SKEW = 38;
const PUNY_DAMP = 700;
const PUNY_MAX_INT = 0x7fffffff;

function punyDigit(char: number): number {
  if (char >= 0x61 && char <= 0x7a) return char - 0x61; // a-z
  if (char >= 0x41 && char <= 0x5a) return char - 0x41; // A-Z
  if (char >= 0x30 && char <= 0x39) return char - 0x30 + 26; // 0-9
  return -1;
}

function adaptBias(delta: number, points: number, first: boolean): number {
  delta = first ? Math.floor(delta / PUNY_DAMP) : Math.floor(delta / 2);
  delta += Math.floor(delta / points);
  let k = 0;
  while (delta > ((PUNY_BASE - PUNY_TMIN) * PUNY_TMAX) >> 1) {
    delta = Math.floor(delta / (PUNY_BASE - PUNY_TMIN));
    k += PUNY_BASE;
  }
  return k + Math.floor(((PUNY_BASE - PUNY_TMIN + 1) * delta) / (delta + PUNY_SKEW));
}

/** Decodes one "xn--" label; a malformed label is returned as it came, so it is compared in its encoded form. */
export function decodePunycode(label: string): string {
  if (!/^xn--/i.test(label)) return label;
  const input = label.slice(4);
  const lastDash = input.lastIndexOf('-');
  const output: number[] = [];
  let pos = 0;
  if (lastDash > 0) {
    for (const char of input.slice(0, lastDash)) output.push(char.codePointAt(0)!);
    pos = lastDash + 1;
  }
  let n = 128;
  let i = 0;
  let bias = 72;
  while (pos < input.length) {
    const oldI = i;
    let w = 1;
    for (let k = PUNY_BASE; ; k += PUNY_BASE) {
      if (pos >= input.length) return label;
      const digit = punyDigit(input.charCodeAt(pos++));
      if (digit < 0) return label;
      if (digit > Math.floor((PUNY_MAX_INT - i) / w)) return label;
      i += digit * w;
      const t = k <= bias ? PUNY_TMIN : k >= bias + PUNY_TMAX ? PUNY_TMAX : k - bias;
      if (digit < t) break;
      if (w > Math.floor(PUNY_MAX_INT / (PUNY_BASE - t))) return label;
      w *= PUNY_BASE - t;
    }
    const points = output.length + 1;
    bias = adaptBias(i - oldI, points, oldI === 0);
    if (Math.floor(i / points) > PUNY_MAX_INT - n) return label;
    n += Math.floor(i / points);
    i %= points;
    if (n > 0x10ffff) return label;
    output.splice(i, 0, n);
    i++;
  }
  return String.fromCodePoint(...output);
}

export function decodeHost(host: string): string {
  return host.split('.').map(decodePunycode).join('.');
}

const GREEK_OR_CYRILLIC = /[\u0370-\u052f]/;

/**
 * A Latin top-level label with Greek or Cyrillic letters elsewhere is the
 * classic imitation of a known address; a name wholly in another alphabet is not.
 */
export function hasLookAlikeScript(host: string): boolean {
  const labels = decodeHost(host).split('.');
  const top = labels[labels.length - 1];
  return /^[A-Za-z]+$/.test(top) && labels.slice(0, -1).some((label) => GREEK_OR_CYRILLIC.test(label));
}

// ---------------------------------------------------------------------------
// Look-alike letters

const lookAlikeRows: ReadonlyArray<readonly [string, string]> = [
  ['l', 'I1|\u04cf\u0406\u0399'],
  ['o', '0\u043e\u041e\u03bf\u039f'],
  ['s', '5$\u0455\u0405'],
  ['a', '@\u0430\u0410\u03b1\u0391'],
  ['b', '\u0432\u0412\u03b2\u0392'],
  ['e', '\u0435\u0451\u0415\u03b5\u0395'],
  ['k', '\u043a\u041a\u03ba\u039a'],
  ['m', '\u043c\u041c\u039c'],
  ['h', '\u043d\u04bb\u041d\u0397'],
  ['p', '\u0440\u0420\u03c1\u03a1'],
  ['c', '\u0441\u0421'],
  ['t', '\u0442\u0422\u03c4\u03a4'],
  ['y', '\u0443\u04af\u0423\u03a5'],
  ['x', '\u0445\u0425\u03c7\u03a7'],
  ['i', '\u0456\u0457\u03b9'],
  ['j', '\u0458\u0408'],
  ['n', '\u03b7\u039d'],
  ['d', '\u0501'],
  ['q', '\u051b'],
  ['w', '\u051d'],
  ['g', '\u0261'],
  ['v', '\u03bd'],
  ['u', '\u03c5'],
  ['z', '\u0396'],
];

/** Characters that imitate a Latin letter or digit, and the letter each stands for. */
export const lookAlikeLetters: ReadonlyMap<string, string> = new Map(
  lookAlikeRows.flatMap(([letter, chars]) => [...chars].map((char) => [char, letter] as const)),
);

/** The form in which look-alike words compare equal. */
export function skeleton(text: string): string {
  const stripped = text.normalize('NFKD').replace(/\p{M}/gu, '');
  let mapped = '';
  for (const char of stripped) mapped += lookAlikeLetters.get(char) ?? char;
  return mapped.toLowerCase().replaceAll('rn', 'm').replaceAll('vv', 'w');
}

// ---------------------------------------------------------------------------
// Domains by the Public Suffix List

function plainHost(host: string): string {
  const lower = host.toLowerCase();
  return lower.endsWith('.') ? lower.slice(0, -1) : lower;
}

/** The registrable domain (private suffixes count), or the host itself when the list gives none. */
export function registrableDomain(host: string): string {
  const name = plainHost(host);
  return getDomain(name, { allowPrivateDomains: true }) ?? name;
}

/** The registrable domain without its suffix: the brand word of a brand domain. */
export function domainName(host: string): string {
  const name = plainHost(host);
  return getDomainWithoutSuffix(name, { allowPrivateDomains: true }) ?? name;
}

const COUNTRY_SUFFIX = /^(?:(?:co|com|org|net|ac|gov)\.)?[a-z]{2}$/;

/** Whether a domain sits under a country's suffix (two letters, maybe after "co." and the like). */
export function isCountryVariant(domain: string): boolean {
  const suffix = getPublicSuffix(plainHost(domain), { allowPrivateDomains: false });
  return suffix !== null && COUNTRY_SUFFIX.test(suffix);
}

// ---------------------------------------------------------------------------
// Brands that senders imitate

interface KnownBrand {
  title: string;
  domains: readonly string[];
}

/** Brands often imitated in phishing that have no logo in the brand table. */
export const impersonationTargets: readonly KnownBrand[] = [
  {
    title: 'Microsoft',
    domains: [
      'microsoft.com', 'microsoftonline.com', 'office.com', 'office365.com', 'outlook.com', 'live.com',
      'hotmail.com', 'msn.com', 'xbox.com', 'sharepoint.com', 'onedrive.com', 'skype.com',
    ],
  },
  { title: 'Outlook', domains: ['outlook.com', 'live.com', 'microsoft.com', 'office.com'] },
  { title: 'Office 365', domains: ['office.com', 'office365.com', 'microsoft.com', 'microsoftonline.com'] },
  { title: 'OneDrive', domains: ['onedrive.com', 'microsoft.com', 'live.com'] },
  { title: 'SharePoint', domains: ['sharepoint.com', 'microsoft.com'] },
  {
    title: 'Amazon',
    domains: [
      'amazon.com', 'amazon.co.uk', 'amazon.de', 'amazon.fr', 'amazon.it', 'amazon.es', 'amazon.nl',
      'amazon.ca', 'amazon.com.au', 'amazon.co.jp', 'amazon.in', 'amazonses.com', 'amazonaws.com',
    ],
  },
  { title: 'iCloud', domains: ['icloud.com', 'apple.com'] },
  { title: 'LinkedIn', domains: ['linkedin.com'] },
  { title: 'Adobe', domains: ['adobe.com', 'adobesign.com'] },
  { title: 'DocuSign', domains: ['docusign.com', 'docusign.net'] },
  { title: 'WeTransfer', domains: ['wetransfer.com'] },
  { title: 'Walmart', domains: ['walmart.com'] },
  { title: 'Norton', domains: ['norton.com', 'symantec.com'] },
  { title: 'McAfee', domains: ['mcafee.com'] },
  { title: 'Swiss Post', domains: ['post.ch', 'swisspost.ch'] },
  { title: 'PostFinance', domains: ['postfinance.ch'] },
  { title: 'UBS', domains: ['ubs.com'] },
  { title: 'La Poste', domains: ['laposte.fr', 'laposte.net'] },
  { title: 'Royal Mail', domains: ['royalmail.com'] },
];

/** Logo brands first, then the brands without a logo. */
export const knownBrands: readonly KnownBrand[] = [
  ...brands,
  ...impersonationTargets,
];

/** Words that may stand around a brand's name in a display name without changing what it claims. */
export const genericWords: ReadonlySet<string> = new Set([
  'support', 'team', 'security', 'service', 'services', 'billing', 'account', 'accounts', 'customer',
  'customers', 'care', 'help', 'helpdesk', 'desk', 'info', 'notification', 'notifications', 'news',
  'newsletter', 'alerts', 'alert', 'noreply', 'no', 'reply', 'payments', 'payment', 'rewards', 'store',
  'shop', 'online', 'official', 'mail', 'email', 'inc', 'llc', 'ltd', 'corp', 'corporation', 'company',
  'co', 'the', 'your', 'my', 'from', 'via', 'by', 'at', 'of', 'and', 'for', 'department', 'dept',
  'center', 'centre', 'admin', 'administrator', 'verification', 'verify', 'update', 'updates', 'message',
  'messages', 'protection', 'fraud', 'prevention', 'member', 'members', 'id', 'login', 'signin', 'secure',
  'delivery', 'deliveries', 'shipping', 'express', 'parcel', 'parcels', 'order', 'orders', 'invoice',
  'invoices',
]);

/** The words of a name; "$", "|" and "@" stay inside words because they imitate letters. */
export function nameWords(text: string): string[] {
  return text.split(/[^\p{L}\p{N}$|@]+/u).filter((word) => word !== '');
}

interface DomainEntry {
  domain: string;
  name: string;
  drawn: string;
}

interface ComparableBrand {
  title: string;
  words: string[];
  names: DomainEntry[];
}

export const comparableBrands: readonly ComparableBrand[] = knownBrands
  .filter((brand) => brand.title.length >= 3 && brand.domains.length > 0)
  .map((brand) => ({
    title: brand.title,
    words: nameWords(brand.title).map(skeleton),
    names: brand.domains.map((domain) => {
      const name = domainName(domain);
      return { domain, name, drawn: skeleton(name) };
    }),
  }));

function ownsDomain(entry: DomainEntry, senderDomain: string): boolean {
  return senderDomain === entry.domain
    || senderDomain.endsWith(`.${entry.domain}`)
    || (domainName(senderDomain) === entry.name && isCountryVariant(senderDomain));
}

/** The brand a display name claims to be, when the sender's registrable domain is not that brand's. */
export function claimedBrand(displayName: string, senderDomain: string): string | null {
  const words = nameWords(displayName);
  const lower = words.map((word) => word.toLowerCase());
  const drawn = words.map(skeleton);
  for (const brand of comparableBrands) {
    const size = brand.words.length;
    if (size === 0 || size > words.length) continue;
    for (let start = 0; start + size <= words.length; start++) {
      const inWindow = brand.words.every((word, at) => drawn[start + at] === word);
      if (!inWindow) continue;
      const restGeneric = lower.every((word, at) => (at >= start && at < start + size) || genericWords.has(word));
      if (restGeneric && !brand.names.some((entry) => ownsDomain(entry, senderDomain))) return brand.title;
    }
  }
  return null;
}

/** The brand domain that a sender's domain imitates letter for letter, if any. */
export function lookAlikeDomain(senderDomain: string): string | null {
  const name = domainName(senderDomain);
  const drawn = skeleton(name);
  if ([...drawn].length < 4) return null;
  for (const brand of comparableBrands) {
    for (const entry of brand.names) {
      if (entry.drawn === drawn && entry.name !== name) return entry.domain;
    }
  }
  return null;
}

const ADDRESS_IN_NAME = /[\w.+-]+@((?:[A-Za-z0-9-]+\.)+[A-Za-z]{2,})/;

/** Why a sender's name or address looks like an imitation, or null. */
export function senderWarning(name: string, address: string): string | null {
  const domain = domainOf(address);
  const senderDomain = registrableDomain(domain);
  if (!senderDomain.includes('.')) return null;
  if (hasLookAlikeScript(domain)) {
    return `The sender's address ${decodeHost(domain)} contains letters from another alphabet that look like ordinary ones. This is a common way to imitate a known address.`;
  }
  const imitated = lookAlikeDomain(senderDomain);
  if (imitated) {
    return `The sender's address ${senderDomain} looks like ${imitated} but is a different address. This is a common way to imitate a known address.`;
  }
  const shown = ADDRESS_IN_NAME.exec(name);
  if (shown && registrableDomain(shown[1]) !== senderDomain) {
    return `The sender's name shows the address ${shown[0]}, but this message came from ${address}.`;
  }
  const title = claimedBrand(name, senderDomain);
  if (title) return `The sender's name says "${title}", but the address ${address} does not belong to ${title}.`;
  return null;
}

// ---------------------------------------------------------------------------
// Cleaning mail HTML for display

/** Query parameters that only track the reader. */
export const trackingParamPattern =
  /^(?:utm_\w+|fbclid|gclid|gclsrc|dclid|gbraid|wbraid|msclkid|mc_cid|mc_eid|_hsenc|_hsmi|__hs\w+|hsctatracking|igshid|mkt_tok|oly_enc_id|oly_anon_id|vero_id|vero_conv|yclid|twclid|ttclid|li_fat_id|s_cid|_openstat|mkwid|(?:pk|piwik)_\w+|ml_subscriber|ml_subscriber_hash|wickedid|ck_subscriber_id|_ga|_gl|trk\w*)$/i;

const trackingSteps = /\/(?:open|track|tracking|pixel|beacon|wf\/open|o\.gif|t\.gif|trk|e\/o)(?:[/.?]|$)/i;

const trackingHosts: readonly RegExp[] = [
  /google-analytics\.com\/(?:[a-z]\/)?collect/i, // analytics collector
  /(?:\/\/|\.)doubleclick\.net\//i, // advertising network
  /(?:\/\/|\.)facebook\.com\/tr[/?]/i, // social network's tracking pixel
  /(?:\/\/|\.)list-manage\.com\//i, // Mailchimp
  /(?:\/\/|\.)ct\.sendgrid\.net\//i, // SendGrid
  /(?:\/\/|\.)hubspot(?:links|email)\.(?:com|net)\//i, // HubSpot
  /(?:\/\/|\.)mktoresp\.com\//i, // Marketo
  /(?:\/\/|\.)exct\.net\//i, // Salesforce Marketing Cloud
  /(?:\/\/|\.)createsend\d*\.com\//i, // Campaign Monitor
  /(?:\/\/|\.)rs6\.net\//i, // Constant Contact
  /(?:\/\/|\.)sendibt\d*\.com\//i, // Brevo
  /(?:\/\/|\.)klclick\d*\.com\//i, // Klaviyo
  /(?:\/\/|\.)mandrillapp\.com\/track/i, // Mandrill
  /(?:\/\/|\.)mjt\.lu\//i, // Mailjet
];

/** Whether an image address belongs to a tracking image. */
export function isTrackingPixelUrl(src: string): boolean {
  return trackingSteps.test(src) || trackingHosts.some((pattern) => pattern.test(src));
}

const hiddenStylePattern =
  /(?:^|;)\s*(?:display\s*:\s*none|visibility\s*:\s*hidden|opacity\s*:\s*0(?:\.0+)?\s*(?:;|$)|(?:max-)?(?:width|height)\s*:\s*[01](?:px)?\s*(?:!important)?\s*(?:;|$))/i;

const TINY_SIZE = /^\s*[012]\s*(?:px)?\s*$/i;

/** An image drawn so small, or so hidden, that it can only be there to report the opening. */
export function isTinyImage(img: Element): boolean {
  const width = img.getAttribute('width');
  const height = img.getAttribute('height');
  const style = img.getAttribute('style');
  return (width !== null && TINY_SIZE.test(width))
    || (height !== null && TINY_SIZE.test(height))
    || (style !== null && hiddenStylePattern.test(style));
}

/**
 * Inline styles load pictures too (backgrounds, list markers), once images are shown: a declaration
 * that names a tracking address goes like a tracking image. The values are read as the browser
 * parsed them, with escapes resolved. Answers the number removed.
 */
function removeTrackingBackgrounds(doc: Document): number {
  let removed = 0;
  for (const element of Array.from(doc.querySelectorAll<HTMLElement>('[style]'))) {
    const style = element.style;
    const tracking = Array.from(style).filter((property) =>
      (style.getPropertyValue(property).match(/https?:[^"')\s,]+/gi) ?? []).some(isTrackingPixelUrl));
    for (const property of tracking) style.removeProperty(property);
    removed += tracking.length;
  }
  return removed;
}

export interface LinkMismatch {
  /** The host the link's text shows, in lower case. */
  shown: string;
  /** The host the link really leads to. */
  goes: string;
}

export interface CleanedMail {
  html: string;
  pixels: number;
  links: number;
  mismatches: LinkMismatch[];
  lookAlikes: string[];
}

const SHOWN_HOST = /^(?:https?:\/\/)?((?:[a-z0-9-]+\.)+[a-z]{2,})(?:[/?#]\S*)?$/i;
const LINK_MARK = ';text-decoration:none;border-bottom:2px solid #e0a23a';

function parseWebUrl(href: string): URL | null {
  let url: URL;
  try {
    url = new URL(href);
  } catch {
    return null;
  }
  return url.protocol === 'http:' || url.protocol === 'https:' ? url : null;
}

/**
 * Removes tracking images and tracking link parameters (when blockTrackers),
 * titles every link with its real address, and marks links that show one site
 * but lead to another or use look-alike letters.
 */
export function cleanMailHtml(html: string, blockTrackers = true): CleanedMail {
  const doc = new DOMParser().parseFromString(html, 'text/html');
  let pixels = 0;
  let links = 0;
  const mismatches: LinkMismatch[] = [];
  const lookAlikes: string[] = [];

  if (blockTrackers) {
    for (const img of Array.from(doc.querySelectorAll('img'))) {
      const src = img.getAttribute('src') ?? '';
      if (/^https?:/i.test(src) && (isTinyImage(img) || isTrackingPixelUrl(src))) {
        img.remove();
        pixels++;
      }
    }
    pixels += removeTrackingBackgrounds(doc);
  }

  for (const link of Array.from(doc.querySelectorAll('a[href]'))) {
    const url = parseWebUrl(link.getAttribute('href')!);
    if (!url) continue;
    if (blockTrackers) {
      const tracking = [...new Set(url.searchParams.keys())].filter((name) => trackingParamPattern.test(name));
      if (tracking.length > 0) {
        for (const name of tracking) url.searchParams.delete(name);
        link.setAttribute('href', url.href);
        links++;
      }
    }
    link.setAttribute('title', url.href);

    let mark = false;
    const shown = SHOWN_HOST.exec((link.textContent ?? '').trim())?.[1].toLowerCase();
    if (shown && registrableDomain(shown) !== registrableDomain(url.hostname)
      && !mismatches.some((entry) => entry.shown === shown)) {
      mismatches.push({ shown, goes: url.hostname });
      mark = true;
    }
    if (hasLookAlikeScript(url.hostname)) {
      const decoded = decodeHost(url.hostname);
      if (!lookAlikes.includes(decoded)) lookAlikes.push(decoded);
      mark = true;
    }
    if (mark) link.setAttribute('style', (link.getAttribute('style') ?? '') + LINK_MARK);
  }

  return { html: doc.body.innerHTML, pixels, links, mismatches, lookAlikes };
}
