import {
  IconArchive, IconBan, IconClock, IconCode, IconDeviceFloppy, IconFlag, IconFolderShare, IconInbox, IconMailOpened,
  IconPin, IconSparkles, IconTrash,
} from '@tabler/icons-react';
import { api } from '../lib/api';
import { errorText } from '../lib/commands';
import type { MessageSummary } from '../lib/types';
import { useAppStore } from '../store/useAppStore';
import type { MenuItem } from './menus';

// The message menu's entries, the snooze and move choices, and the drag data of messages: shared by
// the list, the reading pane and the folder rows.

export const dragMimeType = 'application/x-larkpost-messages';

export interface DragPayload {
  ids: number[];
  accountId: number;
}

/** The drag data of messages, or null when it is not what a message row writes. */
export function readDragPayload(text: string): DragPayload | null {
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof data !== 'object' || data === null) return null;
  const { ids, accountId } = data as Record<string, unknown>;
  if (!Array.isArray(ids) || ids.length === 0 || !ids.every((id) => Number.isSafeInteger(id))) return null;
  if (!Number.isSafeInteger(accountId)) return null;
  return { ids: ids as number[], accountId: accountId as number };
}

/** Free mail providers: blocking their whole domain would block strangers too. */
export const freeMailPattern =
  /@(gmail|googlemail|outlook|hotmail|live|msn|yahoo|ymail|icloud|me|mac|aol|proton|protonmail|pm|gmx|web|mail|zoho|fastmail|orange|free|laposte|wanadoo|sfr|bluewin)\.[a-z.]+$/i;

/** The suggested file name of a saved message. */
export function saveFileName(subject: string): string {
  return `${(subject === '' ? 'message' : subject).replace(/[^A-Za-z0-9_ .-]+/g, '_').slice(0, 60)}.eml`;
}

export interface SnoozeChoice {
  label: string;
  at: number;
}

export function snoozeChoices(now: Date = new Date()): SnoozeChoice[] {
  const tomorrow = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1, 8, 0, 0, 0);
  const monday = new Date(tomorrow);
  while (monday.getDay() !== 1) monday.setDate(monday.getDate() + 1);
  const seconds = (date: Date | number) => Math.floor(Number(date) / 1000);
  return [
    { label: 'In 3 hours', at: seconds(now.getTime() + 10_800_000) },
    { label: 'Tomorrow at 8:00', at: seconds(tomorrow) },
    { label: 'Monday at 8:00', at: seconds(monday) },
  ];
}

/** The ids an entry acts on: the selection when it holds the message, else the message alone. */
function targetsFor(message: MessageSummary): number[] {
  const targets = useAppStore.getState().targets();
  return targets.includes(message.id) ? targets : [message.id];
}

async function saveAsFile(message: MessageSummary) {
  const { showToast } = useAppStore.getState();
  try {
    if (await api.saveMessage(message.id, saveFileName(message.subject))) showToast('Message saved');
  } catch (error) {
    showToast(errorText(error));
  }
}

const ICON = 16;
const ignore = () => undefined;

export function messageMenuItems(message: MessageSummary): MenuItem[] {
  const store = useAppStore.getState();
  const targets = targetsFor(message);
  const forEach = (run: (id: number) => void) => () => targets.forEach(run);
  const entries: MenuItem[] = [
    { label: 'Archive', icon: <IconArchive size={ICON} />, onSelect: () => void store.moveMessages(targets, { role: 'archive' }) },
    { label: 'Delete', icon: <IconTrash size={ICON} />, danger: true, onSelect: () => void store.deleteMessages(targets) },
    { label: 'Move to inbox', icon: <IconInbox size={ICON} />, onSelect: () => void store.moveMessages(targets, { role: 'inbox' }) },
    { label: 'Mark as junk', icon: <IconFolderShare size={ICON} />, onSelect: () => void store.moveMessages(targets, { role: 'junk' }) },
    'divider',
    {
      label: message.unread ? 'Mark as read' : 'Mark as unread',
      icon: <IconMailOpened size={ICON} />,
      onSelect: forEach((id) => void store.setFlags(id, { unread: !message.unread })),
    },
    {
      label: message.flagged ? 'Remove flag' : 'Flag',
      icon: <IconFlag size={ICON} />,
      onSelect: forEach((id) => void store.setFlags(id, { flagged: !message.flagged })),
    },
  ];
  if (targets.length > 1) return entries;
  const tomorrow = snoozeChoices()[1];
  entries.push(
    { label: message.pinned ? 'Unpin' : 'Pin', icon: <IconPin size={ICON} />, onSelect: () => void store.setFlags(message.id, { pinned: !message.pinned }) },
    { label: 'Snooze until tomorrow', icon: <IconClock size={ICON} />, onSelect: () => void store.snooze(message.id, tomorrow.at).catch(ignore) },
    'divider',
    { label: 'Sweep: delete all from this sender', icon: <IconSparkles size={ICON} />, danger: true, onSelect: () => void store.sweep(message.id) },
  );
  if (store.settings.focused_inbox !== 'off') {
    entries.push({
      label: message.focused ? 'Always move sender to Other' : 'Always move sender to Focused',
      onSelect: () => void store.setSenderFocus(message.id, !message.focused).catch(ignore),
    });
  }
  entries.push({ label: 'Block sender', icon: <IconBan size={ICON} />, danger: true, onSelect: () => void store.blockSender(message.id, false) });
  if (!freeMailPattern.test(message.fromAddress)) {
    entries.push({
      label: `Block everyone at ${message.fromAddress.slice(message.fromAddress.lastIndexOf('@') + 1)}`,
      icon: <IconBan size={ICON} />,
      danger: true,
      onSelect: () => void store.blockSender(message.id, true),
    });
  }
  entries.push(
    { label: 'View source', icon: <IconCode size={ICON} />, onSelect: () => store.showSource(message.id) },
    { label: 'Save as file…', icon: <IconDeviceFloppy size={ICON} />, onSelect: () => void saveAsFile(message) },
  );
  return entries;
}

export function snoozeMenuItems(message: MessageSummary): MenuItem[] {
  const { snooze } = useAppStore.getState();
  return snoozeChoices().map((choice) => ({
    label: choice.label,
    onSelect: () => void snooze(message.id, choice.at).catch(ignore),
  }));
}

export function moveMenuItems(message: MessageSummary): MenuItem[] {
  const { folders, moveMessages } = useAppStore.getState();
  const targets = targetsFor(message);
  return folders
    .filter((folder) => folder.accountId === message.accountId && folder.id !== message.folderId && folder.role !== 'drafts')
    .map((folder) => ({ label: folder.name, onSelect: () => void moveMessages(targets, { folderId: folder.id }) }));
}
