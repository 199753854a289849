import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Api } from '../lib/commands';
import type { AccountInfo, FolderInfo, MessageDetail, MessageSummary, StoredDraft, SyncProgress } from '../lib/types';
import { createAppStore } from './appStore';

const account: AccountInfo = { id: 1, address: 'me@example.org', displayName: 'Me', kind: 'imap', authServer: null };
const inbox: FolderInfo = { id: 10, accountId: 1, name: 'Inbox', role: 'inbox', favorite: false, unread: 0 };
const archive: FolderInfo = { id: 15, accountId: 1, name: 'Archive', role: 'archive', favorite: false, unread: 0 };

function message(id: number, fields: Partial<MessageSummary> = {}): MessageSummary {
  return {
    id, accountId: 1, folderId: 10, folderName: 'Inbox', accountAddress: 'me@example.org', fromName: `Sender ${id}`,
    fromAddress: `s${id}@example.com`, to: 'Me', subject: `Subject ${id}`, preview: '', date: 1_700_000_000 - id,
    unread: false, flagged: false, pinned: false, focused: true, hasAttachment: false, categories: [],
    snoozedUntil: null, auth: null, ...fields,
  };
}

const detailOf = (summary: MessageSummary): MessageDetail => ({
  ...summary, cc: '', html: null, plain: '', attachments: [], messageIdHeader: `<${summary.id}@x>`, references: null,
  toAddresses: 'me@example.org', ccAddresses: '', unsubscribe: null, unsubscribeTo: null,
});

/** A promise whose answer the test gives when it wants. */
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

/** An api that answers from a small mailbox; tests replace single methods. */
function fakeApi(messages: MessageSummary[] = [1, 2, 3].map((id) => message(id))) {
  const changed: Array<(account: number) => void> = [];
  const api = {
    real: true,
    changed,
    appInfo: vi.fn(async () => null),
    updateStatus: vi.fn(async () => null),
    markReady: vi.fn(async () => undefined),
    listAccounts: vi.fn(async () => [account]),
    listFolders: vi.fn(async () => [inbox, archive]),
    listDrafts: vi.fn(async () => []),
    listSignatures: vi.fn(async () => []),
    signatureDefaults: vi.fn(async () => []),
    getSetting: vi.fn(async (): Promise<string | null> => null),
    setSetting: vi.fn(async () => undefined),
    listMessages: vi.fn(async (_folder: number, _focused: boolean | null, limit: number, offset: number) =>
      messages.slice(offset, offset + limit)),
    listPinned: vi.fn(async () => [] as MessageSummary[]),
    search: vi.fn(async () => [] as MessageSummary[]),
    getMessage: vi.fn(async (id: number) => detailOf(messages.find((m) => m.id === id) ?? message(id))),
    threadMessages: vi.fn(async () => [] as MessageSummary[]),
    setFlags: vi.fn(async () => undefined),
    moveMessages: vi.fn(async (): Promise<number[]> => [7]),
    deleteMessages: vi.fn(async (): Promise<number[]> => [8]),
    undoMoves: vi.fn(async () => 1),
    sweep: vi.fn(async (): Promise<number[]> => []),
    blockSender: vi.fn(async (): Promise<number[]> => []),
    onChanged: vi.fn((handler: (account: number) => void) => {
      changed.push(handler);
      return () => undefined;
    }),
    onProgress: vi.fn(() => () => undefined),
    onUpdate: vi.fn(() => () => undefined),
    onSendFailed: vi.fn(() => () => undefined),
    onSentCopyFailed: vi.fn(() => () => undefined),
  };
  return api;
}

function storeWith(api: ReturnType<typeof fakeApi>) {
  return createAppStore(api as unknown as Api, { afterFirstPaint: (run) => run() });
}

/** Lets every settled promise run its handlers. */
const settle = async () => {
  for (let i = 0; i < 3; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

async function started(api = fakeApi()) {
  const store = storeWith(api);
  await store.getState().init();
  return store;
}

afterEach(() => {
  vi.useRealTimers();
});

describe('start-up and reloads', () => {
  it('subscribes once, opens the first inbox and reports ready', async () => {
    const api = fakeApi();
    const store = storeWith(api);
    await Promise.all([store.getState().init(), store.getState().init()]);
    expect(api.onChanged).toHaveBeenCalledTimes(1);
    expect(store.getState()).toMatchObject({ ready: true, folderId: 10, welcome: false, listLoaded: true });
    expect(store.getState().items.map((m) => m.id)).toEqual([1, 2, 3]);
    expect(api.setSetting).toHaveBeenCalledWith('onboarded', 'yes');
    expect(api.markReady).toHaveBeenCalledTimes(1);
  });

  it('shows the first screen only once what it draws besides the list has loaded', async () => {
    for (const [accounts, welcome] of [[[], true], [undefined, false]] as const) {
      const api = fakeApi();
      if (accounts) api.listAccounts.mockResolvedValue([...accounts]);
      let loaded: () => void = () => undefined;
      const beforeFirstScreen = vi.fn(() => new Promise<void>((resolve) => (loaded = resolve)));
      const store = createAppStore(api as unknown as Api, { afterFirstPaint: (run) => run(), beforeFirstScreen });
      const starting = store.getState().init();
      await settle();
      expect(beforeFirstScreen).toHaveBeenCalledWith(welcome);
      expect(store.getState().ready).toBe(false);
      loaded();
      await starting;
      expect(store.getState()).toMatchObject({ ready: true, welcome });
    }
  });

  it('tells each new sync failure of an account once, again only after the account was up to date', async () => {
    const api = fakeApi();
    let emit: (progress: SyncProgress) => void = () => undefined;
    api.onProgress.mockImplementation(((handler: (progress: SyncProgress) => void) => {
      emit = handler;
      return () => undefined;
    }) as never);
    const store = await started(api);
    const error = (message: string): SyncProgress => ({ accountId: 1, phase: 'error', done: 0, total: 0, message });
    const dropped = 'A message of a@example.com could not be moved to Archive on the server, so it is back in Inbox.';
    emit(error(dropped));
    expect(store.getState().toast?.text).toBe(dropped);
    store.getState().dismissToast();
    emit({ accountId: 1, phase: 'folders', done: 0, total: 0, message: '' });
    emit(error(dropped));
    expect(store.getState().toast).toBeNull();
    emit({ accountId: 1, phase: 'idle', done: 0, total: 0, message: '' });
    emit(error(dropped));
    expect(store.getState().toast?.text).toBe(dropped);
  });

  it('shows the welcome screens on a first start without accounts and never lists an unknown account', async () => {
    const api = fakeApi();
    api.listAccounts.mockResolvedValue([]);
    api.listFolders.mockResolvedValue([]);
    const store = storeWith(api);
    // Until the accounts are known the list does not count as loaded, so no "add an account" text shows.
    expect(store.getState().listLoaded).toBe(false);
    await store.getState().init();
    expect(store.getState()).toMatchObject({ welcome: true, folderId: null, listLoaded: true });
    expect(api.setSetting).not.toHaveBeenCalledWith('onboarded', 'yes');
  });

  it('starts without stored drafts and signatures when the back end cannot list them', async () => {
    const api = fakeApi();
    const missing = (name: string) => vi.fn(async () => Promise.reject(`Command ${name} not found`));
    Object.assign(api, { listDrafts: missing('list_drafts'), listSignatures: missing('list_signatures') });
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const store = await started(api);
    expect(store.getState()).toMatchObject({ ready: true, folderId: 10, drafts: [], signatures: [] });
    expect(store.getState().items).toHaveLength(3);
    expect(logged).toHaveBeenCalledWith('list_drafts failed', 'Command list_drafts not found');
    logged.mockRestore();
  });

  it('lists stored drafts with the fields they lack filled in, and leaves out unreadable ones', async () => {
    const api = fakeApi();
    const row = (id: number, content: string): StoredDraft => ({ id, accountId: 1, content, updatedAt: 5 });
    Object.assign(api, { listDrafts: vi.fn(async () => [row(1, '{"subject":"Plan"}'), row(2, '[1]'), row(3, '{bad'), row(4, 'null')]) });
    const store = await started(api);
    expect(store.getState().drafts).toEqual([{
      accountId: 1, to: '', cc: '', bcc: '', subject: 'Plan', html: '', quote: '', inReplyTo: null, references: null,
      attachments: [], isReply: false, id: 1, updatedAt: 5,
    }]);
  });

  it('reloads once, 250 ms after the last of a burst of mail-changed events', async () => {
    const api = fakeApi();
    const store = await started(api);
    vi.useFakeTimers();
    api.listAccounts.mockClear();
    for (let i = 0; i < 10; i++) {
      api.changed[0](1);
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(api.listAccounts).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(150);
    expect(api.listAccounts).toHaveBeenCalledTimes(1);
    expect(store.getState().ready).toBe(true);
  });

  it('shows a long burst of mail-changed every two seconds, one reload at a time', async () => {
    const api = fakeApi();
    const store = await started(api);
    vi.useFakeTimers();
    api.listAccounts.mockClear();
    let finish: (() => void) | undefined;
    api.listAccounts.mockImplementation(() => new Promise((resolve) => {
      finish = () => resolve([]);
    }));
    for (let i = 0; i < 30; i++) {
      api.changed[0](1);
      await vi.advanceTimersByTimeAsync(100);
    }
    // Two seconds in, the first reload started; it is still running when the rest of the burst
    // wants its reload, which follows it.
    expect(api.listAccounts).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(200);
    expect(api.listAccounts).toHaveBeenCalledTimes(1);
    finish?.();
    await vi.advanceTimersByTimeAsync(10);
    expect(api.listAccounts).toHaveBeenCalledTimes(2);
    api.listAccounts.mockResolvedValue([]);
    finish?.();
    await vi.advanceTimersByTimeAsync(300);
    expect(api.listAccounts).toHaveBeenCalledTimes(2);
    expect(store.getState().ready).toBe(true);
  });

  it('keeps a long list at its length on reload, in pages the back end answers in full', async () => {
    const many = Array.from({ length: 1300 }, (_, at) => message(at + 1));
    const api = fakeApi(many);
    const store = await started(api);
    store.setState({ items: many.slice(0, 1200), hasMore: true });
    api.listMessages.mockClear();
    await store.getState().loadList(true);
    expect(api.listMessages.mock.calls.map((call) => [call[2], call[3]])).toEqual([[500, 0], [500, 500], [200, 1000]]);
    expect(store.getState().items).toHaveLength(1200);
    expect(store.getState().hasMore).toBe(true);
    // A short answer means the end: exactly as many as asked keeps paging on.
    api.listMessages.mockImplementation(async (_f, _x, limit, offset) => many.slice(0, 250).slice(offset, offset + limit));
    store.setState({ items: many.slice(0, 250) });
    await store.getState().loadList(true);
    expect(api.listMessages).toHaveBeenLastCalledWith(10, null, 250, 0, null);
    expect(store.getState()).toMatchObject({ hasMore: true });
    await store.getState().loadMore();
    expect(store.getState()).toMatchObject({ hasMore: false });
    expect(store.getState().items).toHaveLength(250);
  });

  it('keeps the list as it was when a reload brings the same rows, and only changed rows anew', async () => {
    const api = fakeApi();
    const store = await started(api);
    const before = store.getState().items;
    await store.getState().refresh();
    expect(store.getState().items).toBe(before);
    api.listMessages.mockResolvedValueOnce([message(1), message(2, { unread: true }), message(3)]);
    await store.getState().loadList(true);
    const after = store.getState().items;
    expect(after).not.toBe(before);
    expect(after[0]).toBe(before[0]);
    expect(after[1]).toMatchObject({ id: 2, unread: true });
    // New mail on top moves every row down one place: each keeps its object all the same.
    api.listMessages.mockResolvedValueOnce([message(4), message(1), message(2, { unread: true }), message(3)]);
    await store.getState().loadList(true);
    expect(store.getState().items.slice(1)).toEqual(after);
    store.getState().items.slice(1).forEach((entry, at) => expect(entry).toBe(after[at]));
  });

  it('drops list answers that a newer list request overtook', async () => {
    const api = fakeApi();
    const store = await started(api);
    const old = deferred<MessageSummary[]>();
    api.listMessages.mockReturnValueOnce(old.promise);
    const first = store.getState().loadList(false);
    store.getState().selectFolder(15);
    await settle();
    old.resolve([message(99)]);
    await first;
    expect(store.getState().items.map((m) => m.id)).not.toContain(99);

    // A page of loadMore that a reload overtook is dropped too.
    store.setState({ hasMore: true, folderId: 10 });
    const page = deferred<MessageSummary[]>();
    api.listMessages.mockReturnValueOnce(page.promise);
    const more = store.getState().loadMore();
    await store.getState().loadList(true);
    page.resolve([message(98)]);
    await more;
    expect(store.getState().items.map((m) => m.id)).toEqual([1, 2, 3]);
  });

  it('asks for the next page once however often the end is reached while it comes', async () => {
    const api = fakeApi(Array.from({ length: 250 }, (_, at) => message(at + 1)));
    const store = await started(api);
    const page = deferred<MessageSummary[]>();
    api.listMessages.mockReturnValueOnce(page.promise);
    const asks = [store.getState().loadMore(), store.getState().loadMore(), store.getState().loadMore()];
    expect(api.listMessages).toHaveBeenCalledTimes(2);
    page.resolve(Array.from({ length: 100 }, (_, at) => message(101 + at)));
    await Promise.all(asks);
    expect(store.getState().items).toHaveLength(200);
    await store.getState().loadMore();
    expect(api.listMessages).toHaveBeenLastCalledWith(10, null, 100, 200, null);
    expect(store.getState().items).toHaveLength(250);
    expect(store.getState().hasMore).toBe(false);
  });

  it('sends no search for text cleared within 150 ms and restores the folder with default filters', async () => {
    const api = fakeApi();
    const store = await started(api);
    vi.useFakeTimers();
    store.getState().setFilters({ hasAttachment: true });
    store.getState().setQuery('ann');
    await vi.advanceTimersByTimeAsync(100);
    store.getState().setQuery('');
    await vi.advanceTimersByTimeAsync(500);
    expect(api.search).not.toHaveBeenCalled();
    expect(store.getState().filters.hasAttachment).toBe(false);
    expect(store.getState().items.map((m) => m.id)).toEqual([1, 2, 3]);
  });

  it('sends the Other chip as not focused and the others with no focus', async () => {
    const api = fakeApi();
    const store = await started(api);
    for (const [chip, focused, only] of [['other', false, null], ['unread', null, 'unread'], ['all', null, null]] as const) {
      store.getState().setOnly(chip);
      await settle();
      expect(api.listMessages).toHaveBeenLastCalledWith(10, focused, 100, 0, only);
    }
  });
});

describe('opening messages and loading ahead', () => {
  it('shows the latest opening only, and no error from an overtaken one', async () => {
    const api = fakeApi();
    const store = await started(api);
    const first = deferred<MessageDetail>();
    api.getMessage.mockReturnValueOnce(first.promise);
    const openA = store.getState().selectMessage(1);
    const openB = store.getState().selectMessage(2);
    first.reject('This message no longer exists.');
    await Promise.all([openA, openB]);
    expect(store.getState()).toMatchObject({ messageId: 2, detailError: null });
    expect(store.getState().detail?.id).toBe(2);
  });

  it('keeps a message closed that was archived while it still loaded', async () => {
    const api = fakeApi([message(1)]);
    const store = await started(api);
    await store.getState().loadMessage(1);
    const late = deferred<MessageDetail>();
    api.getMessage.mockReturnValueOnce(late.promise);
    const opening = store.getState().selectMessage(1);
    await store.getState().moveMessages([1], { role: 'archive' });
    late.resolve(detailOf(message(1)));
    await opening;
    expect(store.getState()).toMatchObject({ messageId: null, detail: null, thread: [] });
  });

  it('shows a cached message at once with the list row flags laid over it', async () => {
    const api = fakeApi();
    const store = await started(api);
    await store.getState().loadMessage(3);
    store.getState().patchMessage(3, { flagged: true });
    api.getMessage.mockReturnValueOnce(new Promise(() => undefined));
    void store.getState().selectMessage(3);
    expect(store.getState().detail).toMatchObject({ id: 3, flagged: true });
  });

  it('marks an unread message read when it opens', async () => {
    const api = fakeApi([message(1, { unread: true })]);
    const store = await started(api);
    await store.getState().selectMessage(1);
    expect(api.setFlags).toHaveBeenCalledWith(1, { unread: false });
    expect(store.getState().items[0].unread).toBe(false);
  });

  it('loads ahead one at a time, and a newer call cancels the steps not yet started', async () => {
    const api = fakeApi();
    const store = await started(api);
    await settle();
    api.getMessage.mockClear();
    const gate = deferred<MessageDetail>();
    api.getMessage.mockReturnValueOnce(gate.promise);
    store.getState().queuePrefetch([11, 12, 13]);
    await settle();
    store.getState().queuePrefetch([14]);
    gate.resolve(detailOf(message(11)));
    await settle();
    expect(api.getMessage.mock.calls.map((call) => call[0])).toEqual([11, 14]);
  });

  it('keeps at most 300 messages, dropping the one cached first', async () => {
    const api = fakeApi();
    const store = await started(api);
    await settle();
    for (let id = 1001; id <= 1301; id++) await store.getState().loadMessage(id);
    api.getMessage.mockClear();
    store.getState().queuePrefetch([1001, 1002]);
    await settle();
    expect(api.getMessage.mock.calls.map((call) => call[0])).toEqual([1001]);
  });

  it('selects a range from the open message, and nothing when the anchor is not listed', async () => {
    const store = await started();
    await store.getState().selectMessage(1);
    await store.getState().selectMessage(3, 'range');
    expect(store.getState().selected).toEqual([1, 2, 3]);
    store.setState({ messageId: 42, selected: [] });
    await store.getState().selectMessage(2, 'range');
    expect(store.getState().selected).toEqual([]);
  });
});

describe('toasts', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });

  it.each([
    ['30', true, 30_000],
    ['30', false, 7_000],
    ['0', true, 7_000],
    [undefined, true, 10_000],
  ])('with undo_seconds %s and an action %s stays %i ms', (seconds, withAction, millis) => {
    const store = storeWith(fakeApi());
    store.setState({ settings: seconds === undefined ? {} : { undo_seconds: seconds } });
    store.getState().showToast('Done', withAction ? { label: 'Undo', run: () => undefined } : null);
    vi.advanceTimersByTime(millis - 1);
    expect(store.getState().toast?.text).toBe('Done');
    vi.advanceTimersByTime(1);
    expect(store.getState().toast).toBeNull();
  });

  it('keeps a send countdown until 1.5 s after the message has gone, whatever the undo setting', () => {
    const store = storeWith(fakeApi());
    store.setState({ settings: { undo_seconds: '5' } });
    store.getState().showToast('Sending in 5 seconds', { label: 'Undo', run: () => undefined }, Date.now() + 5_200);
    vi.advanceTimersByTime(5_200 + 1_499);
    expect(store.getState().toast?.text).toBe('Sending in 5 seconds');
    vi.advanceTimersByTime(1);
    expect(store.getState().toast).toBeNull();
  });

  it('replaces the toast on screen and keeps the new one its full time', () => {
    const store = storeWith(fakeApi());
    store.getState().showToast('First');
    vi.advanceTimersByTime(5_000);
    store.getState().showToast('Second');
    vi.advanceTimersByTime(5_000);
    expect(store.getState().toast).toMatchObject({ text: 'Second', id: 2 });
  });
});

describe('message actions', () => {
  it('archives at once, offers Undo, and tells whether the undo came in time', async () => {
    const api = fakeApi();
    const store = await started(api);
    store.setState({ selected: [1, 2, 3] });
    await store.getState().moveMessages(store.getState().targets(), { role: 'archive' });
    expect(store.getState().items).toEqual([]);
    expect(api.moveMessages).toHaveBeenCalledWith([1, 2, 3], { role: 'archive' }, 10);
    const toast = store.getState().toast!;
    expect(toast.text).toBe('3 messages archived');
    toast.action!.run();
    await settle();
    expect(store.getState().toast?.text).toBe('Undone');
    api.undoMoves.mockResolvedValueOnce(0);
    toast.action!.run();
    await settle();
    expect(store.getState().toast?.text).toBe('Too late to undo: the change has already reached the mail server.');
  });

  it('brings messages back and shows the back end text when a move fails', async () => {
    const api = fakeApi();
    const store = await started(api);
    api.moveMessages.mockRejectedValueOnce('Messages can only be moved within their own account.');
    await store.getState().moveMessages([2], { folderId: 25 });
    expect(store.getState().toast?.text).toBe('Messages can only be moved within their own account.');
    expect(store.getState().items.map((m) => m.id)).toEqual([1, 2, 3]);
  });

  it('opens the next message when the open one is deleted, without Undo for a deletion from Trash', async () => {
    const api = fakeApi();
    const store = await started(api);
    await store.getState().selectMessage(2);
    api.deleteMessages.mockResolvedValueOnce([]);
    await store.getState().deleteMessages([2]);
    expect(store.getState().messageId).toBe(3);
    expect(store.getState().toast).toMatchObject({ text: '1 message deleted', action: null });
  });

  it('sends no viewed folder when the rows of the targets stand in several folders', async () => {
    const api = fakeApi();
    const store = await started(api);
    store.setState({ query: 'x', items: [message(5, { folderId: 10 }), message(5, { folderId: 16 })] });
    await store.getState().deleteMessages([5]);
    expect(api.deleteMessages).toHaveBeenCalledWith([5], null);
  });

  it('brings an undone send back as a stored draft, and into the composer even when storing it fails', async () => {
    const api = Object.assign(fakeApi(), {
      sendMessage: vi.fn(async () => 40),
      cancelSend: vi.fn(async () => true),
      saveDraft: vi.fn(async (): Promise<number> => 12),
      deleteDraft: vi.fn(async () => undefined),
    });
    const store = await started(api);
    store.getState().compose({ to: 'sam@x.net', subject: 'Plans', html: '<p>Hi</p>' });
    const written = { ...store.getState().draft!, id: 3 };
    await store.getState().send(written);
    expect(store.getState().draft).toBeNull();
    expect(api.deleteDraft).toHaveBeenCalledWith(3);
    expect(store.getState().toast?.text).toBe('Sending in 10 seconds');
    store.getState().toast!.action!.run();
    await settle();
    expect(api.cancelSend).toHaveBeenCalledWith(40);
    expect(store.getState().draft).toMatchObject({ id: 12, subject: 'Plans', html: '<p>Hi</p>' });

    await store.getState().send(store.getState().draft!);
    api.saveDraft.mockRejectedValueOnce('The disk is full.');
    store.getState().toast!.action!.run();
    await settle();
    expect(store.getState().draft).toMatchObject({ subject: 'Plans', html: '<p>Hi</p>' });
    expect(store.getState().draft!.id).toBeUndefined();
    expect(store.getState().toast?.text).toBe('The disk is full.');
  });

  it('blocks a whole domain, removing its subdomains from the inbox at once', async () => {
    const api = fakeApi([
      message(1, { fromAddress: 'news@shop.example' }),
      message(2, { fromAddress: 'deals@mail.shop.example' }),
      message(3, { fromAddress: 'friend@othershop.example' }),
    ]);
    const store = await started(api);
    const pending = store.getState().blockSender(1, true);
    expect(store.getState().items.map((m) => m.id)).toEqual([3]);
    await pending;
    expect(store.getState().toast?.text)
      .toBe('Blocked everyone at shop.example. Their mail now goes to Junk. Unblock in Settings, Privacy.');
  });
});
