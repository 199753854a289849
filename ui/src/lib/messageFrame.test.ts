import { describe, expect, it } from 'vitest';
import { frameDocument, hasInternetImages, linkOfFrameLocation, parseSenderList, policyOrigin, rewriteLinks } from './messageFrame';

const linkPage = 'larkpost://localhost/link.html';
const look = { font: 'inter', systemFont: { family: '', light: false }, textSize: '15', dark: false } as const;

describe('the message frame', () => {
  it('sends web and mail links through the link page and unlinks everything else', () => {
    const doc = new DOMParser().parseFromString(rewriteLinks([
      '<a href="https://example.com/a b?x=é&amp;y=1" target="_blank">web</a>',
      '<a href="MAILTO:ann@example.com" title="Ann">mail</a>',
      '<a href="javascript:alert(1)">script</a>',
      '<a href="/relative">relative</a>',
      '<a href="data:text/html,x">data</a>',
    ].join(''), linkPage), 'text/html');
    const [web, mail, ...rest] = Array.from(doc.querySelectorAll('a'));
    expect(web.getAttribute('href')).toBe(`${linkPage}#${encodeURIComponent('https://example.com/a b?x=é&y=1')}`);
    expect(web.getAttribute('data-href')).toBe('https://example.com/a b?x=é&y=1');
    expect(web.getAttribute('title')).toBe('https://example.com/a b?x=é&y=1');
    expect(web.hasAttribute('target')).toBe(false);
    expect(mail.getAttribute('title')).toBe('Ann');
    for (const link of rest) expect(link.hasAttribute('href')).toBe(false);
  });

  it('drops what the mail had in its head', () => {
    expect(rewriteLinks('<html><head><title>t</title><style>p{}</style></head><body><p>hi</p></body></html>', linkPage))
      .toBe('<p>hi</p>');
  });

  it.each([
    ['the message itself', 'about:srcdoc', null],
    ['a web link', `${linkPage}#https%3A%2F%2Fexample.com%2F%3Fq%3D1`, { open: 'https://example.com/?q=1' }],
    ['a mail link', `${linkPage}#mailto%3Aann%40example.com`, { open: 'mailto:ann@example.com' }],
    ['another scheme', `${linkPage}#ftp%3A%2F%2Fexample.com`, { open: null }],
    ['no address at all', linkPage, { open: null }],
  ])('a load of the frame on %s', (_name, href, expected) => {
    expect(linkOfFrameLocation(href)).toEqual(expected);
  });

  it('throws on an address that does not decode, so the message is put back', () => {
    expect(() => linkOfFrameLocation(`${linkPage}#%E0%A4%A`)).toThrow();
  });

  it.each([
    [undefined, []],
    ['["a@example.com", 3, "b@example.com"]', ['a@example.com', 'b@example.com']],
    ['{"a": 1}', []],
    ['not json', []],
  ])('reads the sender list %s', (value, expected) => {
    expect(parseSenderList(value)).toEqual(expected);
  });

  it('sees internet images only in https img sources', () => {
    expect(hasInternetImages('<IMG alt="" SRC=https://example.com/x.png>')).toBe(true);
    expect(hasInternetImages('<img src="http://example.com/x.png"><img src="data:image/png;base64,AA">')).toBe(false);
  });

  it('lets the frame load only its font and, when allowed, https images', () => {
    const page = 'larkpost://localhost/index.html';
    const hidden = frameDocument('<p>x</p>', false, look, page);
    expect(hidden).toContain(`content="default-src 'none'; img-src data: cid:; style-src 'unsafe-inline'; font-src larkpost://localhost"`);
    expect(frameDocument('', true, look, page)).toContain("img-src data: cid: https:;");
    expect(hidden).toMatch(/src:url\("larkpost:\/\/localhost\/[^"]*inter-latin-wght-normal[^"]*\.woff2"\)/);
    expect(hidden).toMatch(/<body><p>x<\/p><\/body><\/html>$/);
    // Our own scheme has an opaque origin: the policy source is built from scheme and host.
    expect(new URL(page).origin).toBe('null');
    expect(policyOrigin('http://127.0.0.1:8080/assets/a.woff2')).toBe('http://127.0.0.1:8080');
  });

  it('follows the font setting, the light system font and the dark theme', () => {
    const page = 'http://127.0.0.1/';
    const system = frameDocument('', false, { ...look, font: 'system', systemFont: { family: 'Cantarell', light: true }, textSize: '17', dark: true }, page);
    expect(system).toContain('font:300 17px/1.6 "Cantarell", system-ui, sans-serif');
    expect(system).toContain('padding:12px 14px');
    const nunito = frameDocument('', false, { ...look, font: 'nunito' }, page);
    expect(nunito).toMatch(/nunito-latin-wght-normal/);
    expect(nunito).toContain('font:400 15px/1.6 "Larkpost Sans", system-ui, sans-serif');
    expect(nunito).toContain('padding:2px 0');
  });
});
