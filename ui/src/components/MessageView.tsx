import {
  IconAlertCircle, IconAlertTriangle, IconArchive, IconArrowBackUp, IconArrowBackUpDouble, IconArrowForwardUp,
  IconChevronDown, IconChevronRight, IconClock, IconDeviceFloppy, IconDots, IconExternalLink, IconFileText, IconFlag,
  IconFolderShare, IconMail, IconMailOpened, IconPaperclip, IconPencil, IconPin, IconSignature, IconTag, IconTrash,
} from '@tabler/icons-react';
import { Suspense, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { api } from '../lib/api';
import { errorText } from '../lib/commands';
import { composerKey } from '../lib/compose';
import { formatSize, listDate, longDate } from '../lib/format';
import { cleanMailHtml, isSenderConfirmed, type CleanedMail } from '../lib/mailSafety';
import { plainTextPieces, privacyNote, warningReasons, warningSummary, type WarningReason } from '../lib/readingPane';
import type { MessageDetail, UnsubscribeKind } from '../lib/types';
import { textParagraphs } from '../store/mailActions';
import { useAppStore } from '../store/useAppStore';
import { Button, CategoryDot, Highlight, IconButton, categoryColours, modKey } from './controls';
import { Toolbar, focusHome } from './focus';
import { MenuButton, type MenuAction, type MenuItem } from './menus';
import { Composer } from './lazyParts';
import { MessageFrame } from './MessageFrame';
import { messageMenuItems, moveMenuItems, snoozeMenuItems } from './messageMenu';
import { SenderAvatar } from './SenderAvatar';

export function EmptyPane({ children }: { children: ReactNode }) {
  return (
    <section aria-label="Reading pane" className="flex min-w-0 flex-1 flex-col items-center justify-center gap-2 p-6 text-center text-ink2">
      {children}
    </section>
  );
}

const cleanedCache = new Map<string, CleanedMail>();

/** The cleaned HTML of the open message, worked out again only when it or the setting changes. */
function useCleanedMail(detail: MessageDetail | null, blockTrackers: boolean): CleanedMail | null {
  const html = detail?.html ?? null;
  return useMemo(() => {
    if (html === null || html === '') return null;
    const key = `${blockTrackers ? 1 : 0}${html}`;
    let cleaned = cleanedCache.get(key);
    if (!cleaned) {
      cleaned = cleanMailHtml(html, blockTrackers);
      // One entry is enough to open the same message again at once.
      cleanedCache.clear();
      cleanedCache.set(key, cleaned);
    }
    return cleaned;
  }, [html, blockTrackers]);
}

/** The right-hand pane: the open message, or what stands in its place. */
export function MessageView() {
  const ready = useAppStore((state) => state.ready);
  const accounts = useAppStore((state) => state.accounts);
  const selected = useAppStore((state) => state.selected);
  const messageId = useAppStore((state) => state.messageId);
  const detail = useAppStore((state) => state.detail);
  const detailError = useAppStore((state) => state.detailError);
  const draft = useAppStore((state) => state.draft);
  const blockTrackers = useAppStore((state) => state.settings.block_trackers !== 'off');
  const cleaned = useCleanedMail(detail, blockTrackers);

  // The composer takes this place while a draft is open.
  if (draft) {
    return (
      <div className="min-w-0 flex-1">
        <Suspense fallback={null}>
          <Composer key={composerKey(draft)} />
        </Suspense>
      </div>
    );
  }
  if (ready && accounts.length === 0) {
    return (
      <EmptyPane>
        <IconMail size={36} stroke={1.25} />
        <div className="text-ink">Add your first account</div>
        <div>Larkpost keeps your mail on this computer and in sync with your mail server.</div>
        <Button variant="primary" onClick={() => useAppStore.getState().setDialog('add-account')}>Add account</Button>
      </EmptyPane>
    );
  }
  if (selected.length > 1) return <ManySelected count={selected.length} />;
  if (detailError !== null && messageId !== null) {
    return (
      <EmptyPane>
        <IconAlertCircle size={36} stroke={1.25} className="text-danger" />
        <div>This message couldn't be loaded.</div>
        <div className="max-w-[28rem] select-text">{detailError}</div>
        <Button onClick={() => void useAppStore.getState().selectMessage(messageId)}>Try again</Button>
      </EmptyPane>
    );
  }
  if (!detail) {
    return (
      <EmptyPane>
        <IconMail size={36} stroke={1.25} />
        <div>{messageId === null ? 'Select a message to read it' : 'Loading…'}</div>
      </EmptyPane>
    );
  }
  return <OpenMessage detail={detail} cleaned={cleaned} />;
}

function ManySelected({ count }: { count: number }) {
  const act = (run: (store: ReturnType<typeof useAppStore.getState>, ids: number[]) => void) => () => {
    const store = useAppStore.getState();
    run(store, store.targets());
  };
  return (
    <EmptyPane>
      <div className="text-ink">{count} messages selected</div>
      <div className="flex gap-2">
        <Button onClick={act((store, ids) => void store.moveMessages(ids, { role: 'archive' }))}><IconArchive size={16} />Archive</Button>
        <Button onClick={act((store, ids) => void store.deleteMessages(ids))}><IconTrash size={16} />Delete</Button>
        <Button onClick={act((store, ids) => ids.forEach((id) => void store.setFlags(id, { unread: false })))}>
          <IconMailOpened size={16} />Mark as read
        </Button>
      </div>
      <div>Drag the selection onto a folder to move it.</div>
    </EmptyPane>
  );
}

function OpenMessage({ detail, cleaned }: { detail: MessageDetail; cleaned: CleanedMail | null }) {
  const accounts = useAppStore((state) => state.accounts);
  const folders = useAppStore((state) => state.folders);
  const thread = useAppStore((state) => state.thread);
  const query = useAppStore((state) => state.query.trim());
  const phishingWarnings = useAppStore((state) => state.settings.phishing_warnings);
  // Dates count from the moment this message was loaded.
  const now = useMemo(() => new Date(), [detail]);
  const store = useAppStore.getState();

  const authServer = accounts.find((account) => account.id === detail.accountId)?.authServer ?? null;
  const inDrafts = folders.find((folder) => folder.id === detail.folderId)?.role === 'drafts';
  const reasons = warningReasons(detail, authServer, cleaned, phishingWarnings);
  const when = longDate(detail.date, now).replace(/^(Today|Yesterday)/, (word) => word.toLowerCase());

  // Made when the menu opens, from the message as it is then.
  const more = (): MenuItem[] => [
    { label: 'Reply all', icon: <IconArrowBackUpDouble size={16} />, onSelect: () => store.reply('reply-all') },
    { label: 'Move to', icon: <IconFolderShare size={16} />, submenu: moveMenuItems(detail) as MenuAction[] },
    { custom: (close) => <CategoryPicker m={detail} close={close} /> },
    'divider',
    {
      label: detail.unread ? 'Mark as read' : 'Mark as unread',
      icon: <IconMailOpened size={16} />,
      onSelect: () => void store.setFlags(detail.id, { unread: !detail.unread }),
    },
    { label: detail.flagged ? 'Remove flag' : 'Flag', icon: <IconFlag size={16} />, onSelect: () => void store.setFlags(detail.id, { flagged: !detail.flagged }) },
    { label: detail.pinned ? 'Unpin' : 'Pin', icon: <IconPin size={16} />, onSelect: () => void store.setFlags(detail.id, { pinned: !detail.pinned }) },
    'divider',
    ...messageMenuItems(detail).filter((entry) =>
      typeof entry === 'object' && 'label' in entry && ['Block sender', 'View source', 'Save as file…'].includes(entry.label)),
  ];
  // The message leaves the list: the keys go on from the row the list opens in its place.
  const thenNextRow = (action: () => Promise<void>) => () => {
    void action();
    focusHome();
  };

  return (
    <section aria-label="Reading pane" className="flex min-w-0 flex-1 flex-col overflow-y-auto px-6 py-3">
      <Toolbar label="Message actions" className="flex items-center gap-1">
        <IconButton label="Archive" onClick={thenNextRow(() => store.moveMessages([detail.id], { role: 'archive' }))}><IconArchive size={19} /></IconButton>
        <IconButton label="Delete" onClick={thenNextRow(() => store.deleteMessages([detail.id]))}><IconTrash size={19} /></IconButton>
        <MenuButton label="Snooze" entries={() => snoozeMenuItems(detail)}><IconClock size={19} /></MenuButton>
        {detail.flagged && (
          <IconButton label="Remove flag" active onClick={() => void store.setFlags(detail.id, { flagged: false })}><IconFlag size={19} stroke={1.6} /></IconButton>
        )}
        {detail.pinned && (
          <IconButton label="Unpin" active onClick={() => void store.setFlags(detail.id, { pinned: false })}><IconPin size={19} stroke={1.6} /></IconButton>
        )}
        <span className="flex-1" />
        {!inDrafts && (
          <IconButton label="Reply" onClick={() => {
            const box = document.getElementById('quick-reply');
            box?.scrollIntoView({ block: 'nearest' });
            box?.focus();
          }}>
            <IconArrowBackUp size={19} />
          </IconButton>
        )}
        <IconButton label="Forward" onClick={() => store.reply('forward')}><IconArrowForwardUp size={19} /></IconButton>
        <MenuButton label="More actions" entries={more} align="right"><IconDots size={19} /></MenuButton>
      </Toolbar>

      <h2 className="mt-3 text-[23px] leading-snug font-semibold select-text">
        <Highlight text={detail.subject === '' ? '(no subject)' : detail.subject} query={query} />
        {detail.categories.map((name) => <span key={name} className="ml-2 inline-block align-middle"><CategoryDot name={name} /></span>)}
      </h2>

      {thread.length > 1 && <Conversation detail={detail} now={now} />}

      <div className="mt-3 flex items-center gap-3">
        <SenderAvatar name={detail.fromName} address={detail.fromAddress} auth={detail.auth} accountId={detail.accountId} />
        <div className="min-w-0 flex-1">
          <div className="truncate select-text">
            <span className="font-semibold">{detail.fromName}</span>
            {detail.fromAddress !== '' && detail.fromAddress !== detail.fromName && <span className="text-ink3"> {detail.fromAddress}</span>}
          </div>
          <div className="truncate text-[13px] text-ink3">
            to {detail.to === '' ? 'undisclosed recipients' : detail.to}
            {detail.cc !== '' && `, cc ${detail.cc}`} · {when}
          </div>
        </div>
        {inDrafts && <Button variant="primary" onClick={() => store.editDraft()}><IconPencil size={16} />Edit draft</Button>}
      </div>

      {reasons.length > 0 && <PhishingWarning key={`warning-${detail.id}`} id={detail.id} reasons={reasons} />}
      {detail.unsubscribe && !inDrafts && (
        <UnsubscribeBanner key={`unsubscribe-${detail.id}`} sender={detail.fromName} kind={detail.unsubscribe} to={detail.unsubscribeTo ?? 'the sender'} />
      )}

      <div className="mt-4">
        {cleaned ? (
          <MessageFrame
            messageId={detail.id}
            html={cleaned.html}
            sender={detail.fromAddress}
            confirmed={isSenderConfirmed(detail.auth, authServer)}
            note={privacyNote(cleaned.pixels, cleaned.links)}
          />
        ) : (
          <div className="leading-relaxed break-words whitespace-pre-wrap select-text"><PlainText text={detail.plain} query={query} /></div>
        )}
      </div>

      {detail.attachments.length > 0 && <Attachments detail={detail} />}
      {!inDrafts && <QuickReply key={`reply-${detail.id}`} to={detail.fromName || detail.fromAddress} />}
    </section>
  );
}

function Conversation({ detail, now }: { detail: MessageDetail; now: Date }) {
  const thread = useAppStore((state) => state.thread);
  const collapsed = useAppStore((state) => state.settings.thread_collapsed === 'yes');
  const { setSetting, selectMessage } = useAppStore.getState();
  return (
    <div aria-label="Conversation" role="group" className="mt-3 rounded-[10px] bg-canvas px-3 py-2 text-[13px]">
      <button
        type="button"
        aria-expanded={!collapsed}
        className="flex items-center gap-1 text-ink2"
        onClick={() => void setSetting('thread_collapsed', collapsed ? 'no' : 'yes').catch(() => undefined)}
      >
        {collapsed ? <IconChevronRight size={14} /> : <IconChevronDown size={14} />}
        {thread.length} messages in this conversation
      </button>
      {!collapsed && thread.map((entry) => {
        const current = entry.id === detail.id;
        return (
          <button
            key={entry.id}
            type="button"
            aria-current={current ? 'true' : undefined}
            className={`mt-1 flex w-full items-center gap-3 rounded-[6px] px-2 py-1 text-left ${current ? 'bg-sel' : 'hover:bg-hover'}`}
            onClick={current ? undefined : () => void selectMessage(entry.id)}
          >
            <span className={`w-[9rem] shrink-0 truncate ${entry.unread ? 'font-bold' : ''}`}>{entry.fromName}</span>
            <span className="min-w-0 flex-1 truncate text-ink2">{entry.preview || entry.subject}</span>
            <span className="shrink-0 text-ink3">{entry.folderName} · {listDate(entry.date, now)}</span>
          </button>
        );
      })}
    </div>
  );
}

export function PhishingWarning({ id, reasons }: { id: number; reasons: WarningReason[] }) {
  const [expanded, setExpanded] = useState(false);
  return (
    <div role="alert" className="mt-3 rounded-[10px] bg-warn px-3 py-2 text-on-warn">
      <div className="flex items-center gap-2">
        <IconAlertTriangle size={17} className="shrink-0" />
        <span className="min-w-0 flex-1 truncate">{expanded ? 'Be careful with this message' : warningSummary(reasons)}</span>
        <button type="button" aria-expanded={expanded} className="rounded-full px-2 py-0.5 font-semibold hover:bg-black/5" onClick={() => setExpanded(!expanded)}>
          {expanded ? 'Hide' : 'Details'}
        </button>
        <button type="button" className="rounded-full px-2 py-0.5 font-semibold hover:bg-black/5" onClick={() => void useAppStore.getState().blockSender(id, false)}>
          Block
        </button>
      </div>
      {expanded && (
        <ul className="mt-1 list-disc pl-8 select-text">
          {reasons.map((reason, at) => <li key={at}>{reason.text}</li>)}
        </ul>
      )}
    </div>
  );
}

export function UnsubscribeBanner({ sender, kind, to }: { sender: string; kind: UnsubscribeKind; to: string }) {
  const [confirming, setConfirming] = useState(false);
  const [sending, setSending] = useState(false);
  const how = kind === 'one-click'
    ? `Larkpost sends the request to ${to} for you.`
    : kind === 'mail'
      ? `Larkpost sends an unsubscribe message from your address to ${to}.`
      : `The unsubscribe page at ${to} opens in your browser.`;
  const run = async () => {
    setSending(true);
    try {
      await useAppStore.getState().unsubscribe();
    } finally {
      setSending(false);
      setConfirming(false);
    }
  };
  return (
    <div className="mt-3 flex items-center gap-2 rounded-[10px] bg-canvas px-3 py-2 text-[13px] text-ink2">
      {confirming ? (
        <>
          <span className="min-w-0 flex-1">Ask {sender} to stop sending you mail? {how}</span>
          <Button variant="primary" disabled={sending} onClick={() => void run()}>{sending ? 'Sending…' : 'Unsubscribe'}</Button>
          <Button onClick={() => setConfirming(false)}>Cancel</Button>
        </>
      ) : (
        <>
          <span className="min-w-0 flex-1">This is a mailing.</span>
          <Button onClick={() => setConfirming(true)}>Unsubscribe</Button>
        </>
      )}
    </div>
  );
}

export function PlainText({ text, query }: { text: string; query: string }) {
  const open = (address: string) => {
    api.openLink(address).catch((error: unknown) => useAppStore.getState().showToast(errorText(error)));
  };
  return (
    <>
      {plainTextPieces(text).map((piece, at) => piece.link ? (
        <a
          key={at}
          href={piece.text}
          title={piece.text}
          className="text-brand underline"
          onClick={(event) => {
            event.preventDefault();
            open(piece.text);
          }}
          onAuxClick={(event) => {
            // A middle click would ask for a new window; it opens the link the same way.
            event.preventDefault();
            if (event.button === 1) open(piece.text);
          }}
        >
          {piece.text}
        </a>
      ) : <Highlight key={at} text={piece.text} query={query} />)}
    </>
  );
}

export function CategoryPicker({ m, close }: { m: MessageDetail; close: () => void }) {
  return (
    <div role="group" aria-label="Colour categories" className="flex items-center gap-2 px-3 py-1.5">
      <IconTag size={16} />
      {categoryColours.map(({ name, colour }) => {
        const on = m.categories.includes(name);
        return (
          <button
            key={name}
            type="button"
            // A toggle inside a menu: announced as a ticked or unticked entry.
            role="menuitemcheckbox"
            tabIndex={-1}
            title={on ? `Remove ${name}` : name}
            aria-label={`${name} category`}
            aria-checked={on}
            className={`size-[18px] rounded-full ${on ? 'ring-2 ring-offset-2' : 'hover:scale-110'}`}
            style={{ background: colour, ...(on ? { ['--tw-ring-color' as string]: colour } : {}) }}
            onClick={() => {
              close();
              const names = on ? m.categories.filter((entry) => entry !== name) : [...m.categories, name];
              void useAppStore.getState().setCategories(m.id, names).catch(() => undefined);
            }}
          />
        );
      })}
    </div>
  );
}

function Attachments({ detail }: { detail: MessageDetail }) {
  const { showToast } = useAppStore.getState();
  const open = (index: number, name: string) => {
    showToast(`Opening ${name}…`);
    api.openAttachment(detail.id, index, name).catch((error: unknown) => showToast(errorText(error)));
  };
  const save = async (index: number, name: string) => {
    try {
      if (await api.saveAttachment(detail.id, index, name)) showToast(`${name} saved`);
    } catch (error) {
      showToast(errorText(error));
    }
  };
  return (
    <div className="mt-4 flex flex-wrap gap-2">
      {detail.attachments.map((file, index) => (
        <div key={index} className="inline-flex items-center rounded-full border border-edge bg-card">
          <button type="button" title={`Open ${file.name}`} className="inline-flex items-center gap-1.5 py-1 pr-1 pl-3 hover:bg-hover rounded-l-full" onClick={() => open(index, file.name)}>
            <IconFileText size={18} />
            {file.name} · {formatSize(file.size)}
          </button>
          <MenuButton
            label={`More for ${file.name}`}
            align="right"
            entries={() => [
              { label: 'Open', icon: <IconExternalLink size={16} />, onSelect: () => open(index, file.name) },
              { label: 'Save as…', icon: <IconDeviceFloppy size={16} />, onSelect: () => void save(index, file.name) },
            ]}
          >
            <IconChevronDown size={16} />
          </MenuButton>
        </div>
      ))}
    </div>
  );
}

export function QuickReply({ to }: { to: string }) {
  const [text, setText] = useState('');
  const [sending, setSending] = useState(false);
  const sendingNow = useRef(false);
  const box = useRef<HTMLTextAreaElement>(null);
  const rows = Math.min(8, Math.max(2, text.split('\n').length));
  const { reply } = useAppStore.getState();
  const typed = () => textParagraphs(text.trim(), true);

  const send = async () => {
    if (sendingNow.current) return;
    if (text.trim() === '') {
      box.current?.focus();
      return;
    }
    sendingNow.current = true;
    setSending(true);
    try {
      await useAppStore.getState().quickReply(text);
      setText('');
    } catch (error) {
      useAppStore.getState().showToast(errorText(error));
    } finally {
      sendingNow.current = false;
      setSending(false);
    }
  };
  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    event.stopPropagation();
    if (event.key === 'Enter' && modKey(event)) {
      event.preventDefault();
      void send();
    }
  };

  return (
    <div className="mt-auto pt-6">
      <div className="rounded-[12px] border border-edge p-2 focus-within:border-line">
        <textarea
          id="quick-reply"
          ref={box}
          value={text}
          rows={rows}
          placeholder={`Reply to ${to}`}
          aria-label={`Reply to ${to}`}
          className="w-full resize-none bg-transparent px-1 outline-none select-text"
          onChange={(event) => setText(event.target.value)}
          onKeyDown={onKeyDown}
        />
        <div className="flex items-center gap-1">
          <IconButton label="Attach a file" onClick={() => reply('reply', typed())}><IconPaperclip size={18} stroke={1.6} /></IconButton>
          <IconButton label="Signature and formatting" onClick={() => reply('reply', typed())}><IconSignature size={18} stroke={1.6} /></IconButton>
          <span className="flex-1" />
          <Button onClick={() => reply('forward', typed())}>Forward</Button>
          <button type="button" className="h-[34px] rounded-full bg-ink px-4 font-semibold text-card" onClick={() => void send()}>
            {sending ? 'Sending…' : 'Send'}
          </button>
        </div>
      </div>
    </div>
  );
}
