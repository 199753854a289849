import { describe, expect, it } from 'vitest';
import {
  emptyForm, formError, guessServerHost, isValidPort, newAccountOf, unencryptedWarning, withAddress, withSecurity,
  type AddAccountForm,
} from './accountForm';

const imapForm = (fields: Partial<AddAccountForm> = {}): AddAccountForm => ({
  ...withAddress(emptyForm('imap'), 'ann@example.org'),
  password: 'secret',
  ...fields,
});

describe('host guessing', () => {
  it.each([
    ['Ann@Example.ORG', 'imap', 'imap.example.org'],
    ['  ann@example.org ', 'smtp', 'smtp.example.org'],
    ['a@b.org@c.org', 'imap', 'imap.b.org'],
    ['ann', 'imap', ''],
    ['ann@', 'smtp', ''],
  ] as const)('%j for %s gives %j', (address, protocol, host) => {
    expect(guessServerHost(address, protocol)).toBe(host);
  });

  it('stops following the address for a host the user typed in, even once cleared', () => {
    let form = withAddress(emptyForm(), 'ann@one.org');
    form = { ...form, incoming: { ...form.incoming, host: '', edited: true } };
    form = withAddress(form, 'ann@two.org');
    expect(form.incoming.host).toBe('');
    expect(form.outgoing.host).toBe('smtp.two.org');
  });
});

describe('encryption and ports', () => {
  it('moves a default port with the encryption and keeps a typed one', () => {
    const imap = withSecurity(emptyForm().incoming, 'imap', 'starttls');
    expect(imap.port).toBe('143');
    const smtp = withSecurity(withSecurity(emptyForm().outgoing, 'smtp', 'starttls'), 'smtp', 'none');
    expect(smtp.port).toBe('25');
    const typed = withSecurity({ ...emptyForm().outgoing, port: '2525' }, 'smtp', 'starttls');
    expect(typed).toMatchObject({ port: '2525', security: 'starttls' });
  });

  it.each([['1', true], [' 65535 ', true], ['0', false], ['65536', false], ['', false], ['99.5', false], ['1e3', false]])(
    'port %j valid: %s',
    (port, valid) => expect(isValidPort(port)).toBe(valid),
  );

  it('warns without encryption only for a server that is used', () => {
    const none = { host: '', port: '25', security: 'none' as const, edited: false };
    expect(unencryptedWarning(imapForm({ outgoing: none }))).toBe(false);
    expect(unencryptedWarning(imapForm({ outgoing: { ...none, host: 'smtp.example.org' } }))).toBe(true);
    expect(unencryptedWarning(imapForm({ incoming: { ...emptyForm().incoming, host: 'x', security: 'none' } }))).toBe(true);
  });
});

describe('checks and what is sent', () => {
  it.each([
    [{ address: ' ' }, 'Enter a full email address.'],
    [{ password: '' }, 'Enter the password for this account.'],
    [{ password: '   ' }, ''],
    [{ incoming: { host: ' ', port: '0', security: 'tls', edited: true } }, 'Enter the incoming mail server.'],
    [{ incoming: { host: 'imap.example.org', port: '0', security: 'tls', edited: true } }, 'Enter a port between 1 and 65535.'],
    [{ outgoing: { host: 'smtp.example.org', port: '', security: 'tls', edited: true } }, 'Enter a port between 1 and 65535.'],
    [{ outgoing: { host: ' ', port: 'x', security: 'tls', edited: true } }, ''],
  ] as const)('an IMAP form with %j says %j', (fields, error) => {
    expect(formError(imapForm(fields as Partial<AddAccountForm>), false)).toBe(error);
  });

  it('asks Google for an app password only in password mode', () => {
    const google = { ...imapForm(), kind: 'google' as const, password: ' ' };
    expect(formError(google, false)).toBe('Paste the app password you created in your Google account.');
    expect(formError(google, true)).toBe('');
  });

  it('sends a Google app password without blanks and an IMAP password as typed', () => {
    const google = newAccountOf({ ...imapForm(), kind: 'google', address: ' ann@gmail.com ', password: 'abcd efgh\tijkl mnop' });
    expect(google).toMatchObject({
      address: 'ann@gmail.com',
      password: 'abcdefghijklmnop',
      imap: { host: 'imap.gmail.com', port: 993, security: 'tls', username: 'ann@gmail.com' },
      smtp: { host: 'smtp.gmail.com', port: 465, security: 'tls', username: 'ann@gmail.com' },
    });
    const imap = newAccountOf(imapForm({ password: ' pw ', name: ' Ann ', outgoing: { ...emptyForm().outgoing, host: '  ' } }));
    expect(imap).toEqual({
      address: 'ann@example.org',
      displayName: 'Ann',
      password: ' pw ',
      imap: { host: 'imap.example.org', port: 993, security: 'tls', username: 'ann@example.org' },
      smtp: null,
    });
  });
});
