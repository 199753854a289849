import {
  IconAlertCircle, IconArchive, IconArrowUpCircle, IconCircleCheck, IconDots, IconFolder, IconInbox, IconMailOff,
  IconMailOpened, IconPencil, IconPlus, IconRefresh, IconSend, IconSettings, IconStar, IconTrash, type Icon,
} from '@tabler/icons-react';
import { useEffect, useRef, useState, type DragEvent } from 'react';
import productIcon from '../../../config/icons/larkpost.svg';
import type { FolderInfo, FolderRole, SyncProgress } from '../lib/types';
import { allInboxesFolder } from '../store/state';
import { useAppStore } from '../store/useAppStore';
import { Button, IconButton } from './controls';
import { useFocusScope } from './focus';
import { ContextMenu, type MenuItem } from './menus';
import { dragMimeType, readDragPayload } from './messageMenu';

export const folderIcons: Record<FolderRole, Icon> = {
  inbox: IconInbox,
  drafts: IconPencil,
  sent: IconSend,
  trash: IconTrash,
  junk: IconMailOff,
  archive: IconArchive,
  custom: IconFolder,
};

// Made when a count is first shown: making one costs the page's first screen, which shows none.
let grouping: Intl.NumberFormat | null = null;
const grouped = (count: number) => (grouping ??= new Intl.NumberFormat()).format(count);

export function syncStatusText(progress: SyncProgress | undefined): string {
  if (!progress) return '';
  switch (progress.phase) {
    case 'folders': return 'Checking folders…';
    case 'headers': return `Syncing ${progress.message}: ${grouped(progress.done)} of ${grouped(progress.total)}`;
    case 'bodies': return `Downloading mail text: ${grouped(progress.done)} of ${grouped(progress.total)}`;
    case 'idle': return 'Up to date';
    case 'error': return progress.message;
    default: return '';
  }
}

const isBusy = (progress: SyncProgress) => progress.phase !== 'idle' && progress.phase !== 'error';

/** The last progress of every account that has one, in account order. */
function useAccountProgress(): SyncProgress[] {
  const accounts = useAppStore((state) => state.accounts);
  const progress = useAppStore((state) => state.progress);
  return accounts.flatMap((account) => (progress[account.id] ? [progress[account.id]] : []));
}

function FolderRow({ folder, label, favoriteArea = false }: { folder: FolderInfo; label?: string; favoriteArea?: boolean }) {
  const current = useAppStore((state) => state.folderId === folder.id && state.query.trim() === '');
  const [dragOver, setDragOver] = useState(false);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const allInboxes = folder.id === -1;
  const Icon = favoriteArea && folder.favorite && !allInboxes ? IconStar : folderIcons[folder.role];
  const text = label ?? folder.name;
  const carriesMessages = (event: DragEvent) => !allInboxes && event.dataTransfer.types.includes(dragMimeType);

  const menuEntries = (): MenuItem[] => {
    const { markFolderRead, toggleFavorite } = useAppStore.getState();
    const entries: MenuItem[] = [
      { label: 'Mark all as read', icon: <IconMailOpened size={16} />, onSelect: () => void markFolderRead(folder) },
    ];
    if (!allInboxes) {
      entries.push({
        label: folder.favorite ? 'Remove from Favorites' : 'Add to Favorites',
        icon: <IconStar size={16} />,
        onSelect: () => void toggleFavorite(folder),
      });
    }
    return entries;
  };

  return (
    <>
      <button
        type="button"
        aria-current={current ? 'page' : undefined}
        title={text}
        className={`flex h-[2rem] w-full items-center gap-2.5 rounded-[8px] px-2.5 text-left ${dragOver ? 'bg-soft text-on-soft' : current ? 'bg-sel font-semibold text-ink' : 'text-ink2 hover:bg-hover'}`}
        onClick={() => useAppStore.getState().selectFolder(folder.id)}
        onContextMenu={(event) => {
          event.preventDefault();
          setMenu({ x: event.clientX, y: event.clientY });
        }}
        onDragOver={(event) => {
          if (!carriesMessages(event)) return;
          event.preventDefault();
          event.dataTransfer.dropEffect = 'move';
          setDragOver(true);
        }}
        onDragLeave={() => setDragOver(false)}
        onDrop={(event) => {
          setDragOver(false);
          if (!carriesMessages(event)) return;
          event.preventDefault();
          const payload = readDragPayload(event.dataTransfer.getData(dragMimeType));
          if (!payload) return;
          const { moveMessages, showToast } = useAppStore.getState();
          if (payload.accountId !== folder.accountId) {
            showToast('Messages can only be moved within their own account.');
            return;
          }
          void moveMessages(payload.ids, { folderId: folder.id });
        }}
      >
        <Icon size={18} className="shrink-0" />
        <span className="min-w-0 flex-1 truncate">{text}</span>
        {folder.unread > 0 && <span className="shrink-0 text-[0.8rem] text-ink3">{folder.unread}</span>}
      </button>
      {menu && <ContextMenu x={menu.x} y={menu.y} entries={menuEntries()} onClose={() => setMenu(null)} />}
    </>
  );
}

function AccountFolders({ address, folders }: { address: string; folders: FolderInfo[] }) {
  const [opened, setOpened] = useState(false);
  const custom = folders.filter((folder) => folder.role === 'custom');
  const currentIsCustom = useAppStore((state) => custom.some((folder) => folder.id === state.folderId));
  const open = opened || currentIsCustom;
  return (
    <div className="mt-3">
      <div title={address} className="truncate px-2.5 pb-1 text-[0.75rem] font-semibold text-ink3">{address}</div>
      {folders.filter((folder) => folder.role !== 'custom').map((folder) => <FolderRow key={folder.id} folder={folder} />)}
      {custom.length > 0 && (
        <>
          <button
            type="button"
            aria-expanded={open}
            className="flex h-[2rem] w-full items-center gap-2.5 rounded-[8px] px-2.5 text-left text-ink3 hover:bg-hover"
            onClick={() => setOpened(!open)}
          >
            <IconDots size={18} />
            {open ? 'Less' : 'More'}
          </button>
          {open && custom.map((folder) => <FolderRow key={folder.id} folder={folder} />)}
        </>
      )}
    </div>
  );
}

function RefreshButton() {
  const busy = useAccountProgress().some(isBusy);
  return (
    <IconButton label="Check for new mail" onClick={() => void useAppStore.getState().syncNow()}>
      <IconRefresh size={18} className={busy ? 'turning' : ''} />
    </IconButton>
  );
}

function UpdateBadge() {
  const update = useAppStore((state) => state.update);
  if (!update) return null;
  return (
    <button
      type="button"
      title={`Larkpost ${update.version} is available`}
      className="mx-2 mb-1 flex items-center gap-2 rounded-[8px] bg-soft px-2.5 py-1.5 text-left text-brand"
      onClick={() => useAppStore.getState().setDialog('settings', 'about')}
    >
      <IconArrowUpCircle size={18} />
      Update available: {update.version}
    </button>
  );
}

function SyncPopup({ left, bottom, onClose }: { left: number; bottom: number; onClose: () => void }) {
  const accounts = useAppStore((state) => state.accounts);
  const progress = useAppStore((state) => state.progress);
  const panel = useRef<HTMLDivElement>(null);
  useFocusScope(panel);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    const onPress = (event: MouseEvent) => {
      if (!panel.current?.contains(event.target as Node)) onClose();
    };
    document.addEventListener('keydown', onKey);
    document.addEventListener('mousedown', onPress);
    return () => {
      document.removeEventListener('keydown', onKey);
      document.removeEventListener('mousedown', onPress);
    };
  }, [onClose]);
  const anyError = accounts.some((account) => progress[account.id]?.phase === 'error');
  const { syncNow, setDialog } = useAppStore.getState();
  return (
    <div
      ref={panel}
      role="dialog"
      aria-label="Sync status"
      className="fixed z-30 rounded-[12px] border border-edge bg-card p-3 shadow-xl"
      style={{ left, bottom, width: 340, maxWidth: 'calc(100vw - 16px)' }}
    >
      <h2 className="m-0 mb-2 text-[0.95rem] font-semibold">Sync status</h2>
      {accounts.length === 0 && <p className="m-0 text-ink2">No accounts yet.</p>}
      {accounts.map((account) => {
        const entry = progress[account.id];
        const failed = entry?.phase === 'error';
        const StatusIcon = failed ? IconAlertCircle : !entry || entry.phase === 'idle' ? IconCircleCheck : IconRefresh;
        return (
          <div key={account.id} className="flex items-start gap-2 py-1">
            <StatusIcon size={16} className={`mt-0.5 shrink-0 ${failed ? 'text-danger' : 'text-ink3'}`} />
            <div className="selectable min-w-0">
              <div className="truncate">{account.address}</div>
              <div className={`text-[0.8rem] ${failed ? 'text-danger' : 'text-ink2'}`}>{syncStatusText(entry) || 'Waiting…'}</div>
            </div>
          </div>
        );
      })}
      <div className="mt-2 flex gap-2">
        <Button onClick={() => void syncNow()}>Sync now</Button>
        {anyError && (
          <Button
            onClick={() => {
              onClose();
              setDialog('settings', 'accounts');
            }}
          >
            Account settings
          </Button>
        )}
      </div>
    </div>
  );
}

function SyncStatus() {
  const all = useAccountProgress();
  const [popup, setPopup] = useState<{ left: number; bottom: number } | null>(null);
  const failed = all.find((entry) => entry.phase === 'error');
  const busy = all.find(isBusy);
  const text = failed ? syncStatusText(failed) : busy ? syncStatusText(busy) : 'Up to date';
  const StatusIcon = failed ? IconAlertCircle : busy ? IconRefresh : IconCircleCheck;
  return (
    <>
      <button
        type="button"
        title={`${text}. Click to see each account.`}
        className={`flex w-full items-center gap-2 border-t border-edge px-3 py-2 text-left text-[0.8rem] ${failed ? 'text-danger' : 'text-ink3'}`}
        onClick={(event) => {
          const box = event.currentTarget.getBoundingClientRect();
          setPopup(popup ? null : { left: box.left, bottom: window.innerHeight - box.top + 4 });
        }}
      >
        <StatusIcon size={16} className={`shrink-0 ${!failed && busy ? 'turning' : ''}`} />
        <span role="status" className="min-w-0 truncate">{text}</span>
      </button>
      {popup && <SyncPopup left={popup.left} bottom={popup.bottom} onClose={() => setPopup(null)} />}
    </>
  );
}

export function Sidebar({ width }: { width: number }) {
  const accounts = useAppStore((state) => state.accounts);
  const folders = useAppStore((state) => state.folders);
  const { setDialog, compose } = useAppStore.getState();
  const favorites = folders.filter((folder) => folder.favorite && folder.role !== 'inbox');
  const addressOf = (accountId: number) => accounts.find((account) => account.id === accountId)?.address ?? '';
  return (
    <nav aria-label="Folders" className="flex h-full shrink-0 flex-col bg-canvas" style={{ width }}>
      <div className="flex items-center gap-2 px-3 pt-3 pb-2">
        <img src={productIcon} alt="" width={22} height={22} />
        <span className="flex-1 text-[17px] font-semibold">Larkpost</span>
        <RefreshButton />
        <IconButton label="Settings" onClick={() => setDialog('settings')}>
          <IconSettings size={18} />
        </IconButton>
      </div>
      <div className="px-3 pb-2">
        <Button variant="primary" className="w-full justify-center" onClick={() => compose()}>
          <IconPencil size={16} />
          New mail
        </Button>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto px-2 pb-2">
        {accounts.length > 0 && <FolderRow folder={allInboxesFolder(folders)} favoriteArea />}
        {favorites.map((folder) => (
          <FolderRow
            key={folder.id}
            folder={folder}
            favoriteArea
            label={accounts.length > 1 ? `${folder.name} · ${addressOf(folder.accountId)}` : folder.name}
          />
        ))}
        {accounts.map((account) => (
          <AccountFolders
            key={account.id}
            address={account.address}
            folders={folders.filter((folder) => folder.accountId === account.id)}
          />
        ))}
        {accounts.length === 0 && (
          <Button className="mt-2 w-full justify-center" onClick={() => setDialog('add-account')}>
            <IconPlus size={16} />
            Add account
          </Button>
        )}
      </div>
      <UpdateBadge />
      <SyncStatus />
    </nav>
  );
}
