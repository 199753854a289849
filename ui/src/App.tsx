import { Fragment, useCallback, useEffect, useState } from 'react';
import { IconAlertTriangle, IconPaperclip, IconPinFilled, IconRefresh } from '@tabler/icons-react';
import { api } from './lib/api';
import { errorText } from './lib/commands';
import { dayGroupLabel, listDate } from './lib/format';
import { authWarning, senderWarning } from './lib/mailSafety';
import { applyDocumentSettings, defaultDocumentSettings, fontChoice, type Density, type Theme } from './lib/theme';
import type { AccountInfo, MessageSummary } from './lib/types';
import { CategoryDot, IconButton } from './components/controls';

const PAGE_SIZE = 50;

function rowWarning(message: MessageSummary, accounts: AccountInfo[]): string | null {
  const server = accounts.find((account) => account.id === message.accountId)?.authServer ?? null;
  return authWarning(message.auth, server) ?? senderWarning(message.fromName, message.fromAddress);
}

function MessageRow({ message, warning }: { message: MessageSummary; warning: string | null }) {
  return (
    <li
      data-testid="message-row"
      className="flex gap-3 border-b border-edge px-4"
      style={{ paddingTop: 'var(--row-pad)', paddingBottom: 'var(--row-pad)' }}
    >
      <span aria-label={message.unread ? 'Unread' : undefined} className={`mt-2 size-2 shrink-0 rounded-full ${message.unread ? 'bg-dot' : ''}`} />
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-2">
          <span className={`truncate ${message.unread ? 'font-semibold' : ''}`}>{message.fromName || message.fromAddress}</span>
          {warning && (
            <span title={warning} role="img" aria-label="Warning" className="text-danger">
              <IconAlertTriangle size={16} />
            </span>
          )}
          <span className="flex-1" />
          {message.pinned && <IconPinFilled size={14} className="text-ink3" aria-label="Pinned" />}
          {message.hasAttachment && <IconPaperclip size={14} className="text-ink3" aria-label="Has attachments" />}
          {message.categories.map((name) => <CategoryDot key={name} name={name} />)}
          <span className={`shrink-0 text-[0.8rem] ${message.unread ? 'text-brand' : 'text-ink3'}`}>{listDate(message.date)}</span>
        </div>
        <div className={`truncate ${message.unread ? 'font-semibold' : ''}`}>{message.subject}</div>
        <div className="truncate text-[0.85rem] text-ink2">{message.preview}</div>
      </div>
    </li>
  );
}

/** The shell of the page: applies the look settings and lists the mail of every inbox. */
export function App() {
  const [accounts, setAccounts] = useState<AccountInfo[]>([]);
  const [messages, setMessages] = useState<MessageSummary[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [warnings, setWarnings] = useState(true);

  useEffect(() => {
    applyDocumentSettings(document.documentElement, defaultDocumentSettings);
    void Promise.all(['theme', 'density', 'font', 'text_size', 'phishing_warnings'].map((key) => api.getSetting(key)))
      .then(([theme, density, font, textSize, phishingWarnings]) => {
        applyDocumentSettings(document.documentElement, {
          ...defaultDocumentSettings,
          theme: (theme === 'light' || theme === 'dark' ? theme : 'system') as Theme,
          density: (density === 'compact' || density === 'roomy' ? density : 'cozy') as Density,
          font: fontChoice(font),
          textSize: textSize ?? defaultDocumentSettings.textSize,
        });
        setWarnings(phishingWarnings !== 'off');
      })
      .catch(() => undefined);
    // Two animation frames after mounting, the first paint is on screen: report start-up as done.
    // A page in a window that is not shown (a start to the tray) gets no animation frames, so it
    // reports at once.
    let reported = false;
    const reportReady = () => {
      if (reported) return;
      reported = true;
      void api.markReady().catch(() => undefined);
    };
    requestAnimationFrame(() => requestAnimationFrame(reportReady));
    if (document.visibilityState === 'hidden') reportReady();
  }, []);

  const load = useCallback(() => {
    Promise.all([api.listAccounts(), api.listMessages(-1, null, PAGE_SIZE, 0, null)])
      .then(([accountList, list]) => {
        setAccounts(accountList);
        setMessages(list);
        setError(null);
      })
      .catch((reason: unknown) => setError(errorText(reason)));
  }, []);

  useEffect(() => {
    load();
    return api.onChanged(load);
  }, [load]);

  let lastGroup = '';
  return (
    <div className="flex h-full flex-col bg-card">
      <header className="flex items-center gap-2 border-b border-edge bg-canvas px-4 py-2">
        <h1 className="text-[1.05rem] font-semibold">All inboxes</h1>
        {!api.real && <span className="rounded-full bg-soft px-2 text-[0.75rem] text-on-soft">Browser preview with sample mail</span>}
        <span className="flex-1" />
        <IconButton label="Reload" onClick={load}>
          <IconRefresh size={18} />
        </IconButton>
      </header>
      {error && <p role="alert" className="selectable m-0 bg-warn px-4 py-2 text-on-warn">{error}</p>}
      <ul aria-label="Messages" className="m-0 flex-1 list-none overflow-y-auto p-0">
        {messages?.map((message) => {
          const group = dayGroupLabel(message.date);
          const heading = group !== lastGroup ? group : null;
          lastGroup = group;
          return (
            <Fragment key={`${message.id}:${message.folderId}`}>
              {heading && (
                <li role="presentation">
                  <h2 className="m-0 px-4 pt-3 pb-1 text-[0.75rem] font-semibold text-ink3">{heading}</h2>
                </li>
              )}
              <MessageRow message={message} warning={warnings ? rowWarning(message, accounts) : null} />
            </Fragment>
          );
        })}
      </ul>
    </div>
  );
}
