import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

// Files the page serves as they are: the shell's navigation rules and the message frame's link
// round trip find them by these paths.
const publicFile = (path: string) => readFileSync(resolve(process.cwd(), 'public', path));

describe('public page files', () => {
  it('has the link page: English, titled, an empty body and no script', () => {
    const html = publicFile('link.html').toString('utf8');
    const doc = new DOMParser().parseFromString(html, 'text/html');
    expect(doc.documentElement.lang).toBe('en');
    expect(doc.characterSet).toBe('UTF-8');
    expect(doc.title).toBe('Opening link');
    expect(doc.body.children.length).toBe(0);
    expect(doc.body.textContent?.trim()).toBe('');
    expect(html).not.toMatch(/<script/i);
  });

  it.each([
    ['assets/128x128.png', 128],
    ['assets/128x128@2x.png', 256],
  ])('has the logo %s, %i pixels wide', (path, width) => {
    const png = publicFile(path);
    expect(png.subarray(1, 4).toString('latin1')).toBe('PNG');
    expect(png.readUInt32BE(16)).toBe(width);
    expect(png.readUInt32BE(20)).toBe(width);
  });
});
