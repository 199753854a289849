import type { ChangelogEntry } from '../lib/changelog';
import type { Destination, FlagPatch, OnlyFilter } from '../lib/commands';
import type {
  AccountInfo, AppInfo, FolderInfo, MessageDetail, MessageSummary, SearchFilters, Signature, SignatureDefaults,
  SyncProgress, UpdateStatus,
} from '../lib/types';

// The shape of the page's shared state and the values derived from it. Everything here is a pure
// function of the state, so the views and the store's actions compute them the same way.

export type OnlyChip = 'all' | 'unread' | 'flagged' | 'other';
export type DialogName = 'add-account' | 'settings';
export type SettingsPage =
  | 'accounts' | 'signatures' | 'sync' | 'appearance' | 'privacy' | 'rules' | 'notifications' | 'about' | 'sponsor';

export interface ForwardedItems {
  messageId: number;
  items: Array<{ index: number; name: string; size: number }>;
}

/** The message open in the composer, and each draft stored on this computer. */
export interface ComposeDraft {
  id?: number;
  accountId: number;
  to: string;
  cc: string;
  bcc: string;
  subject: string;
  html: string;
  quote: string;
  inReplyTo: string | null;
  references: string | null;
  attachments: string[];
  isReply: boolean;
  forwarded?: ForwardedItems;
  messageId?: string | null;
  updatedAt?: number;
}

export interface ToastAction {
  label: string;
  run: () => void;
}

export interface ToastState {
  id: number;
  text: string;
  action: ToastAction | null;
  sendsAt: number | null;
}

export interface AppStoreState {
  ready: boolean;
  accounts: AccountInfo[];
  folders: FolderInfo[];
  folderId: number | null;
  only: OnlyChip;
  items: MessageSummary[];
  pinned: MessageSummary[];
  hasMore: boolean;
  /** The list holds the answer for the view on screen; until then no empty text is shown. */
  listLoaded: boolean;
  messageId: number | null;
  selected: number[];
  detail: MessageDetail | null;
  detailError: string | null;
  thread: MessageSummary[];
  query: string;
  filters: SearchFilters;
  draft: ComposeDraft | null;
  drafts: ComposeDraft[];
  dialog: DialogName | null;
  sourceOf: number | null;
  welcome: boolean;
  settingsPage: SettingsPage;
  progress: Record<number, SyncProgress>;
  toast: ToastState | null;
  signatures: Signature[];
  signatureDefaults: SignatureDefaults[];
  settings: Record<string, string>;
  systemFont: { family: string; light: boolean };
  /** What this build offers beyond the mail: its outside pages, update check and usage count. */
  release: Release;
  update: UpdateStatus | null;
  whatsNew: ChangelogEntry | null;
}

export type Release = Pick<AppInfo, 'package' | 'updateCheck' | 'usageCount' | 'links'>;

/** Until the back end answers, and in the browser preview: nothing to link, check or count. */
export const noRelease: Release = {
  package: '',
  updateCheck: false,
  usageCount: false,
  links: { home: '', code: '', changelog: '', download: '', privacy: '', sponsor: '' },
};

export const pageSize = 100;
export const toastMillis = 7000;
/** How long "Sending…" stays once an undo countdown has run out. */
export const sentToastMillis = 1500;
export const prefetchCount = 12;
export const messageCacheSize = 300;
/** The back end answers at most this many rows to one list request. */
export const largestPage = 500;

export const defaultFilters: SearchFilters = { accountId: null, hasAttachment: false, date: 'any', after: null, before: null };

/** The settings the page reads at start-up, in the order they are asked for. */
export const settingKeys = [
  'theme', 'density', 'body_days', 'notifications', 'undo_seconds', 'google_client_id', 'google_client_secret',
  'block_trackers', 'phishing_warnings', 'brand_logos', 'close_to_tray', 'start_at_login', 'focused_inbox',
  'image_senders', 'blocked_senders', 'font', 'text_size', 'time_format', 'onboarded', 'usage_stats',
  'update_check', 'thread_collapsed', 'seen_version',
] as const;

/** What the store's start asks the back end for before it knows anything, as [command, arguments]. */
export const firstCalls: ReadonlyArray<readonly [string, object]> = [
  ['list_accounts', {}], ['list_folders', {}], ['list_drafts', {}], ['list_signatures', {}], ['signature_defaults', {}],
  ...settingKeys.map((key) => ['get_setting', { key }] as const),
  ['update_status', {}], ['app_info', {}],
];

export function initialState(): AppStoreState {
  return {
    ready: false,
    accounts: [],
    folders: [],
    folderId: null,
    only: 'all',
    items: [],
    pinned: [],
    hasMore: false,
    listLoaded: false,
    messageId: null,
    selected: [],
    detail: null,
    detailError: null,
    thread: [],
    query: '',
    filters: defaultFilters,
    draft: null,
    drafts: [],
    dialog: null,
    sourceOf: null,
    welcome: false,
    settingsPage: 'accounts',
    progress: {},
    toast: null,
    signatures: [],
    signatureDefaults: [],
    settings: {},
    systemFont: { family: '', light: false },
    release: noRelease,
    update: null,
    whatsNew: null,
  };
}

export function allInboxesFolder(folders: FolderInfo[]): FolderInfo {
  const unread = folders.filter((folder) => folder.role === 'inbox').reduce((sum, folder) => sum + folder.unread, 0);
  return { id: -1, accountId: 0, name: 'All inboxes', role: 'inbox', favorite: true, unread };
}

export function currentFolder(state: Pick<AppStoreState, 'folderId' | 'folders'>): FolderInfo | null {
  if (state.folderId === -1) return allInboxesFolder(state.folders);
  return state.folders.find((folder) => folder.id === state.folderId) ?? null;
}

export const isSearching = (state: Pick<AppStoreState, 'query'>) => state.query.trim() !== '';

/** One row of the list: a message filed in two folders shows twice, once per folder. */
export const rowKey = (message: Pick<MessageSummary, 'id' | 'folderId'>) => `${message.id}:${message.folderId}`;

const visibleCache = new WeakMap<MessageSummary[], WeakMap<MessageSummary[], MessageSummary[]>>();

/** What the list pane shows: the search result, or the pinned messages followed by the rest. */
export function visibleList(state: Pick<AppStoreState, 'query' | 'items' | 'pinned'>): MessageSummary[] {
  if (isSearching(state)) return state.items;
  // Kept per pair of lists, so selectors that read it give the same array until a list changes.
  let byPinned = visibleCache.get(state.items);
  if (!byPinned) visibleCache.set(state.items, (byPinned = new WeakMap()));
  let list = byPinned.get(state.pinned);
  if (!list) {
    list = [...state.pinned, ...state.items.filter((message) => !message.pinned)];
    byPinned.set(state.pinned, list);
  }
  return list;
}

export function listArguments(only: OnlyChip): { focused: boolean | null; only: OnlyFilter } {
  switch (only) {
    case 'unread': return { focused: null, only: 'unread' };
    case 'flagged': return { focused: null, only: 'flagged' };
    case 'other': return { focused: false, only: null };
    default: return { focused: null, only: null };
  }
}

/** The ids a message action applies to: the selection, else the open message. */
export function targetsOf(state: Pick<AppStoreState, 'selected' | 'messageId'>): number[] {
  if (state.selected.length > 0) return state.selected;
  return state.messageId !== null ? [state.messageId] : [];
}

/** The undo window in seconds; an unset or unreadable setting counts as 10. */
export function undoSeconds(settings: Record<string, string>): number {
  const seconds = Number(settings.undo_seconds ?? '10');
  return Number.isFinite(seconds) && seconds >= 0 ? seconds : 10;
}

export function sameSummary(a: MessageSummary, b: MessageSummary): boolean {
  if (a === b) return true;
  // Run over every row of a reload: a loop over the keys, with no list of them made each time.
  for (const key in a) {
    const same = key === 'categories'
      ? a.categories.join('\n') === b.categories.join('\n')
      : a[key as keyof MessageSummary] === b[key as keyof MessageSummary];
    if (!same) return false;
  }
  return true;
}

/**
 * The fresh rows, reusing the objects of rows that did not change, and the old list itself when
 * nothing did: a reload then redraws only what changed, or nothing at all.
 */
export function keepUnchanged(old: MessageSummary[], fresh: MessageSummary[]): MessageSummary[] {
  // Mostly a row comes back where it was; the rows are looked up by key only once one has moved.
  let before: Map<string, MessageSummary> | null = null;
  let same = old.length === fresh.length;
  const merged = fresh.map((message, at) => {
    let kept: MessageSummary | undefined = old[at];
    if (kept === undefined || kept.id !== message.id || kept.folderId !== message.folderId) {
      before ??= new Map(old.map((entry) => [rowKey(entry), entry]));
      kept = before.get(rowKey(message));
    }
    const entry = kept && sameSummary(kept, message) ? kept : message;
    if (entry !== old[at]) same = false;
    return entry;
  });
  return same ? old : merged;
}

/** The old value when the fresh one has the same content: small lists the views subscribe to. */
export function keepIfEqual<T>(old: T, fresh: T): T {
  return JSON.stringify(old) === JSON.stringify(fresh) ? old : fresh;
}

// The store's actions, by the module that makes them: appStore.ts the core, mailActions.ts the
// actions on mail. Both modules read the whole store's type from here.

export type ReplyKind = 'reply' | 'reply-all' | 'forward';

export interface MailActions {
  setFlags(id: number, changes: FlagPatch): Promise<void>;
  moveMessages(ids: number[], destination: Destination): Promise<void>;
  deleteMessages(ids: number[]): Promise<void>;
  sweep(id: number): Promise<void>;
  setCategories(id: number, names: string[]): Promise<void>;
  snooze(id: number, until: number | null): Promise<void>;
  blockSender(id: number, wholeDomain: boolean): Promise<void>;
  setSenderFocus(id: number, focused: boolean): Promise<void>;
  toggleFavorite(folder: FolderInfo): Promise<void>;
  markFolderRead(folder: FolderInfo): Promise<void>;
  syncNow(): Promise<void>;
  unsubscribe(): Promise<void>;
  compose(fields?: Partial<ComposeDraft>): void;
  openLink(address: string): Promise<void>;
  reply(kind: ReplyKind, typedHtml?: string): void;
  quickReply(text: string): Promise<void>;
  editDraft(): void;
  closeCompose(): void;
  saveDraft(draft: ComposeDraft): Promise<number>;
  deleteDraft(id: number): Promise<void>;
  openDraft(id: number): void;
  send(draft: ComposeDraft, signature?: Signature | null, sendAt?: number | null): Promise<void>;
}

export interface LoadedMessage {
  detail: MessageDetail;
  thread: MessageSummary[];
}

export type SelectMode = 'single' | 'toggle' | 'range';

export interface CoreActions {
  init(): Promise<void>;
  refresh(): Promise<void>;
  loadPreferences(): Promise<void>;
  setSetting(key: string, value: string): Promise<void>;
  selectFolder(folderId: number): void;
  setOnly(only: OnlyChip): void;
  loadMore(): Promise<void>;
  prefetch(id: number): void;
  selectMessage(id: number, mode?: SelectMode): Promise<void>;
  step(delta: number): void;
  setQuery(text: string): void;
  setFilters(fields: Partial<SearchFilters>): void;
  searchServer(): Promise<void>;
  targets(): number[];
  showSource(id: number | null): void;
  setWelcome(shown: boolean): void;
  setDialog(dialog: DialogName | null, page?: SettingsPage): void;
  showToast(text: string, action?: ToastAction | null, sendsAt?: number | null): void;
  dismissToast(): void;
  dismissWhatsNew(): void;
  // Used by the message actions.
  loadList(keepLength: boolean): Promise<void>;
  patchMessage(id: number, changes: Partial<MessageSummary>): void;
  removeFromList(ids: number[]): void;
  loadMessage(id: number): Promise<LoadedMessage>;
  queuePrefetch(ids: number[]): void;
}

export type AppStore = AppStoreState & CoreActions & MailActions;
