// Outside pages the program points to; they open in the user's browser through open_link.

export const links = {
  code: 'https://github.com/larkpost/larkpost',
  changelog: 'https://github.com/larkpost/larkpost/blob/main/CHANGELOG.md',
  licence: 'https://www.apache.org/licenses/LICENSE-2.0',
  download: 'https://larkpost.org/download',
  privacy: 'https://larkpost.org/privacy',
  sponsor: 'https://github.com/sponsors/larkpost',
  googleAppPasswords: 'https://myaccount.google.com/apppasswords',
} as const;

/** Opens an outside page; a failure is not the user's concern, so it is dropped. */
export function openOutside(open: (url: string) => Promise<void>, url: string): void {
  open(url).catch(() => undefined);
}
