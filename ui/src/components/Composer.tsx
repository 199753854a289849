import { useEffect, useRef, useState } from 'react';
import { IconClock, IconPaperclip, IconSend, IconSignature, IconTrash, IconX } from '@tabler/icons-react';
import { api } from '../lib/api';
import { errorText } from '../lib/commands';
import { futureTime, nextEightOClock } from '../lib/compose';
import { formatSize, signatureHtml } from '../lib/format';
import type { SignatureDefaults } from '../lib/types';
import type { ComposeDraft, ForwardedItems } from '../store/state';
import { useAppStore } from '../store/useAppStore';
import { AddressInput, composerFieldClass, composerLabelClass, composerRowClass } from './AddressInput';
import { Button, IconButton, modKey } from './controls';
import { MenuButton } from './menus';
import { RichTextEditor } from './RichTextEditor';

export const autosaveMillis = 1500;

function defaultSignature(defaults: SignatureDefaults[], accountId: number, isReply: boolean): number | null {
  const entry = defaults.find((candidate) => candidate.accountId === accountId);
  return (isReply ? entry?.replyId : entry?.newId) ?? null;
}

const fileName = (path: string) => path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);

interface Fields {
  accountId: number;
  to: string;
  cc: string;
  bcc: string;
  subject: string;
  files: string[];
  forwarded: ForwardedItems['items'];
}

const chipClass = 'inline-flex max-w-[20rem] items-center gap-1 rounded-full border border-edge bg-card py-0.5 pr-0.5 pl-2.5 text-[13px]';

/**
 * Where a message is written. It saves the draft by itself a moment after the last change and
 * hands the finished draft to the store's send; the store closes it.
 */
export function Composer({ className = '' }: { className?: string }) {
  const [opened] = useState(() => useAppStore.getState().draft!);
  const accounts = useAppStore((state) => state.accounts);
  const signatures = useAppStore((state) => state.signatures);
  const signatureDefaults = useAppStore((state) => state.signatureDefaults);

  const [fields, setFields] = useState<Fields>(() => ({
    accountId: opened.accountId,
    to: opened.to,
    cc: opened.cc,
    bcc: opened.bcc,
    subject: opened.subject,
    files: opened.attachments,
    forwarded: opened.forwarded?.items ?? [],
  }));
  const { accountId, to, cc, bcc, subject, files, forwarded } = fields;
  const [copies, setCopies] = useState(opened.cc !== '' || opened.bcc !== '');
  const [error, setError] = useState('');
  const [sending, setSending] = useState(false);
  const [when, setWhen] = useState('');
  const [signatureId, setSignatureId] = useState(() => defaultSignature(signatureDefaults, accountId, opened.isReply));
  const [saved, setSaved] = useState(opened.id !== undefined);

  // Kept outside the drawing state: typing in the body does not redraw the composer.
  const html = useRef(opened.html);
  const savedId = useRef(opened.id);
  const savedAccount = useRef(opened.accountId);
  const dirty = useRef(false);
  const stopped = useRef(false);
  const running = useRef(false);
  const chain = useRef<Promise<void>>(Promise.resolve());
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);

  // The draft as it stands, read by saves and sends whenever they run; it changes with each edit,
  // not with the drawing that follows.
  const latest = useRef(fields);
  const currentDraft = (): ComposeDraft => {
    const now = latest.current;
    const { forwarded: openedForwarded, ...rest } = opened;
    return {
      ...rest,
      id: savedId.current,
      accountId: now.accountId,
      to: now.to,
      cc: now.cc,
      bcc: now.bcc,
      subject: now.subject,
      html: html.current,
      attachments: now.files,
      ...(openedForwarded ? { forwarded: { messageId: openedForwarded.messageId, items: now.forwarded } } : {}),
    };
  };

  const flush = () => {
    clearTimeout(timer.current);
    if (!dirty.current || stopped.current) return;
    dirty.current = false;
    chain.current = chain.current.then(async () => {
      if (stopped.current) return;
      try {
        const store = useAppStore.getState();
        let draft = currentDraft();
        // A draft and its server copy belong to one account: written from another, the draft is
        // discarded there and stored anew for this one.
        if (draft.id !== undefined && draft.accountId !== savedAccount.current) {
          await store.deleteDraft(draft.id);
          savedId.current = undefined;
          draft = { ...draft, id: undefined, messageId: undefined };
        }
        savedId.current = await store.saveDraft(draft);
        savedAccount.current = draft.accountId;
        setSaved(true);
      } catch (failure) {
        console.error('save_draft failed', failure);
      }
    });
  };
  const flushRef = useRef(flush);
  flushRef.current = flush;

  const markDirty = () => {
    dirty.current = true;
    setSaved(false);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => flushRef.current(), autosaveMillis);
  };

  const edit = (change: Partial<Fields>) => {
    latest.current = { ...latest.current, ...change };
    setFields(latest.current);
    markDirty();
  };

  // Leaving for another message or draft keeps what was typed.
  useEffect(() => () => flushRef.current(), []);

  useEffect(() => {
    setSignatureId(defaultSignature(signatureDefaults, accountId, opened.isReply));
  }, [signatureDefaults, accountId, opened.isReply]);

  /** No save starts after this; one already running ends first. */
  const stop = async () => {
    stopped.current = true;
    clearTimeout(timer.current);
    await chain.current;
  };

  const send = async (sendAt: number | null) => {
    if (running.current) return;
    const { to: toNow, cc: ccNow, bcc: bccNow } = latest.current;
    if ([toNow, ccNow, bccNow].every((field) => field.trim() === '')) {
      setError('Add at least one recipient.');
      return;
    }
    setError('');
    running.current = true;
    setSending(true);
    await stop();
    const signature = signatures.find((entry) => entry.id === signatureId) ?? null;
    try {
      await useAppStore.getState().send(currentDraft(), signature, sendAt);
    } catch (failure) {
      stopped.current = false;
      setError(errorText(failure));
      running.current = false;
      setSending(false);
    }
  };

  const schedule = () => {
    const at = futureTime(when);
    if (at === null) setError('Choose a time in the future.');
    else void send(at);
  };

  const discard = async () => {
    await stop();
    const store = useAppStore.getState();
    if (savedId.current !== undefined) {
      try {
        await store.deleteDraft(savedId.current);
      } catch (failure) {
        stopped.current = false;
        setError(errorText(failure));
        return;
      }
    }
    store.closeCompose();
  };

  const attach = async () => {
    let picked: string[];
    try {
      picked = await api.pickFiles();
    } catch (failure) {
      setError(errorText(failure));
      return;
    }
    const current = latest.current.files;
    edit({ files: [...current, ...picked.filter((path, at) => !current.includes(path) && picked.indexOf(path) === at)] });
  };

  const openFile = (path: string) => {
    api.openPickedFile(path).catch((failure: unknown) => setError(errorText(failure)));
  };

  const signature = signatures.find((entry) => entry.id === signatureId);

  return (
    <section
      aria-label="New message"
      className={`flex h-full min-h-0 flex-col bg-card ${className}`}
      // Ahead of the editor, which would take Mod+Enter for a line break.
      onKeyDownCapture={(event) => {
        if (event.key === 'Enter' && modKey(event)) {
          event.preventDefault();
          event.stopPropagation();
          void send(null);
        }
      }}
    >
      <div className="flex flex-wrap items-center gap-2 border-b border-edge px-4 py-2">
        <Button variant="primary" onClick={() => void send(null)}>
          <IconSend size={16} />
          {sending ? 'Sending…' : 'Send'}
        </Button>
        <MenuButton
          label="Send later"
          className="w-auto! gap-1 px-2"
          entries={() => [
            { label: 'Tomorrow at 8:00', onSelect: () => void send(nextEightOClock(null)) },
            { label: 'Monday at 8:00', onSelect: () => void send(nextEightOClock(1)) },
          ]}
        >
          <IconClock size={18} /> Send later
        </MenuButton>
        <input
          type="datetime-local"
          aria-label="Send at a chosen time"
          className="h-[2rem] rounded-[0.5rem] border border-edge bg-card px-2 text-ink2"
          value={when}
          onChange={(event) => setWhen(event.target.value)}
        />
        {when !== '' && <Button onClick={schedule}>Schedule</Button>}
        <span role="status" className="ml-auto text-[0.8125rem] text-ink3">{saved ? 'Draft saved' : ''}</span>
        <IconButton label="Discard draft" onClick={() => void discard()}>
          <IconTrash size={18} />
        </IconButton>
      </div>

      <div className={composerRowClass}>
        <label htmlFor="compose-from" className={composerLabelClass}>From</label>
        <select
          id="compose-from"
          className={composerFieldClass}
          value={accountId}
          onChange={(event) => edit({ accountId: Number(event.target.value) })}
        >
          {accounts.map((account) => <option key={account.id} value={account.id}>{account.address}</option>)}
        </select>
        {!copies && (
          <button type="button" className="rounded-full px-2 py-1 text-ink2 hover:bg-hover" onClick={() => setCopies(true)}>
            Cc Bcc
          </button>
        )}
      </div>
      <AddressInput name="To" value={to} onChange={(value) => edit({ to: value })} autoFocus={opened.to === ''} />
      {copies && (
        <>
          <AddressInput name="Cc" value={cc} onChange={(value) => edit({ cc: value })} />
          <AddressInput name="Bcc" value={bcc} onChange={(value) => edit({ bcc: value })} />
        </>
      )}
      <div className={composerRowClass}>
        <label htmlFor="compose-subject" className={composerLabelClass}>Subject</label>
        <input
          id="compose-subject"
          className={composerFieldClass}
          value={subject}
          onChange={(event) => edit({ subject: event.target.value })}
        />
      </div>

      {error !== '' && <p role="alert" className="selectable m-0 px-4 pt-2 text-danger">{error}</p>}

      <RichTextEditor
        className="flex-1"
        label="Message"
        initial={opened.html}
        autoFocus={opened.to !== ''}
        onChange={(changed) => {
          if (changed === html.current) return;
          html.current = changed;
          markDirty();
        }}
        toolbarEnd={(
          <>
            <Button variant="ghost" onClick={() => void attach()}>
              <IconPaperclip size={16} /> Attach
            </Button>
            <label className="inline-flex items-center gap-1 text-ink2">
              <IconSignature size={18} aria-hidden="true" />
              <select
                aria-label="Signature"
                className="h-[2rem] rounded-[0.5rem] bg-transparent px-1 text-ink2 outline-none hover:bg-hover"
                value={signatureId ?? ''}
                onChange={(event) => setSignatureId(event.target.value === '' ? null : Number(event.target.value))}
              >
                <option value="">No signature</option>
                {signatures.map((entry) => <option key={entry.id} value={entry.id}>{entry.name}</option>)}
              </select>
            </label>
          </>
        )}
      />

      {signature && (
        <div
          className="rich selectable mx-4 mb-2 h-auto! border-t border-dashed border-edge pt-2 text-ink2"
          // The user's own signature, cleaned by the back end when it was saved.
          dangerouslySetInnerHTML={{ __html: signatureHtml(signature) }}
        />
      )}
      {opened.quote !== '' && <p className="m-0 px-4 pb-2 text-[0.8125rem] text-ink3">The original message is included below your text.</p>}
      {(forwarded.length > 0 || files.length > 0) && (
        <div className="flex flex-wrap gap-1.5 border-t border-edge px-4 py-2">
          {forwarded.map((item) => (
            <span key={`forwarded-${item.index}`} className={chipClass} title="From the forwarded message">
              <IconPaperclip size={14} />
              <span className="truncate">{item.name}</span>
              <span className="text-ink3">{formatSize(item.size)}</span>
              <IconButton
                label={`Remove ${item.name}`}
                className="size-[1.5rem]!"
                onClick={() => edit({ forwarded: forwarded.filter((other) => other.index !== item.index) })}
              >
                <IconX size={14} />
              </IconButton>
            </span>
          ))}
          {files.map((path) => (
            <span key={path} className={chipClass} title={path}>
              <button type="button" title={`Open ${path}`} className="inline-flex min-w-0 items-center gap-1" onClick={() => openFile(path)}>
                <IconPaperclip size={14} />
                <span className="truncate">{fileName(path)}</span>
              </button>
              <IconButton
                label="Remove attachment"
                className="size-[1.5rem]!"
                onClick={() => edit({ files: files.filter((other) => other !== path) })}
              >
                <IconX size={14} />
              </IconButton>
            </span>
          ))}
        </div>
      )}
    </section>
  );
}
