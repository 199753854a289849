import { IconGripVertical, IconTrash } from '@tabler/icons-react';
import { useState, type DragEvent } from 'react';
import { api } from '../../lib/api';
import { errorText } from '../../lib/commands';
import type { AccountInfo } from '../../lib/types';
import { useAppStore } from '../../store/useAppStore';
import { syncStatusText } from '../Sidebar';
import { Button, IconButton, fieldClass } from '../controls';
import { ErrorLine, labelClass, noteClass } from './parts';

/** The list with one account moved to another place; null when the move changes nothing. */
export function movedAccounts(accounts: AccountInfo[], id: number, target: number): AccountInfo[] | null {
  const from = accounts.findIndex((account) => account.id === id);
  if (from < 0 || target < 0 || target >= accounts.length || target === from) return null;
  const moved = [...accounts];
  const [account] = moved.splice(from, 1);
  moved.splice(target, 0, account);
  return moved;
}

const learningNote = "Senders are confirmed only by this server's checks. It is learned from nearly all of the account's mail, or known for Gmail.";

export function AccountsSettings() {
  const accounts = useAppStore((state) => state.accounts);
  const progress = useAppStore((state) => state.progress);
  const clientId = useAppStore((state) => state.settings.google_client_id ?? '');
  const clientSecret = useAppStore((state) => state.settings.google_client_secret ?? '');
  const [confirming, setConfirming] = useState<number | null>(null);
  const [removing, setRemoving] = useState<number | null>(null);
  const [error, setError] = useState('');
  const [dragged, setDragged] = useState<number | null>(null);
  const [dropTarget, setDropTarget] = useState<number | null>(null);
  const store = useAppStore.getState();
  const several = accounts.length > 1;

  const moveAccount = async (id: number, target: number) => {
    const moved = movedAccounts(useAppStore.getState().accounts, id, target);
    if (!moved) return;
    useAppStore.setState({ accounts: moved });
    setError('');
    try {
      await api.reorderAccounts(moved.map((account) => account.id));
    } catch (reason) {
      setError(errorText(reason));
    }
    await useAppStore.getState().refresh().catch(() => undefined);
  };

  const remove = async (account: AccountInfo) => {
    setError('');
    setRemoving(account.id);
    try {
      await api.removeAccount(account.id);
      setConfirming(null);
      await useAppStore.getState().refresh().catch(() => undefined);
    } catch (reason) {
      setError(errorText(reason));
      setConfirming(account.id);
    } finally {
      setRemoving(null);
    }
  };

  const endDrag = () => {
    setDragged(null);
    setDropTarget(null);
  };
  const dropProps = (account: AccountInfo, at: number) => ({
    onDragOver: (event: DragEvent) => {
      if (dragged === null) return;
      event.preventDefault();
      event.dataTransfer.dropEffect = 'move';
      setDropTarget(account.id);
    },
    onDrop: (event: DragEvent) => {
      event.preventDefault();
      if (dragged !== null) void moveAccount(dragged, at);
      endDrag();
    },
  });

  return (
    <div>
      {accounts.length === 0 && <p className="text-ink2">No accounts yet.</p>}
      <ul className="m-0 mb-3 list-none p-0">
        {accounts.map((account, at) => {
          const known = progress[account.id];
          const marked = dropTarget === account.id && dragged !== account.id;
          return (
            <li
              key={account.id}
              className={`mb-2 flex items-center gap-2 rounded-[10px] border px-2 py-2 ${marked ? 'border-brand bg-soft' : 'border-edge'} ${dragged === account.id ? 'opacity-50' : ''}`}
              {...dropProps(account, at)}
            >
              {several && (
                <button
                  type="button"
                  draggable
                  title="Drag to reorder"
                  aria-label={`Move ${account.address}. Drag it, or press the up or down arrow.`}
                  className="cursor-grab rounded p-1 text-ink3 hover:bg-hover"
                  onDragStart={(event) => {
                    event.dataTransfer.effectAllowed = 'move';
                    event.dataTransfer.setData('text/plain', account.address);
                    setDragged(account.id);
                  }}
                  onDragEnd={endDrag}
                  onKeyDown={(event) => {
                    const step = event.key === 'ArrowUp' ? -1 : event.key === 'ArrowDown' ? 1 : 0;
                    if (step === 0) return;
                    event.preventDefault();
                    void moveAccount(account.id, at + step);
                  }}
                >
                  <IconGripVertical size={16} />
                </button>
              )}
              <div className="min-w-0 flex-1 px-1">
                <div className="selectable truncate font-medium">{account.address}</div>
                <div className="text-[0.8125rem] text-ink2">
                  {account.kind === 'gmail' ? 'Google' : 'IMAP'}
                  {known && ` · ${syncStatusText(known)}`}
                </div>
                <div className="text-[0.75rem] text-ink3" title={account.authServer ? undefined : learningNote}>
                  {account.authServer
                    ? `Sender checks by ${account.authServer}`
                    : 'Sender checks: still learning which server makes them'}
                </div>
              </div>
              {removing === account.id ? (
                <span role="status" className="text-ink2">Removing…</span>
              ) : confirming === account.id ? (
                <span className="flex items-center gap-2">
                  <span>Remove from this computer?</span>
                  <Button className="text-danger!" onClick={() => void remove(account)}>Remove</Button>
                  <Button onClick={() => setConfirming(null)}>Keep</Button>
                </span>
              ) : (
                <IconButton label={`Remove ${account.address}`} onClick={() => setConfirming(account.id)}>
                  <IconTrash size={16} />
                </IconButton>
              )}
            </li>
          );
        })}
      </ul>
      <Button variant="primary" onClick={() => store.setDialog('add-account')}>Add account</Button>
      <p className={`${noteClass} mt-3`}>
        {several && 'Drag an account by its dots to change the order here and in the folder list. In "All inboxes", new mail is written from the first account. '}
        Removing an account deletes its local copy and saved password. Nothing changes on the mail server.
      </p>
      <ErrorLine text={error} />
      <h4 className="mt-6 mb-1 text-[0.9375rem] font-semibold">Google sign-in</h4>
      <p className={noteClass}>
        Gmail needs a Google OAuth client of type "Desktop app" from your own Google Cloud project, with the Gmail API
        enabled. Paste its ID and secret here.
      </p>
      <label className="mt-3 block">
        <span className={labelClass}>Client ID</span>
        <input
          className={fieldClass}
          value={clientId}
          placeholder="1234567890-abc123def456.apps.googleusercontent.com"
          spellCheck={false}
          onChange={(event) => void store.setSetting('google_client_id', event.target.value).catch(() => undefined)}
        />
      </label>
      <label className="mt-3 block">
        <span className={labelClass}>Client secret</span>
        <input
          type="password"
          className={fieldClass}
          value={clientSecret}
          onChange={(event) => void store.setSetting('google_client_secret', event.target.value).catch(() => undefined)}
        />
      </label>
    </div>
  );
}
