import { IconX } from '@tabler/icons-react';
import { useEffect, useId, useRef, useState, type FormEvent } from 'react';
import {
  emptyForm, formError, newAccountOf, unencryptedWarning, withAddress, withSecurity, type AccountKind,
  type AddAccountForm, type Protocol, type ServerDraft,
} from '../../lib/accountForm';
import { api } from '../../lib/api';
import { errorText } from '../../lib/commands';
import { links, openOutside } from '../../lib/links';
import type { Security } from '../../lib/types';
import { useAppStore } from '../../store/useAppStore';
import { Button, IconButton, RadioGroup, fieldClass, fieldLabelClass } from '../controls';
import { ErrorLine, LinkButton, Modal } from './parts';

// What was typed lives in page memory only, so a dialog closed by mistake gives it all back;
// a successful add or a reload forgets it.
let remembered: AddAccountForm | null = null;
let presetKind: AccountKind | null = null;

/** The welcome screens choose the account type of the next opening. */
export function presetAccountKind(kind: AccountKind): void {
  presetKind = kind;
}

function openingForm(): AddAccountForm {
  const kind = presetKind ?? remembered?.kind ?? 'imap';
  presetKind = null;
  return { ...(remembered ?? emptyForm()), kind };
}

const noAutofill = { autoComplete: 'off' } as const;

const accountKinds = [{ value: 'google', text: 'Google' }, { value: 'imap', text: 'IMAP' }] as const;

function ServerFields({ title, note, protocol, server, onChange }: {
  title: string;
  note?: string;
  protocol: Protocol;
  server: ServerDraft;
  onChange: (server: ServerDraft) => void;
}) {
  return (
    <fieldset className="mt-3 border-0 p-0">
      <legend className={fieldLabelClass}>
        {title}
        {note && <span className="text-ink3">{note}</span>}
      </legend>
      <div className="flex gap-2">
        <input
          className={`${fieldClass} flex-1`}
          aria-label={`${title} host`}
          placeholder={`${protocol}.example.com`}
          value={server.host}
          {...noAutofill}
          onChange={(event) => onChange({ ...server, host: event.target.value, edited: true })}
        />
        <input
          className={`${fieldClass} w-[80px]! shrink-0`}
          aria-label={`${title} port`}
          inputMode="numeric"
          value={server.port}
          onChange={(event) => onChange({ ...server, port: event.target.value })}
        />
        {/* 150 px, or as wide as its longest choice needs at the user's text size. */}
        <select
          className={`${fieldClass} w-auto! min-w-[150px] shrink-0`}
          aria-label={`${title} encryption`}
          value={server.security}
          onChange={(event) => onChange(withSecurity(server, protocol, event.target.value as Security))}
        >
          <option value="tls">TLS</option>
          <option value="starttls">STARTTLS</option>
          <option value="none">None (not secure)</option>
        </select>
      </div>
    </fieldset>
  );
}

export function AddAccountDialog() {
  const [form, setForm] = useState<AddAccountForm>(openingForm);
  const [signIn, setSignIn] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const hasClientId = useAppStore((state) => (state.settings.google_client_id ?? '').trim() !== '');
  const titleId = useId();
  const { setDialog } = useAppStore.getState();
  const close = () => setDialog(null);
  const google = form.kind === 'google';

  useEffect(() => {
    remembered = form;
  }, [form]);
  // A rejection that arrives after the dialog closed has nobody to tell.
  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);

  const change = (fields: Partial<AddAccountForm>) => setForm((now) => ({ ...now, ...fields }));

  const submit = async (event?: FormEvent) => {
    event?.preventDefault();
    if (busy) return;
    const refused = formError(form, google && signIn);
    if (refused !== '') {
      setError(refused);
      return;
    }
    setError('');
    setBusy(true);
    try {
      if (google && signIn) await api.googleSignIn(form.address.trim(), form.name.trim());
      else await api.addAccount(newAccountOf(form));
      remembered = null;
      await useAppStore.getState().refresh().catch(() => undefined);
      if (shown.current) close();
    } catch (reason) {
      if (shown.current) setError(errorText(reason));
    } finally {
      if (shown.current) setBusy(false);
    }
  };

  const submitLabel = google && signIn
    ? (busy ? 'Waiting for the browser…' : 'Sign in with Google')
    : (busy ? 'Checking…' : 'Add account');

  return (
    <Modal labelledBy={titleId} onClose={close} boxClass="w-[460px] overflow-y-auto p-5" margin={0}>
      <form onSubmit={(event) => void submit(event)}>
        <div className="mb-3 flex items-center justify-between">
          <h2 id={titleId} className="m-0 text-[1.125rem] font-semibold">Add account</h2>
          <IconButton label="Close" onClick={close}>
            <IconX size={18} />
          </IconButton>
        </div>
        <RadioGroup
          label="Account type"
          className="mb-3 flex gap-1.5"
          value={form.kind}
          choices={accountKinds}
          onChange={(kind) => {
            change({ kind });
            setError('');
          }}
        />
        <label className="block">
          <span className={fieldLabelClass}>Email address</span>
          <input
            type="email"
            className={fieldClass}
            autoFocus
            placeholder="you@company.com"
            value={form.address}
            {...noAutofill}
            onChange={(event) => setForm((now) => withAddress(now, event.target.value))}
          />
        </label>
        <div className="mt-3 flex gap-2">
          <label className="block flex-1">
            <span className={fieldLabelClass}>Your name <span className="text-ink3">(optional)</span></span>
            <input className={fieldClass} value={form.name} {...noAutofill} onChange={(event) => change({ name: event.target.value })} />
          </label>
          {!google && (
            <label className="block flex-1">
              <span className={fieldLabelClass}>Password</span>
              <input type="password" className={fieldClass} value={form.password} {...noAutofill} onChange={(event) => change({ password: event.target.value })} />
            </label>
          )}
        </div>
        {google && !signIn && (
          <>
            <div className="mt-3 rounded-[10px] bg-soft p-3 text-[0.8125rem] text-on-soft">
              <div className="mb-1 font-semibold">Gmail needs an app password</div>
              <ol className="m-0 pl-5">
                <li>Turn on 2-step verification in your Google account, if it is not on yet.</li>
                <li>
                  Create an app password named "Larkpost".{' '}
                  <LinkButton onClick={() => openOutside(api.openLink, links.googleAppPasswords)}>
                    Open Google's app passwords page
                  </LinkButton>
                </li>
                <li>Paste the 16 letters below. Your normal Google password does not work here.</li>
              </ol>
            </div>
            <label className="mt-3 block">
              <span className={fieldLabelClass}>App password</span>
              <input
                type="password"
                className={fieldClass}
                placeholder="abcd efgh ijkl mnop"
                value={form.password}
                {...noAutofill}
                onChange={(event) => change({ password: event.target.value })}
              />
            </label>
            <p className="mt-2 text-[0.8125rem] text-ink2">
              It is stored in your system's password store. You can remove it at any time in your Google account.{' '}
              <LinkButton onClick={() => {
                setSignIn(true);
                setError('');
              }}>
                Advanced: sign in with Google instead
              </LinkButton>
            </p>
          </>
        )}
        {google && signIn && (
          <p className="mt-3 text-[0.8125rem] text-ink2">
            Your browser opens so you can sign in with Google. Larkpost never sees your password. This way needs your
            own Google client ID
            {hasClientId ? '.' : (
              <>
                , entered first in <LinkButton onClick={() => setDialog('settings', 'accounts')}>Settings</LinkButton>.
              </>
            )}{' '}
            <LinkButton onClick={() => {
              setSignIn(false);
              setError('');
            }}>
              Use an app password instead
            </LinkButton>
          </p>
        )}
        {!google && (
          <>
            <ServerFields
              title="Incoming server (IMAP)"
              protocol="imap"
              server={form.incoming}
              onChange={(incoming) => change({ incoming })}
            />
            <ServerFields
              title="Outgoing server (SMTP)"
              note=" (optional, needed to send mail)"
              protocol="smtp"
              server={form.outgoing}
              onChange={(outgoing) => change({ outgoing })}
            />
            {unencryptedWarning(form) && (
              <p className="mt-2 text-[0.8125rem] text-danger">
                Without encryption your password and mail travel unprotected. Use this only for a test server on your
                own computer.
              </p>
            )}
            <p className="mt-2 text-[0.8125rem] text-ink2">
              The password is stored in your system's password store, not in Larkpost's files.
            </p>
          </>
        )}
        <ErrorLine text={error} />
        <div className="mt-4 flex justify-end gap-2">
          <Button onClick={close}>Cancel</Button>
          <Button type="submit" variant="primary" disabled={busy}>{submitLabel}</Button>
        </div>
      </form>
    </Modal>
  );
}
