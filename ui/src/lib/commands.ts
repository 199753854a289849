import type {
  AccountInfo, AppInfo, ContactSuggestion, FolderInfo, MessageDetail, MessageSummary, NewAccount,
  OutgoingDraft, Rule, SearchFilters, SendFailedPayload, Signature, SignatureDefaults, StoredDraft,
  SyncProgress, UnsubscribeOutcome, UpdateStatus,
} from './types';
import { takeEarlyAnswer } from './earlyAnswers';

/**
 * The window shell's bridge, present only inside the desktop program:
 *
 *   window.__LARKPOST_IPC__ = {
 *     invoke(name: string, args: object): Promise<unknown>,
 *         // resolves with the command's JSON answer; rejects with the back
 *         // end's plain error text (a string)
 *     listen(event: string, handler: (payload: unknown) => void): number | Promise<number>,
 *         // the handler receives the event's payload alone; the answer is the listener id
 *     unlisten(id: number): void | Promise<void>,
 *   }
 *
 * Without it the page runs in browser-preview mode on sample mail.
 */
export interface LarkpostBridge {
  invoke(name: string, args: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): number | Promise<number>;
  unlisten(id: number): void | Promise<void>;
}

declare global {
  interface Window {
    __LARKPOST_IPC__?: LarkpostBridge;
  }
}

export type Unsubscribe = () => void;
export type Handler<T> = (payload: T) => void;

/** Which of a message's flags to change; a key left out stays as it is. */
export interface FlagPatch {
  unread?: boolean;
  flagged?: boolean;
  pinned?: boolean;
}

/** Where messages go: a folder by id, or the account's folder of a role. */
export interface Destination {
  folderId?: number | null;
  role?: string | null;
}

export type OnlyFilter = 'unread' | 'flagged' | null;

export interface Api {
  /** True inside the desktop program, false for the browser preview. */
  readonly real: boolean;
  appInfo(): Promise<AppInfo | null>;
  listAccounts(): Promise<AccountInfo[]>;
  addAccount(account: NewAccount): Promise<AccountInfo>;
  googleSignIn(address: string, displayName: string): Promise<AccountInfo>;
  removeAccount(id: number): Promise<void>;
  reorderAccounts(ids: number[]): Promise<void>;
  syncNow(): Promise<void>;
  listFolders(): Promise<FolderInfo[]>;
  setFavorite(folderId: number, favorite: boolean): Promise<void>;
  markFolderRead(folderId: number): Promise<void>;
  listMessages(folderId: number, focused: boolean | null, limit: number, offset: number, only: OnlyFilter): Promise<MessageSummary[]>;
  listPinned(folderId: number, focused: boolean | null): Promise<MessageSummary[]>;
  search(query: string, filters: SearchFilters): Promise<MessageSummary[]>;
  searchServer(query: string, accountId: number | null): Promise<number>;
  getMessage(id: number): Promise<MessageDetail>;
  threadMessages(id: number): Promise<MessageSummary[]>;
  setFlags(id: number, patch: FlagPatch): Promise<void>;
  /** `viewedFolderId`: the folder the user is looking at; a message filed in several folders moves from there. */
  moveMessages(ids: number[], destination: Destination, viewedFolderId?: number | null): Promise<number[]>;
  deleteMessages(ids: number[], viewedFolderId?: number | null): Promise<number[]>;
  undoMoves(ops: number[]): Promise<number>;
  sweep(id: number, viewedFolderId?: number | null): Promise<number[]>;
  setCategories(id: number, categories: string[]): Promise<void>;
  snooze(id: number, until: number | null): Promise<void>;
  blockSender(id: number, wholeDomain: boolean): Promise<number[]>;
  setSenderFocus(id: number, focused: boolean): Promise<void>;
  sendMessage(draft: OutgoingDraft): Promise<number>;
  cancelSend(id: number): Promise<boolean>;
  saveDraft(id: number | null, accountId: number, content: string, messageId: string | null): Promise<number>;
  unsubscribe(id: number): Promise<UnsubscribeOutcome>;
  listDrafts(): Promise<StoredDraft[]>;
  deleteDraft(id: number): Promise<void>;
  suggestContacts(typed: string): Promise<ContactSuggestion[]>;
  pickFiles(): Promise<string[]>;
  openPickedFile(path: string): Promise<void>;
  saveAttachment(id: number, index: number, name: string): Promise<boolean>;
  openAttachment(id: number, index: number, name: string): Promise<void>;
  saveMessage(id: number, name: string): Promise<boolean>;
  messageSource(id: number): Promise<string>;
  listSignatures(): Promise<Signature[]>;
  saveSignature(signature: Signature): Promise<number>;
  deleteSignature(id: number): Promise<void>;
  signatureDefaults(): Promise<SignatureDefaults[]>;
  setSignatureDefaults(defaults: SignatureDefaults): Promise<void>;
  listRules(): Promise<Rule[]>;
  saveRule(rule: Rule): Promise<number>;
  deleteRule(id: number): Promise<void>;
  updateStatus(): Promise<UpdateStatus | null>;
  checkUpdate(): Promise<UpdateStatus | null>;
  installUpdate(): Promise<void>;
  markReady(): Promise<void>;
  getSetting(key: string): Promise<string | null>;
  setSetting(key: string, value: string): Promise<void>;
  openLink(url: string): Promise<void>;
  onChanged(handler: Handler<number>): Unsubscribe;
  onProgress(handler: Handler<SyncProgress>): Unsubscribe;
  onUpdate(handler: Handler<UpdateStatus | null>): Unsubscribe;
  onSendFailed(handler: Handler<SendFailedPayload>): Unsubscribe;
  onSentCopyFailed(handler: Handler<SendFailedPayload>): Unsubscribe;
}

/** A flag the patch does not hold is sent as null, so the back end leaves it alone. */
function patchValue(patch: FlagPatch, key: keyof FlagPatch): boolean | null {
  return key in patch ? (patch[key] ?? null) : null;
}

/**
 * Subscribes to a back-end event. The unsubscribe function waits for the
 * listener id, so unsubscribing before the subscription is in place still
 * takes effect once it is; a failed subscription makes it do nothing.
 */
export function onEvent<T>(bridge: LarkpostBridge, event: string, handler: Handler<T>): Unsubscribe {
  const listenerId = Promise.resolve()
    .then(() => bridge.listen(event, (payload) => handler(payload as T)))
    .catch(() => null);
  return () => {
    void listenerId.then((id) => {
      if (id !== null) return bridge.unlisten(id);
    }).catch(() => undefined);
  };
}

/**
 * The command client inside the desktop program: every call goes through the bridge unchanged,
 * or takes the answer of the same call sent early by the page's first script.
 */
export function createBridgeApi(bridge: LarkpostBridge): Api {
  const call = <T>(command: string, args: object = {}) =>
    (takeEarlyAnswer(command, args) ?? bridge.invoke(command, args)) as Promise<T>;
  return {
    real: true,
    appInfo: () => call('app_info'),
    listAccounts: () => call('list_accounts'),
    addAccount: (account) => call('add_account', { account }),
    googleSignIn: (address, displayName) => call('google_sign_in', { address, displayName }),
    removeAccount: (id) => call('remove_account', { id }),
    reorderAccounts: (ids) => call('reorder_accounts', { ids }),
    syncNow: () => call('sync_now'),
    listFolders: () => call('list_folders'),
    setFavorite: (folderId, favorite) => call('set_favorite', { folderId, favorite }),
    markFolderRead: (folderId) => call('mark_folder_read', { folderId }),
    listMessages: (folderId, focused, limit, offset, only) =>
      call('list_messages', { folderId, focused, limit, offset, only }),
    listPinned: (folderId, focused) => call('list_pinned', { folderId, focused }),
    search: (query, filters) => call('search_messages', { query, filters }),
    searchServer: (query, accountId) => call('search_server', { query, accountId }),
    getMessage: (id) => call('get_message', { id }),
    threadMessages: (id) => call('thread_messages', { id }),
    setFlags: (id, patch) => call('set_flags', {
      id,
      unread: patchValue(patch, 'unread'),
      flagged: patchValue(patch, 'flagged'),
      pinned: patchValue(patch, 'pinned'),
    }),
    moveMessages: (ids, destination, viewedFolderId) => call('move_messages', {
      ids,
      folderId: 'folderId' in destination ? (destination.folderId ?? null) : null,
      role: 'role' in destination ? (destination.role ?? null) : null,
      viewedFolderId: viewedFolderId ?? null,
    }),
    deleteMessages: (ids, viewedFolderId) => call('delete_messages', { ids, viewedFolderId: viewedFolderId ?? null }),
    undoMoves: (ops) => call('undo_moves', { ops }),
    sweep: (id, viewedFolderId) => call('sweep', { id, viewedFolderId: viewedFolderId ?? null }),
    setCategories: (id, categories) => call('set_categories', { id, categories }),
    snooze: (id, until) => call('snooze', { id, until }),
    blockSender: (id, wholeDomain) => call('block_sender', { id, wholeDomain }),
    setSenderFocus: (id, focused) => call('set_sender_focus', { id, focused }),
    sendMessage: (draft) => call('send_message', { draft }),
    cancelSend: (id) => call('cancel_send', { id }),
    saveDraft: (id, accountId, content, messageId) => call('save_draft', { id, accountId, content, messageId }),
    unsubscribe: (id) => call('unsubscribe', { id }),
    listDrafts: () => call('list_drafts'),
    deleteDraft: (id) => call('delete_draft', { id }),
    suggestContacts: (typed) => call('suggest_contacts', { typed }),
    pickFiles: () => call('pick_attachments'),
    openPickedFile: (path) => call('open_picked_file', { path }),
    saveAttachment: (id, index, name) => call('save_attachment', { id, index, name }),
    openAttachment: (id, index, name) => call('open_attachment', { id, index, name }),
    saveMessage: (id, name) => call('save_message', { id, name }),
    messageSource: (id) => call('message_source', { id }),
    listSignatures: () => call('list_signatures'),
    saveSignature: (signature) => call('save_signature', { signature }),
    deleteSignature: (id) => call('delete_signature', { id }),
    signatureDefaults: () => call('signature_defaults'),
    setSignatureDefaults: (defaults) => call('set_signature_defaults', { defaults }),
    listRules: () => call('list_rules'),
    saveRule: (rule) => call('save_rule', { rule }),
    deleteRule: (id) => call('delete_rule', { id }),
    updateStatus: () => call('update_status'),
    checkUpdate: () => call('check_update'),
    installUpdate: () => call('install_update'),
    markReady: () => call('mark_ready'),
    getSetting: (key) => call('get_setting', { key }),
    setSetting: (key, value) => call('set_setting', { key, value }),
    openLink: (url) => call('open_link', { url }),
    onChanged: (handler) => onEvent(bridge, 'mail-changed', handler),
    onProgress: (handler) => onEvent(bridge, 'sync-progress', handler),
    onUpdate: (handler) => onEvent(bridge, 'update-available', handler),
    onSendFailed: (handler) => onEvent(bridge, 'send-failed', handler),
    onSentCopyFailed: (handler) => onEvent(bridge, 'sent-copy-failed', handler),
  };
}

/** The text shown to the user for a failed call: the back end's sentence where there is one. */
export function errorText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  return 'Something went wrong.';
}
