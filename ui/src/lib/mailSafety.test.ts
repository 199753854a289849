import { describe, expect, it } from 'vitest';
import {
  authWarning, claimedBrand, cleanMailHtml, comparableBrands, decodeHost, decodePunycode, domainName,
  hasLookAlikeScript, isCountryVariant, isSenderConfirmed, isTinyImage, knownBrands, lookAlikeDomain, lookAlikeLetters,
  nameWords, readAuth, registrableDomain, senderWarning, skeleton, trackingParamPattern,
} from './mailSafety';

const SERVER = 'mx.google.com';
const auth = (rest: string) => `id=${SERVER};${rest}`;

describe('sender checks', () => {
  it.each([
    ['dmarc pass', auth('spf=pass;dkim=pass;dmarc=pass'), SERVER, true],
    ['dkim pass without dmarc', auth('dkim=pass'), SERVER, true],
    ['dkim unaligned', auth('dkim=unaligned'), SERVER, false],
    ['dmarc none with dkim pass', auth('dkim=pass;dmarc=none'), SERVER, false],
    ['dmarc fail with dkim pass', auth('dkim=pass;dmarc=fail'), SERVER, false],
    ['written by another server', 'id=mx.evil.example;dmarc=pass', SERVER, false],
    ['server id differs in case', auth('dmarc=pass'), 'MX.GOOGLE.COM', false],
    ['account without a server', auth('dmarc=pass'), null, false],
    ['no check text', null, SERVER, false],
    ['empty check text', '', SERVER, false],
  ])('%s', (_name, text, server, confirmed) => {
    expect(isSenderConfirmed(text, server)).toBe(confirmed);
  });

  it('reads keys without values and ignores pieces after a second "="', () => {
    const parts = readAuth(auth('spf;dkim=pass=extra'), SERVER)!;
    expect(parts.has('spf')).toBe(true);
    expect(parts.get('spf')).toBeUndefined();
    expect(parts.get('dkim')).toBe('pass');
  });

  const forged = (failed: string) =>
    `Your mail server could not confirm who sent this (${failed} failed). The sender's address may be forged.`;
  it.each([
    ['dmarc fail alone', auth('dmarc=fail'), forged('DMARC')],
    ['all three fail', auth('spf=fail;dkim=fail;dmarc=fail'), forged('DMARC, DKIM and SPF')],
    ['dkim and spf fail without dmarc', auth('spf=fail;dkim=fail'), forged('DKIM and SPF')],
    ['spf fails without dmarc', auth('spf=fail'), forged('SPF')],
    ['dmarc pass with spf fail', auth('spf=fail;dmarc=pass'), null],
    ['dmarc none with dkim fail', auth('dkim=fail;dmarc=none'), null],
    ['everything passes', auth('spf=pass;dkim=pass;dmarc=pass'), null],
    ['another server reports failures', 'id=other;dmarc=fail', null],
  ])('warning: %s', (_name, text, sentence) => {
    expect(authWarning(text, SERVER)).toBe(sentence);
  });
});

describe('punycode and other alphabets', () => {
  it.each([
    ['example', 'example'],
    ['xn--mnchen-3ya', 'münchen'],
    ['XN--MNCHEN-3YA', 'MüNCHEN'], // basic characters keep their case
    ['xn--80ak6aa92e', 'аррӏе'],
    ['xn--pple-43d', 'аpple'],
    ['xn--bcher-kva', 'bücher'],
    ['xn--mnchen-3y!', 'xn--mnchen-3y!'], // not a digit in the encoded part
    ['xn--mnchen-9', 'xn--mnchen-9'], // ends inside a number
    ['xn--9999999999999', 'xn--9999999999999'], // overflows
    ['xn--ls8h', '💩'],
    ['xn--dn32g', '\u{10ffff}'],
    ['xn--en32g', 'xn--en32g'], // decodes past U+10FFFF
  ])('decodePunycode(%s)', (label, decoded) => {
    expect(decodePunycode(label)).toBe(decoded);
  });

  it('decodes each label of a host', () => {
    expect(decodeHost('mail.xn--pple-43d.com')).toBe('mail.аpple.com');
  });

  it.each([
    ['xn--pple-43d.com', true], // Cyrillic a in an ASCII top level
    ['аpple.com', true],
    ['παypal.com', true],
    ['xn--80ak6aa92e.xn--p1ai', false], // wholly Cyrillic, top level included
    ['apple.com', false],
    ['xn--en32g.com', false], // malformed label stays encoded
    ['münchen.de', false], // Latin letters with marks are not another alphabet
  ])('hasLookAlikeScript(%s)', (host, expected) => {
    expect(hasLookAlikeScript(host)).toBe(expected);
  });

  it('knows 72 look-alike characters', () => {
    expect(lookAlikeLetters.size).toBe(72);
  });

  it.each([
    ['PayPaI', 'paypal'], // Latin capital I stands for l
    ['paypai', 'paypai'], // a small i stays i
    ['рaypal', 'paypal'], // Cyrillic er
    ['Ρаура1', 'paypal'], // Greek Rho, Cyrillic a and u, digit one
    ['arnazon', 'amazon'],
    ['vvise', 'wise'],
    ['Café', 'cafe'],
    ['ｐａｙｐａｌ', 'paypal'], // full-width letters by NFKD
    ['g00gle', 'google'],
    ['$5', 'ss'],
  ])('skeleton(%s)', (text, drawn) => {
    expect(skeleton(text)).toBe(drawn);
  });
});

describe('Public Suffix List lookups', () => {
  it.each([
    ['mail.example.co.uk', 'example.co.uk', 'example'],
    ['Shop.Example.COM.', 'example.com', 'example'],
    ['alice.github.io', 'alice.github.io', 'alice'], // private section counts
    ['evil.blogspot.com', 'evil.blogspot.com', 'evil'],
    ['127.0.0.1', '127.0.0.1', '127.0.0.1'],
    ['co.uk', 'co.uk', 'co.uk'],
    ['localhost', 'localhost', 'localhost'],
  ])('%s', (host, registrable, name) => {
    expect(registrableDomain(host)).toBe(registrable);
    expect(domainName(host)).toBe(name);
  });

  it.each([
    ['amazon.de', true],
    ['amazon.co.jp', true],
    ['amazon.com.au', true],
    ['amazon.com', false],
    ['amazon.co', true],
    ['example.blogspot.com', false], // only the ICANN section decides
    ['amazon.org.uk', true],
    ['amazon.info', false],
  ])('isCountryVariant(%s)', (domain, expected) => {
    expect(isCountryVariant(domain)).toBe(expected);
  });
});

describe('brands a sender may imitate', () => {
  it('compares the logo brands and the impersonation targets that have a long enough title', () => {
    expect(knownBrands).toHaveLength(199 + 19);
    const titles = comparableBrands.map((brand) => brand.title);
    for (const dropped of ['X', 'HP', 'O2', 'YouTube']) expect(titles).not.toContain(dropped);
    expect(comparableBrands).toHaveLength(218 - 4);
  });

  it('cuts names into words at anything but letters, numbers, "$", "|" and "@"', () => {
    expect(nameWords("PayPal-Support.Team's  O'Neil")).toEqual(['PayPal', 'Support', 'Team', 's', 'O', 'Neil']);
    expect(nameWords('Pay|Pal $ecure @pple')).toEqual(['Pay|Pal', '$ecure', '@pple']);
  });

  it.each([
    ['PayPal Support Team', 'evil.com', 'PayPal'],
    ['The PayPal Team', 'evil.com', 'PayPal'],
    ['PayPal Support Team', 'paypal.com', null],
    ['PayPal', 'mail.paypal.com', null], // a subdomain belongs to the brand
    ['PayPal Service', 'paypal.ch', null], // the brand's name under another country
    ['Amazon Orders', 'amazon.com.br', null],
    ['Amazon Orders', 'amazon-orders.com', 'Amazon'],
    ['Lisa from PayPal', 'evil.com', null], // a word outside the generic ones
    ['PayPal Lisa', 'evil.com', null],
    ['PаyPal Support', 'evil.com', 'PayPal'], // Cyrillic a
    ['Microsoft Account Team', 'ms-login.com', 'Microsoft'], // a brand without a logo
    ['Swiss Post Delivery', 'parcel-info.com', 'Swiss Post'],
    ['Swiss Post Delivery', 'post.ch', null],
    ['American Express', 'aexp.com', null],
    ['American Express', 'amex-secure.net', 'American Express'],
    ['IKEA', 'evil.com', 'IKEA'],
    ['lKEA Store', 'evil.com', 'IKEA'], // a small L reads as the capital I
    ['ikea', 'evil.com', null], // a small i does not
    ['Maya Lindqvist', 'gmail.com', null],
    ['', 'evil.com', null],
  ])('claimedBrand(%s, %s)', (name, domain, title) => {
    expect(claimedBrand(name, domain)).toBe(title);
  });

  it.each([
    ['paypa1.com', 'paypal.com'],
    ['arnazon.com', 'amazon.com'],
    ['g00gle.com', 'google.com'],
    ['netf1ix.com', 'netflix.com'],
    ['NETFIIX.COM', null], // domains compare in lower case, where I is no l
    ['paypal.com', null],
    ['paypal.de', null], // the brand's own name
    ['ups.example', null], // shorter than four letters
    ['upss.com', null],
    ['greenleaf-power.com', null],
  ])('lookAlikeDomain(%s)', (domain, brandDomain) => {
    expect(lookAlikeDomain(domain)).toBe(brandDomain);
  });
});

describe('senderWarning', () => {
  const alphabet = (decoded: string) =>
    `The sender's address ${decoded} contains letters from another alphabet that look like ordinary ones. This is a common way to imitate a known address.`;
  it.each([
    ['Apple', 'id@xn--pple-43d.com', alphabet('аpple.com')],
    ['Apple', 'id@mail.xn--pple-43d.com', alphabet('mail.аpple.com')],
    ['Друг', 'drug@xn--80ak6aa92e.xn--p1ai', null], // wholly Cyrillic
    ['Service', 'service@paypa1.com',
      "The sender's address paypa1.com looks like paypal.com but is a different address. This is a common way to imitate a known address."],
    ['service@paypal.com', 'x@evil.com',
      "The sender's name shows the address service@paypal.com, but this message came from x@evil.com."],
    ['billing@mail.evil.com', 'x@evil.com', null], // an address at a subdomain of the sender's own domain
    ['Jane (jane.doe@gmail.com)', 'jane.doe@gmail.com', null],
    ['PayPal Support Team', 'alerts@evil.com',
      'The sender\'s name says "PayPal", but the address alerts@evil.com does not belong to PayPal.'],
    ['PayPal Support Team', 'service@paypal.com', null],
    ['Maya Lindqvist', 'maya@gmail.com', null],
    ['PayPal', 'root@localhost', null], // no registrable domain with a dot
    ['PayPal', 'not an address', null],
    ['PayPal', '', null],
  ])('senderWarning(%s, %s)', (name, address, sentence) => {
    expect(senderWarning(name, address)).toBe(sentence);
  });
});

describe('tracking', () => {
  it.each([
    ['utm_source', true], ['UTM_Campaign', true], ['utm_', false], ['utm-source', false], ['fbclid', true],
    ['gclid', true], ['mc_eid', true], ['__hssc', true], ['_hsenc', true], ['pk_campaign', true],
    ['piwik_kwd', true], ['trk', true], ['trk_contact', true], ['_ga', true], ['_gl', true],
    ['page', false], ['id', false], ['q', false], ['xfbclid', false],
  ])('parameter %s tracks: %s', (name, tracks) => {
    expect(trackingParamPattern.test(name)).toBe(tracks);
  });

  const img = (attributes: string) =>
    new DOMParser().parseFromString(`<img ${attributes}>`, 'text/html').querySelector('img')!;
  it.each([
    ['width="1" height="1"', true],
    ['width=" 2px "', true],
    ['height="0"', true],
    ['width="3"', false],
    ['width="10" height="10"', false],
    ['style="display:none"', true],
    ['style="color:red; visibility : hidden"', true],
    ['style="opacity:0"', true],
    ['style="opacity:0.00;"', true],
    ['style="opacity:0.5"', false],
    ['style="max-height:1px !important"', true],
    ['style="width:1px;height:1px"', true],
    ['style="width:10px"', false],
    ['style="min-width:0"', false],
    ['style="border-width:0"', false],
  ])('isTinyImage(%s)', (attributes, tiny) => {
    expect(isTinyImage(img(attributes))).toBe(tiny);
  });
});

describe('cleanMailHtml', () => {
  it.each([
    ['a one-pixel https image', '<img src="https://cdn.example.com/a.png" width="1" height="1">', 1],
    ['the same image as a data address', '<img src="data:image/gif;base64,R0lGOD" width="1" height="1">', 0],
    ['a cid picture', '<img src="cid:logo" width="1">', 0],
    ['an image at a tracking step', '<img src="https://mail.example.com/open/abc.gif">', 1],
    ['an open-tracking host', '<img src="http://open.example.com/x.png">', 1],
    ['a bulk-mail tracking host', '<img src="https://shop.us1.list-manage.com/x.png">', 1],
    ['an analytics collector', '<img src="https://www.google-analytics.com/collect?v=1">', 1],
    ['an ordinary picture', '<img src="https://cdn.example.com/opening-hours.png" width="600">', 0],
    ['a background at a tracking step', '<p style="color: red; background-image: url(\'https://mail.example.com/open/a.gif\')">x</p>', 1],
    ['an ordinary background', '<div style="background: url(https://cdn.example.com/bg.png)">x</div>', 0],
  ])('removes %s: %d', (_name, html, pixels) => {
    expect(cleanMailHtml(html).pixels).toBe(pixels);
  });

  it('keeps the rest of a style whose background tracks', () => {
    const cleaned = cleanMailHtml('<p style="color: red; background: url(&quot;https://t.example.com/pixel.gif&quot;)">x</p>');
    const paragraph = new DOMParser().parseFromString(cleaned.html, 'text/html').querySelector('p')!;
    expect(paragraph.style.color).toBe('red');
    expect(paragraph.getAttribute('style')).not.toContain('pixel');
  });

  it('removes only tracking parameters and counts the link once', () => {
    const cleaned = cleanMailHtml('<a href="https://shop.example.com/p?id=7&utm_source=mail&utm_medium=x&fbclid=1&lang=en">Shop</a>');
    const link = new DOMParser().parseFromString(cleaned.html, 'text/html').querySelector('a')!;
    expect(link.getAttribute('href')).toBe('https://shop.example.com/p?id=7&lang=en');
    expect(link.getAttribute('title')).toBe('https://shop.example.com/p?id=7&lang=en');
    expect(cleaned.links).toBe(1);
  });

  it('leaves relative, malformed and non-web links untouched', () => {
    const html = '<a href="/local?utm_source=x">a</a><a href="http://[bad">b</a><a href="mailto:x@example.com?utm_source=y">c</a>';
    const cleaned = cleanMailHtml(html);
    expect(cleaned.links).toBe(0);
    expect(cleaned.html).toBe(html);
  });

  it('replaces a title the mail set with the real address', () => {
    const cleaned = cleanMailHtml('<a href="https://evil.example/x" title="https://bank.example">Bank</a>');
    expect(cleaned.html).toContain('title="https://evil.example/x"');
  });

  it.each([
    ['the bare host of the same site', '<a href="https://www.example.com/a">example.com</a>', []],
    ['a www host of the same site', '<a href="https://example.com/a">www.example.com/path</a>', []],
    ['a subdomain of the same site', '<a href="https://mail.example.co.uk/">https://www.example.co.uk</a>', []],
    ['another site', '<a href="http://paypa1-secure.com/login">www.paypal.com</a>', [{ shown: 'www.paypal.com', goes: 'paypa1-secure.com' }]],
    ['ordinary words', '<a href="https://evil.example/">Click here</a>', []],
    ['a shown host with spaces after the path', '<a href="https://evil.example/">paypal.com/login now</a>', []],
  ])('link text naming %s', (_name, html, mismatches) => {
    expect(cleanMailHtml(html).mismatches).toEqual(mismatches);
  });

  it('reports a shown host once whatever its case and marks only its first link', () => {
    const cleaned = cleanMailHtml(
      '<a href="https://evil.example/1" style="color:red">PayPal.com</a><a href="https://evil.example/2">paypal.com</a>',
    );
    expect(cleaned.mismatches).toEqual([{ shown: 'paypal.com', goes: 'evil.example' }]);
    const links = new DOMParser().parseFromString(cleaned.html, 'text/html').querySelectorAll('a');
    expect(links[0].getAttribute('style')).toBe('color:red;text-decoration:none;border-bottom:2px solid #e0a23a');
    expect(links[1].hasAttribute('style')).toBe(false);
  });

  it('lists look-alike hosts once, decoded, and marks every such link', () => {
    const cleaned = cleanMailHtml('<a href="https://аpple.com/id">Sign in</a><a href="https://xn--pple-43d.com/x">again</a>');
    expect(cleaned.lookAlikes).toEqual(['аpple.com']);
    const links = new DOMParser().parseFromString(cleaned.html, 'text/html').querySelectorAll('a');
    for (const link of links) expect(link.getAttribute('style')).toContain('border-bottom:2px solid #e0a23a');
  });

  it('with tracker removal off touches no image or parameter but still titles, marks and lists', () => {
    const html = '<img src="https://t.example.com/pixel.gif" width="1"><a href="https://evil.example/?utm_source=x">bank.example.com</a>';
    const cleaned = cleanMailHtml(html, false);
    expect(cleaned.pixels).toBe(0);
    expect(cleaned.links).toBe(0);
    expect(cleaned.html).toContain('<img');
    expect(cleaned.html).toContain('utm_source=x');
    expect(cleaned.html).toContain('title="https://evil.example/?utm_source=x"');
    expect(cleaned.mismatches).toEqual([{ shown: 'bank.example.com', goes: 'evil.example' }]);
  });
});
