// Outside pages the program points to; they open in the user's browser through open_link. The
// project's own pages come from the build (the store's `release.links`): a page it has not is
// never linked. These are the public pages of others, always there.

export const links = {
  licence: 'https://www.apache.org/licenses/LICENSE-2.0',
  googleAppPasswords: 'https://myaccount.google.com/apppasswords',
} as const;

/** Opens an outside page; a failure is not the user's concern, so it is dropped. */
export function openOutside(open: (url: string) => Promise<void>, url: string): void {
  open(url).catch(() => undefined);
}
