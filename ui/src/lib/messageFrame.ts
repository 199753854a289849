import interLatin from '@fontsource-variable/inter/files/inter-latin-wght-normal.woff2?url';
import nunitoLatin from '@fontsource-variable/nunito/files/nunito-latin-wght-normal.woff2?url';
import { fontStack, type FontChoice, type SystemFont } from './theme';

// The message frame's document and the link round trip. Mail HTML is only ever shown inside a
// sandboxed frame that runs no script; its links point at our own link.html with the real address
// after "#", so the page learns of a followed link from the frame's location alone.

/** The addresses that may leave the frame: web pages and new mail. */
export const outgoingLink = /^(?:https?|mailto):/i;

/** A JSON list of texts as a setting holds it; anything unreadable counts as empty. */
export function parseSenderList(value: string | null | undefined): string[] {
  let data: unknown;
  try {
    data = JSON.parse(value ?? '[]');
  } catch {
    return [];
  }
  return Array.isArray(data) ? data.filter((entry): entry is string => typeof entry === 'string') : [];
}

export const hasInternetImages = (html: string) => /<img[^>]+src=["']?https:/i.test(html);

/** Every web or mail link leads to the link page; every other link stops being one. */
export function rewriteLinks(html: string, linkPage: string): string {
  const doc = new DOMParser().parseFromString(html, 'text/html');
  for (const link of Array.from(doc.querySelectorAll('a[href]'))) {
    link.removeAttribute('target');
    const href = link.getAttribute('href')!;
    let encoded: string | null = null;
    try {
      if (outgoingLink.test(href)) encoded = encodeURIComponent(href);
    } catch {
      // A lone surrogate cannot be encoded: such an address cannot be opened either.
    }
    if (encoded === null) {
      link.removeAttribute('href');
      continue;
    }
    link.setAttribute('data-href', href);
    if (!link.getAttribute('title')) link.setAttribute('title', href);
    link.setAttribute('href', `${linkPage}#${encoded}`);
  }
  return doc.body.innerHTML;
}

/**
 * The address a load of the frame reached, when it is the link page: `open` is the address to
 * hand on (null for one that may not leave); null when the frame shows the message itself.
 */
export function linkOfFrameLocation(href: string): { open: string | null } | null {
  const url = new URL(href);
  if (!url.pathname.endsWith('/link.html')) return null;
  const address = decodeURIComponent(url.hash.slice(1));
  return { open: outgoingLink.test(address) ? address : null };
}

/** The origin of an address as a policy source: `URL.origin` is "null" for our own scheme. */
export const policyOrigin = (address: string) => {
  const url = new URL(address);
  return `${url.protocol}//${url.host}`;
};

export interface FrameLook {
  font: FontChoice;
  systemFont: SystemFont;
  textSize: string;
  dark: boolean;
}

/** The whole document of the frame around an already rewritten body. */
export function frameDocument(body: string, imagesAllowed: boolean, look: FrameLook, pageAddress: string): string {
  const images = imagesAllowed ? 'data: cid: https:' : 'data: cid:';
  // Built from the page's full address: inside the frame the origin reads "null".
  const fontFile = new URL(look.font === 'nunito' ? nunitoLatin : interLatin, pageAddress).href;
  const family = look.font === 'system' ? fontStack('system', look.systemFont.family) : '"Larkpost Sans", system-ui, sans-serif';
  const weight = look.font === 'system' && look.systemFont.light ? 300 : 400;
  const padding = look.dark ? '12px 14px' : '2px 0';
  const policy = `default-src 'none'; img-src ${images}; style-src 'unsafe-inline'; font-src ${policyOrigin(fontFile)}`;
  const style = [
    `@font-face{font-family:"Larkpost Sans";src:url("${fontFile}") format("woff2");font-weight:200 1000}`,
    'html,body{margin:0;padding:0}',
    `body{font:${weight} ${look.textSize}px/1.6 ${family};color:#1f2328;background:#fff;padding:${padding};overflow-wrap:anywhere}`,
    'img{max-width:100%;height:auto}',
    'a{color:#1a64b0}',
    'blockquote{margin:0 0 0 8px;padding-left:10px;border-left:3px solid #e3e6ea;color:#5f6772}',
  ].join('\n');
  return `<!doctype html><html><head><meta charset="utf-8"><meta http-equiv="Content-Security-Policy" content="${policy}"><style>${style}</style></head><body>${body}</body></html>`;
}

/** Whether the window shows the dark theme: chosen, or following a dark system. */
export function windowIsDark(root: HTMLElement = document.documentElement): boolean {
  const theme = root.getAttribute('data-theme');
  if (theme) return theme === 'dark';
  return window.matchMedia?.('(prefers-color-scheme: dark)').matches ?? false;
}
