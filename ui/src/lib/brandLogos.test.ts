import { describe, expect, it } from 'vitest';
import { brandIcons } from './brandIcons';
import { brandIcon, brands, domainOf, findBrand, isLightColour, loadBrandIcons } from './brandLogos';

describe('brand table', () => {
  it('holds 199 brands with colours, one logo path each and no domain twice', () => {
    expect(brands).toHaveLength(199);
    expect([...brandIcons.keys()]).toEqual(brands.map((row) => row.title));
    for (const icon of brandIcons.values()) {
      expect(icon.hex).toMatch(/^[0-9A-F]{6}$/i);
      expect(icon.path).toMatch(/^[Mm]/);
    }
    const domains = brands.flatMap((row) => row.domains);
    expect(new Set(domains).size).toBe(domains.length);
    const spread = new Map<number, number>();
    for (const row of brands) spread.set(row.domains.length, (spread.get(row.domains.length) ?? 0) + 1);
    expect(Object.fromEntries(spread)).toEqual({ 0: 1, 1: 165, 2: 22, 3: 5, 4: 2, 5: 1, 7: 3 });
  });

  it('counts exactly the 13 expected colours as light', () => {
    expect(brands.filter((row) => isLightColour(brandIcons.get(row.title)!.hex)).map((row) => row.title)).toEqual([
      'Wise', 'Klarna', 'Sony', 'Snapchat', 'MailChimp', 'Intercom', 'Hugging Face', 'Binance', 'Robinhood',
      'DHL', "McDonald's", 'IMDb', 'Fnac',
    ]);
  });

  it('gives each brand its logo once the logos have loaded', async () => {
    const github = findBrand('noreply@github.com')!;
    await loadBrandIcons();
    expect(brandIcon(github)).toBe(brandIcons.get('GitHub'));
  });

  it.each([
    ['FFFFFF', true], // Sony
    ['E1A925', true], // Fnac, 170.7
    ['6FDA44', false], // Upwork, just below
    ['F8991C', false], // Audible
  ])('isLightColour(%s)', (hex, light) => {
    expect(isLightColour(hex)).toBe(light);
  });
});

describe('findBrand', () => {
  it.each([
    ['noreply@github.com', 'GitHub'],
    ['alerts@mail.paypal.co.uk', 'PayPal'], // a subdomain of a listed domain
    ['no-reply@youtube.com', 'Google'], // YouTube mail shows Google's logo
    ['  Someone@Notifications.GitHub.com ', 'GitHub'],
    ['service@paypal.ch', null], // a country domain the row does not list
    ['root@com', null], // the top-level label alone is never tried
    ['friend@example.com', null],
    ['', null],
  ])('%s', (address, title) => {
    expect(findBrand(address)?.title ?? null).toBe(title);
  });

  it('takes the part after the last "@"', () => {
    expect(domainOf('"a@b" <x@Example.ORG> ')).toBe('example.org>');
    expect(domainOf('plain.example.com')).toBe('plain.example.com');
  });
});
