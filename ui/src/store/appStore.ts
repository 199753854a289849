import { create } from 'zustand';
import { changelogText, parseChangelog, whatsNewFor } from '../lib/changelog';
import { errorText, type Api, type FlagPatch } from '../lib/commands';
import { countText, setClockMode } from '../lib/format';
import type { MessageSummary, UpdateStatus } from '../lib/types';
import { sampleRelease } from '../lib/sampleMail';
import { emptyDraft, mailActions } from './mailActions';
import {
  currentFolder, defaultFilters, initialState, isSearching, keepIfEqual, keepUnchanged, largestPage, listArguments,
  messageCacheSize, pageSize, prefetchCount, rowKey, sentToastMillis, settingKeys, targetsOf, toastMillis, undoSeconds, visibleList,
  type AppStore, type ComposeDraft, type LoadedMessage,
} from './state';


export interface StoreOptions {
  /** The page address's query: the preview's "whatsnew" switch. */
  query?: string;
  /** Runs a function after the first paint; a hidden window never paints, so it may run at once. */
  afterFirstPaint?: (run: () => void) => void;
  /** Loads what the first screen shows besides the list (the welcome's script, when it is shown). */
  beforeFirstScreen?: (welcome: boolean) => Promise<unknown>;
}

/** A failed request for an extra: logged, and the earlier value is kept. */
function failedExtra(command: string, error: unknown): null {
  console.error(`${command} failed`, error);
  return null;
}

function paintThen(run: () => void) {
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    run();
  };
  requestAnimationFrame(() => requestAnimationFrame(once));
  if (document.visibilityState === 'hidden') once();
}

const quoted = (subject: string) => `"${subject === '' ? '(no subject)' : subject}"`;

/** Appends rows not yet in the list: a page read after new mail arrived may repeat the last rows. */
function appendNew(list: MessageSummary[], more: MessageSummary[]): MessageSummary[] {
  const seen = new Set(list.map(rowKey));
  const fresh = more.filter((message) => {
    const key = rowKey(message);
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
  return fresh.length === 0 ? list : [...list, ...fresh];
}

export function createAppStore(api: Api, options: StoreOptions = {}) {
  const afterFirstPaint = options.afterFirstPaint ?? paintThen;
  let listRequestCounter = 0;
  let pageLoading: { request: number; done: Promise<void> } | null = null;
  let selectionCounter = 0;
  let initStarted = false;
  let refreshTimer: ReturnType<typeof setTimeout> | undefined;
  // When the first change not yet shown came, and whether a reload runs or must run once more.
  let changedSince: number | undefined;
  let reloading = false;
  let reloadAgain = false;
  let searchTimer: ReturnType<typeof setTimeout> | undefined;
  let toastTimer: ReturnType<typeof setTimeout> | undefined;
  let toastId = 0;
  const messageCache = new Map<number, LoadedMessage>();
  const inFlightLoads = new Map<number, Promise<LoadedMessage>>();
  let prefetchChain: Promise<void> = Promise.resolve();
  let prefetchGeneration = 0;
  const ignore = () => undefined;

  return create<AppStore>()((set, get) => ({
    ...initialState(),

    async init() {
      if (initStarted) return;
      initStarted = true;
      // A reload runs 250 ms after the last change of a burst; a sync changes mail many times a
      // second for minutes, so a burst shows what it changed at least every two seconds. A change
      // during a reload asks for one more reload after it, never a second one beside it.
      const reload = () => {
        if (reloading) {
          reloadAgain = true;
          return;
        }
        reloading = true;
        void get().refresh().catch(ignore).finally(() => {
          reloading = false;
          if (!reloadAgain) return;
          reloadAgain = false;
          reload();
        });
      };
      api.onChanged(() => {
        clearTimeout(refreshTimer);
        const now = Date.now();
        changedSince ??= now;
        refreshTimer = setTimeout(() => {
          changedSince = undefined;
          reload();
        }, Math.max(0, Math.min(250, changedSince + 2000 - now)));
      });
      // A failure is told once: an account that keeps failing with the same text shows it in
      // the status line, and only a new text (a dropped change, say) comes up as a toast again.
      const toldErrors = new Map<number, string>();
      api.onProgress((progress) => {
        set((state) => ({ progress: { ...state.progress, [progress.accountId]: progress } }));
        if (progress.phase === 'idle') toldErrors.delete(progress.accountId);
        if (progress.phase !== 'error' || toldErrors.get(progress.accountId) === progress.message) return;
        toldErrors.set(progress.accountId, progress.message);
        get().showToast(progress.message);
      });
      api.onUpdate((update: UpdateStatus | null) => set({ update }));
      api.onSendFailed((failed) =>
        get().showToast(`${quoted(failed.subject)} could not be sent and will be retried. ${failed.error}`));
      api.onSentCopyFailed((failed) =>
        get().showToast(`${quoted(failed.subject)} was sent, but no copy could be saved in Sent. ${failed.error}`));
      // The first list's calls go first: the back end answers calls in the order they come.
      const lists = Promise.all([get().refresh(), get().loadPreferences()]);
      api.updateStatus().then((update) => set({ update }), ignore);
      const info = api.appInfo().then(
        (answer) => {
          if (answer) {
            const { package: kind, updateCheck, usageCount, links } = answer;
            set({
              systemFont: { family: answer.systemFont, light: answer.systemFontLight },
              release: { package: kind, updateCheck, usageCount, links },
            });
          }
          return answer;
        },
        (error: unknown) => {
          console.error('app_info failed', error);
          return null;
        },
      );
      try {
        await lists;
      } catch {
        return;
      }
      const { settings, accounts } = get();
      const welcome = accounts.length === 0 && settings.onboarded !== 'yes';
      // The first screen is drawn whole, in one frame: a welcome that comes a frame after the
      // window behind it only makes the screen settle later.
      await options.beforeFirstScreen?.(welcome).catch(ignore);
      set({ ready: true, welcome });
      if (!welcome && settings.onboarded !== 'yes') void get().setSetting('onboarded', 'yes').catch(ignore);

      const answer = await info;
      if (!api.real && new URLSearchParams(options.query ?? '').has('release')) set({ release: sampleRelease });
      let version = answer?.version ?? null;
      let seen = settings.seen_version ?? null;
      if (version === null && !api.real && new URLSearchParams(options.query ?? '').has('whatsnew')) {
        version = '0.1.4';
        seen = '0.1.3';
      }
      if (version !== null) {
        const whatsNew = whatsNewFor(version, seen, welcome, parseChangelog(changelogText));
        set({ whatsNew });
        if (whatsNew === null && seen !== version) void get().setSetting('seen_version', version).catch(ignore);
      }
      afterFirstPaint(() => void api.markReady().catch(ignore));
    },

    async refresh() {
      // Stored drafts and signatures are extras of the window: without them the mail still shows.
      const [accounts, folders, stored] = await Promise.all([
        api.listAccounts(),
        api.listFolders(),
        api.listDrafts().catch((error: unknown) => failedExtra('list_drafts', error)),
      ]);
      const { folderId } = get();
      const keep = (folderId === -1 && accounts.length > 0)
        || (folderId !== null && folderId !== -1 && folders.some((folder) => folder.id === folderId));
      const drafts: ComposeDraft[] = stored === null ? get().drafts : [];
      for (const row of stored ?? []) {
        try {
          const content: unknown = JSON.parse(row.content);
          if (typeof content !== 'object' || content === null || Array.isArray(content)) continue;
          // A draft stored with fewer fields (an older version, another writer) still opens and lists.
          drafts.push({ ...emptyDraft(row.accountId), ...content, id: row.id, accountId: row.accountId, updatedAt: row.updatedAt });
        } catch {
          // A draft that cannot be read is left out; the others still show.
        }
      }
      set((state) => ({
        accounts: keepIfEqual(state.accounts, accounts),
        folders: keepIfEqual(state.folders, folders),
        drafts: keepIfEqual(state.drafts, drafts),
        folderId: keep ? folderId : (folders.find((folder) => folder.role === 'inbox')?.id ?? null),
      }));
      await get().loadList(true);
    },

    async loadPreferences() {
      const [signatures, signatureDefaults, values] = await Promise.all([
        api.listSignatures().catch((error: unknown) => failedExtra('list_signatures', error)),
        api.signatureDefaults().catch((error: unknown) => failedExtra('signature_defaults', error)),
        Promise.all(settingKeys.map((key) => api.getSetting(key))),
      ]);
      const settings: Record<string, string> = {};
      settingKeys.forEach((key, at) => {
        if (typeof values[at] === 'string') settings[key] = values[at];
      });
      const focusChanged = get().settings.focused_inbox !== settings.focused_inbox;
      setClockMode(settings.time_format ?? null);
      set((state) => ({
        settings,
        signatures: signatures ?? state.signatures,
        signatureDefaults: signatureDefaults ?? state.signatureDefaults,
      }));
      if (focusChanged) await get().loadList(false);
    },

    async setSetting(key, value) {
      set((state) => ({ settings: { ...state.settings, [key]: value } }));
      await api.setSetting(key, value);
      if (key === 'time_format') setClockMode(value);
      if (key === 'focused_inbox' || key === 'time_format') await get().loadList(true);
    },

    async loadList(keepLength) {
      const request = ++listRequestCounter;
      const state = get();
      if (isSearching(state)) {
        const found = await api.search(state.query, state.filters);
        if (request === listRequestCounter) {
          set((now) => ({ items: keepUnchanged(now.items, found), pinned: [], hasMore: false, listLoaded: true }));
        }
        return;
      }
      const folder = currentFolder(state);
      if (!folder) {
        set({ items: [], pinned: [], hasMore: false, listLoaded: true });
        return;
      }
      const { focused, only } = listArguments(state.only);
      // A reload keeps every page the user had loaded. The back end answers at most `largestPage`
      // rows at a time, so a long list comes back in several pages under this one request.
      const wanted = keepLength ? Math.max(pageSize, state.items.length) : pageSize;
      const sizes: number[] = [];
      for (let offset = 0; offset < wanted; offset += largestPage) sizes.push(Math.min(largestPage, wanted - offset));
      const [pinned, ...pages] = await Promise.all([
        api.listPinned(folder.id, focused),
        ...sizes.map((size, at) => api.listMessages(folder.id, focused, size, at * largestPage, only)),
      ]);
      if (request !== listRequestCounter) return;
      // The pages up to the first short one, which is the end of the folder.
      const short = pages.findIndex((page, at) => page.length < sizes[at]);
      const hasMore = short < 0;
      const items = appendNew([], (hasMore ? pages : pages.slice(0, short + 1)).flat());
      set((now) => ({
        items: keepUnchanged(now.items, items),
        pinned: keepUnchanged(now.pinned, pinned),
        hasMore,
        listLoaded: true,
      }));
      get().queuePrefetch([...pinned, ...items].slice(0, prefetchCount).map((message) => message.id));
    },

    loadMore() {
      // Scrolling near the end asks again and again: while the page asked for is still the newest
      // list request, the askers wait for it, or a slow answer would be overtaken every time.
      if (pageLoading?.request === listRequestCounter) return pageLoading.done;
      const state = get();
      const folder = currentFolder(state);
      if (!folder || !state.hasMore || isSearching(state)) return Promise.resolve();
      const request = ++listRequestCounter;
      const { focused, only } = listArguments(state.only);
      const done = api.listMessages(folder.id, focused, pageSize, state.items.length, only).then((page) => {
        if (request !== listRequestCounter) return;
        set((now) => ({ items: appendNew(now.items, page), hasMore: page.length === pageSize }));
      }).finally(() => {
        if (pageLoading?.request === request) pageLoading = null;
      });
      pageLoading = { request, done };
      return done;
    },

    selectFolder(folderId) {
      set({
        folderId,
        only: 'all',
        messageId: null,
        selected: [],
        detail: null,
        detailError: null,
        thread: [],
        query: '',
        draft: null,
        items: [],
        pinned: [],
        filters: defaultFilters,
        listLoaded: false,
      });
      clearTimeout(searchTimer);
      void get().loadList(false).catch(ignore);
    },

    setOnly(only) {
      set({ only, items: [], selected: [], listLoaded: false });
      void get().loadList(false).catch(ignore);
    },

    setQuery(text) {
      const before = get().query;
      clearTimeout(searchTimer);
      set({ query: text });
      if (text.trim() !== '') {
        searchTimer = setTimeout(() => void get().loadList(false).catch(ignore), 150);
      } else if (before.trim() !== '') {
        set({
          filters: defaultFilters, messageId: null, selected: [], detail: null, thread: [], items: [], pinned: [],
          listLoaded: false,
        });
        void get().loadList(false).catch(ignore);
      }
    },

    setFilters(fields) {
      set((state) => ({ filters: { ...state.filters, ...fields } }));
      void get().loadList(false).catch(ignore);
    },

    async searchServer() {
      const { query, filters, showToast } = get();
      showToast('Searching the mail server…');
      try {
        const found = await api.searchServer(query, filters.accountId);
        if (found === 0) {
          get().showToast('The server found nothing more.');
          return;
        }
        get().showToast(`${countText(found, 'more message')} downloaded from the server.`);
        await get().loadList(false);
      } catch (error) {
        get().showToast(errorText(error));
      }
    },

    async selectMessage(id, mode = 'single') {
      const state = get();
      if (mode === 'toggle') {
        set({ selected: state.selected.includes(id) ? state.selected.filter((x) => x !== id) : [...state.selected, id] });
        return;
      }
      const list = visibleList(state);
      if (mode === 'range') {
        const anchor = state.messageId ?? id;
        const from = list.findIndex((message) => message.id === anchor);
        const to = list.findIndex((message) => message.id === id);
        if (from < 0 || to < 0) return;
        const range = list.slice(Math.min(from, to), Math.max(from, to) + 1).map((message) => message.id);
        set({ selected: [...new Set(range)] });
        return;
      }
      const opening = ++selectionCounter;
      const cached = messageCache.get(id);
      const summary = list.find((message) => message.id === id);
      set({
        messageId: id,
        selected: [id],
        detailError: null,
        draft: null,
        detail: cached ? { ...cached.detail, ...summary } : null,
        thread: cached ? cached.thread : state.thread.some((message) => message.id === id) ? state.thread : [],
      });
      // A later opening, or the message leaving the pane meanwhile (archived, deleted), wins.
      const stillOpen = () => opening === selectionCounter && get().messageId === id;
      let loaded: LoadedMessage;
      try {
        loaded = await get().loadMessage(id);
      } catch (error) {
        if (stillOpen()) set({ detailError: errorText(error) });
        return;
      }
      if (!stillOpen()) return;
      set({ detail: loaded.detail, thread: loaded.thread });
      const at = list.findIndex((message) => message.id === id);
      const neighbours = at >= 0 ? [list[at + 1], list[at + 2], list[at - 1]] : [list[0], list[1]];
      get().queuePrefetch([
        ...loaded.thread.filter((message) => message.id !== id).map((message) => message.id),
        ...neighbours.filter((message) => message !== undefined).map((message) => message.id),
      ]);
      if (loaded.detail.unread) void get().setFlags(id, { unread: false });
    },

    step(delta) {
      const state = get();
      const list = visibleList(state);
      const at = list.findIndex((message) => message.id === state.messageId);
      const next = at < 0 ? list[0] : list[at + delta];
      if (next) void get().selectMessage(next.id);
    },

    loadMessage(id) {
      const running = inFlightLoads.get(id);
      if (running) return running;
      const load = Promise.all([api.getMessage(id), api.threadMessages(id)])
        .then(([detail, thread]) => {
          const entry = { detail, thread };
          messageCache.delete(id);
          messageCache.set(id, entry);
          if (messageCache.size > messageCacheSize) messageCache.delete(messageCache.keys().next().value!);
          return entry;
        })
        .finally(() => inFlightLoads.delete(id));
      inFlightLoads.set(id, load);
      return load;
    },

    queuePrefetch(ids) {
      const generation = ++prefetchGeneration;
      for (const id of ids) {
        if (messageCache.has(id)) continue;
        prefetchChain = prefetchChain.then(async () => {
          if (generation !== prefetchGeneration || messageCache.has(id)) return;
          await get().loadMessage(id).catch(ignore);
        });
      }
    },

    prefetch(id) {
      get().queuePrefetch([id]);
    },

    patchMessage(id, changes) {
      const patch = (list: MessageSummary[]) =>
        list.some((message) => message.id === id)
          ? list.map((message) => (message.id === id ? { ...message, ...changes } : message))
          : list;
      set((state) => ({
        items: patch(state.items),
        pinned: patch(state.pinned),
        detail: state.detail?.id === id ? { ...state.detail, ...changes } : state.detail,
      }));
    },

    removeFromList(ids) {
      const state = get();
      const gone = new Set(ids);
      const list = visibleList(state);
      set({
        selected: state.selected.filter((id) => !gone.has(id)),
        items: state.items.filter((message) => !gone.has(message.id)),
        pinned: state.pinned.filter((message) => !gone.has(message.id)),
      });
      if (state.messageId === null || !gone.has(state.messageId)) return;
      const at = list.findIndex((message) => message.id === state.messageId);
      const remains = (message: MessageSummary) => !gone.has(message.id);
      const next = at < 0
        ? list.find(remains)
        : (list.slice(at + 1).find(remains) ?? list.slice(0, at).reverse().find(remains));
      if (next) void get().selectMessage(next.id);
      else set({ messageId: null, detail: null, thread: [] });
    },

    targets() {
      return targetsOf(get());
    },

    showSource(id) {
      set({ sourceOf: id });
    },

    setWelcome(shown) {
      set({ welcome: shown, dialog: null });
    },

    setDialog(dialog, page) {
      set((state) => ({ dialog, settingsPage: page ?? state.settingsPage }));
    },

    showToast(text, action = null, sendsAt = null) {
      clearTimeout(toastTimer);
      toastId += 1;
      set({ toast: { id: toastId, text, action, sendsAt } });
      // A send countdown stays until the message has gone and "Sending…" has been seen; a timer
      // counted from the undo setting alone could end it a moment before the countdown does.
      const stay = sendsAt !== null
        ? Math.max(0, sendsAt - Date.now()) + sentToastMillis
        : action ? Math.max(toastMillis, undoSeconds(get().settings) * 1000) : toastMillis;
      toastTimer = setTimeout(() => set({ toast: null }), stay);
    },

    dismissToast() {
      clearTimeout(toastTimer);
      set({ toast: null });
    },

    dismissWhatsNew() {
      const { whatsNew } = get();
      set({ whatsNew: null });
      if (whatsNew) void get().setSetting('seen_version', whatsNew.version).catch(ignore);
    },

    ...mailActions(api, set, get),
  }));
}

export type AppStoreHook = ReturnType<typeof createAppStore>;
export type { FlagPatch };
