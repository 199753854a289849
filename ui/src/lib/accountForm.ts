import type { NewAccount, Security, ServerSettings } from './types';

// The add-account form's rules, apart from its view: what is guessed, which port goes with which
// encryption, what the form refuses and what it sends.

export type AccountKind = 'google' | 'imap';
export type Protocol = 'imap' | 'smtp';

export const defaultPorts: Record<Protocol, Record<Security, number>> = {
  imap: { tls: 993, starttls: 143, none: 143 },
  smtp: { tls: 465, starttls: 587, none: 25 },
};

export const googleServers = { imap: 'imap.gmail.com', smtp: 'smtp.gmail.com' } as const;

export interface ServerDraft {
  host: string;
  port: string;
  security: Security;
  /** Set for good once the user types in the host field: guessing leaves the host alone from then on. */
  edited: boolean;
}

export interface AddAccountForm {
  kind: AccountKind;
  address: string;
  name: string;
  password: string;
  incoming: ServerDraft;
  outgoing: ServerDraft;
}

export const startingServer = (protocol: Protocol): ServerDraft =>
  ({ host: '', port: String(defaultPorts[protocol].tls), security: 'tls', edited: false });

export function emptyForm(kind: AccountKind = 'imap'): AddAccountForm {
  return { kind, address: '', name: '', password: '', incoming: startingServer('imap'), outgoing: startingServer('smtp') };
}

/** The host name guessed from an address's domain, such as "imap.example.org"; empty without a domain. */
export function guessServerHost(address: string, protocol: Protocol = 'imap'): string {
  const domain = address.trim().split('@')[1] ?? '';
  return domain === '' ? '' : `${protocol}.${domain.toLowerCase()}`;
}

/** A new address moves every host the user has not typed in. */
export function withAddress(form: AddAccountForm, address: string): AddAccountForm {
  const follow = (server: ServerDraft, protocol: Protocol) =>
    server.edited ? server : { ...server, host: guessServerHost(address, protocol) };
  return { ...form, address, incoming: follow(form.incoming, 'imap'), outgoing: follow(form.outgoing, 'smtp') };
}

/** A port the user typed stays; the default port of the old encryption follows the new one. */
export function withSecurity(server: ServerDraft, protocol: Protocol, security: Security): ServerDraft {
  const followsDefault = server.port.trim() !== '' && Number(server.port) === defaultPorts[protocol][server.security];
  return { ...server, security, port: followsDefault ? String(defaultPorts[protocol][security]) : server.port };
}

export function isValidPort(text: string): boolean {
  const trimmed = text.trim();
  if (!/^\d+$/.test(trimmed)) return false;
  const port = Number(trimmed);
  return port >= 1 && port <= 65535;
}

const blank = (text: string) => text.trim() === '';

export function unencryptedWarning(form: AddAccountForm): boolean {
  return form.kind === 'imap'
    && (form.incoming.security === 'none' || (!blank(form.outgoing.host) && form.outgoing.security === 'none'));
}

/** The first of the form's own checks that fails, or an empty text. */
export function formError(form: AddAccountForm, signIn: boolean): string {
  if (!form.address.trim().includes('@')) return 'Enter a full email address.';
  if (form.kind === 'google') {
    if (!signIn && blank(form.password)) return 'Paste the app password you created in your Google account.';
    return '';
  }
  if (form.password === '') return 'Enter the password for this account.';
  if (blank(form.incoming.host)) return 'Enter the incoming mail server.';
  if (!isValidPort(form.incoming.port) || (!blank(form.outgoing.host) && !isValidPort(form.outgoing.port))) {
    return 'Enter a port between 1 and 65535.';
  }
  return '';
}

function serverSettingsOf(server: ServerDraft, address: string): ServerSettings {
  return { host: server.host.trim(), port: Number(server.port.trim()), security: server.security, username: address };
}

/** What `add_account` is sent for a password sign-in, Google's or any IMAP server's. */
export function newAccountOf(form: AddAccountForm): NewAccount {
  const address = form.address.trim();
  const displayName = form.name.trim();
  if (form.kind === 'google') {
    return {
      address,
      displayName,
      // App passwords are shown in groups of four; pasted with the blanks, they still work.
      password: form.password.replace(/\s/g, ''),
      imap: { host: googleServers.imap, port: 993, security: 'tls', username: address },
      smtp: { host: googleServers.smtp, port: 465, security: 'tls', username: address },
    };
  }
  return {
    address,
    displayName,
    password: form.password,
    imap: serverSettingsOf(form.incoming, address),
    smtp: blank(form.outgoing.host) ? null : serverSettingsOf(form.outgoing, address),
  };
}
