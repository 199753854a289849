import type { Api, Destination, Handler } from './commands';
import { domainOf } from './brandLogos';
import { localSearch } from './localSearch';
import {
  roleFolderId, sampleAccounts, sampleFolders, sampleMessages, sampleRules, sampleSignatureDefaults, sampleSignatures,
} from './sampleMail';
import type { FolderRole, MessageDetail, MessageSummary, StoredDraft, SyncProgress, UpdateStatus } from './types';

// The browser preview: the same calls as the desktop program's command client,
// answered from sample mail kept in page memory. Nothing survives a reload.

const desktopOnly = (feature: string) =>
  Promise.reject(`${feature} works in the desktop app. This browser preview uses sample mail.`);

function summaryOf(message: MessageDetail): MessageSummary {
  const {
    cc: _cc, html: _html, plain: _plain, attachments: _attachments, messageIdHeader: _messageId, references: _references,
    toAddresses: _toAddresses, ccAddresses: _ccAddresses, unsubscribe: _unsubscribe, unsubscribeTo: _unsubscribeTo,
    ...summary
  } = message;
  return summary;
}

const newestFirst = (a: MessageSummary, b: MessageSummary) => b.date - a.date;

/** The text of sent HTML: line breaks for `br` and paragraph ends, tags removed. */
function htmlText(html: string): string {
  const lines = html.replace(/<br\s*\/?>/gi, '\n').replace(/<\/p>/gi, '\n');
  return (new DOMParser().parseFromString(lines, 'text/html').body.textContent ?? '').trim();
}

/** A thread is keyed by the first Message-ID of References, else the message's own. */
function threadKey(message: MessageDetail): string | null {
  return message.references?.trim().split(/\s+/)[0] || message.messageIdHeader;
}

interface UndoEntry {
  message: MessageDetail;
  folderId: number;
  folderName: string;
  pinned: boolean;
  removed: boolean;
}

export interface DemoOptions {
  /** The page address's query, for the switches that show states sample mail cannot reach. */
  query?: string;
  now?: () => Date;
}

export function createDemoApi(options: DemoOptions = {}): Api {
  const query = new URLSearchParams(options.query ?? '');
  const now = options.now ?? (() => new Date());
  const folders = sampleFolders();
  let messages = sampleMessages(now());
  const settings = new Map<string, string>();
  let drafts: StoredDraft[] = [];
  let signatures = sampleSignatures.map((signature) => ({ ...signature }));
  let signatureDefaults = sampleSignatureDefaults.map((entry) => ({ ...entry }));
  let rules = sampleRules.map((rule) => ({ ...rule }));
  let accountOrder = sampleAccounts.map((account) => account.id);
  const changedHandlers = new Set<Handler<number>>();
  const undoEntries = new Map<number, UndoEntry[]>();
  const sendTimers = new Map<number, ReturnType<typeof setTimeout>>();
  let nextId = 100;
  let nextUndoId = 1;

  const changed = (accountIds: Iterable<number>) => {
    const distinct = new Set(accountIds);
    const payload = distinct.size === 1 ? [...distinct][0] : 0;
    for (const handler of changedHandlers) handler(payload);
  };

  const findMessage = (id: number) => {
    const message = messages.find((candidate) => candidate.id === id);
    if (!message) throw 'This message no longer exists.';
    return message;
  };

  /** Runs a change and answers like the back end: a thrown text becomes the rejection. */
  const answer = async <T>(work: () => T): Promise<T> => work();

  const selection = (folderId: number, focused: boolean | null) => {
    const at = Math.floor(now().getTime() / 1000);
    const inFolder = (message: MessageDetail) => folderId === -1
      ? folders.some((folder) => folder.id === message.folderId && folder.role === 'inbox')
      : message.folderId === folderId;
    return messages
      .filter((message) => inFolder(message)
        && (focused === null || message.focused === focused)
        && (message.snoozedUntil === null || message.snoozedUntil <= at))
      .sort(newestFirst);
  };

  const destinationFolder = (message: MessageDetail, destination: Destination) => {
    if (destination.folderId !== undefined && destination.folderId !== null) {
      return folders.find((folder) => folder.id === destination.folderId) ?? null;
    }
    if (destination.role) {
      const id = roleFolderId(message.accountId, destination.role as FolderRole);
      return folders.find((folder) => folder.id === id) ?? null;
    }
    return null;
  };

  /** Moves messages (a deletion from Trash removes them) and records one undo entry for them. */
  const relocate = (targets: MessageDetail[], destinationOf: (message: MessageDetail) => { id: number; name: string } | null) => {
    const entries: UndoEntry[] = [];
    for (const message of targets) {
      const destination = destinationOf(message);
      if (!destination || destination.id === message.folderId) continue;
      entries.push({ message, folderId: message.folderId, folderName: message.folderName, pinned: message.pinned, removed: false });
      message.folderId = destination.id;
      message.folderName = destination.name;
      message.pinned = false;
    }
    if (entries.length === 0) return [];
    const undoId = nextUndoId++;
    undoEntries.set(undoId, entries);
    changed(entries.map((entry) => entry.message.accountId));
    return [undoId];
  };

  const deleteAll = (targets: MessageDetail[]) => {
    const entries: UndoEntry[] = [];
    for (const message of targets) {
      const trash = folders.find((folder) => folder.accountId === message.accountId && folder.role === 'trash')!;
      entries.push({ message, folderId: message.folderId, folderName: message.folderName, pinned: message.pinned, removed: message.folderId === trash.id });
      if (message.folderId === trash.id) {
        messages = messages.filter((candidate) => candidate !== message);
      } else {
        message.folderId = trash.id;
        message.folderName = trash.name;
        message.pinned = false;
      }
    }
    if (entries.length === 0) return [];
    const undoId = nextUndoId++;
    undoEntries.set(undoId, entries);
    changed(entries.map((entry) => entry.message.accountId));
    return [undoId];
  };

  return {
    real: false,
    appInfo: async () => null,
    listAccounts: async () => accountOrder.flatMap((id) =>
      sampleAccounts.filter((account) => account.id === id).map((account) => ({ ...account }))),
    addAccount: () => desktopOnly('Adding accounts'),
    googleSignIn: () => desktopOnly('Google sign-in'),
    removeAccount: () => desktopOnly('Removing accounts'),
    reorderAccounts: async (ids) => {
      accountOrder = [...ids];
    },
    syncNow: async () => undefined,
    listFolders: async () => folders.map((folder) => ({
      ...folder,
      unread: messages.filter((message) => message.folderId === folder.id && message.unread).length,
    })),
    setFavorite: (folderId, favorite) => answer(() => {
      const folder = folders.find((candidate) => candidate.id === folderId);
      if (!folder) throw 'This folder no longer exists.';
      folder.favorite = favorite;
      changed([folder.accountId]);
    }),
    markFolderRead: (folderId) => answer(() => {
      const touched = selection(folderId, null).filter((message) => message.unread);
      for (const message of touched) message.unread = false;
      changed(touched.map((message) => message.accountId));
    }),
    listMessages: async (folderId, focused, limit, offset, only) => selection(folderId, focused)
      .filter((message) => only === null || (only === 'unread' ? message.unread : message.flagged))
      .slice(offset, offset + limit)
      .map(summaryOf),
    listPinned: async (folderId, focused) => selection(folderId, focused).filter((message) => message.pinned).map(summaryOf),
    search: async (text, filters) => localSearch(messages, text, filters, now()).map(summaryOf),
    searchServer: async () => 0,
    getMessage: (id) => answer(() => ({ ...findMessage(id) })),
    threadMessages: (id) => answer(() => {
      const message = findMessage(id);
      const key = threadKey(message);
      return messages
        .filter((candidate) => candidate.accountId === message.accountId && threadKey(candidate) === key)
        .sort((a, b) => a.date - b.date)
        .map(summaryOf);
    }),
    setFlags: (id, patch) => answer(() => {
      const message = findMessage(id);
      if (patch.unread !== undefined) message.unread = patch.unread;
      if (patch.flagged !== undefined) message.flagged = patch.flagged;
      if (patch.pinned !== undefined) message.pinned = patch.pinned;
      changed([message.accountId]);
    }),
    moveMessages: (ids, destination) => answer(() => relocate(
      messages.filter((message) => ids.includes(message.id)),
      (message) => destinationFolder(message, destination),
    )),
    deleteMessages: (ids) => answer(() => deleteAll(messages.filter((message) => ids.includes(message.id)))),
    undoMoves: (ops) => answer(() => {
      let undone = 0;
      for (const op of ops) {
        const entries = undoEntries.get(op);
        if (!entries) continue;
        undoEntries.delete(op);
        for (const entry of entries) {
          entry.message.folderId = entry.folderId;
          entry.message.folderName = entry.folderName;
          entry.message.pinned = entry.pinned;
          if (entry.removed) messages.push(entry.message);
        }
        undone++;
        changed(entries.map((entry) => entry.message.accountId));
      }
      return undone;
    }),
    sweep: (id) => answer(() => {
      const message = findMessage(id);
      const sender = message.fromAddress.toLowerCase();
      return deleteAll(messages.filter((candidate) =>
        candidate.folderId === message.folderId && candidate.fromAddress.toLowerCase() === sender));
    }),
    setCategories: (id, categories) => answer(() => {
      const message = findMessage(id);
      message.categories = [...categories];
      changed([message.accountId]);
    }),
    snooze: (id, until) => answer(() => {
      const message = findMessage(id);
      message.snoozedUntil = until;
      changed([message.accountId]);
    }),
    blockSender: (id, wholeDomain) => answer(() => {
      const message = findMessage(id);
      const address = message.fromAddress.toLowerCase();
      const entry = wholeDomain ? `@${domainOf(address)}` : address;
      const blocked: string[] = JSON.parse(settings.get('blocked_senders') ?? '[]');
      if (!blocked.includes(entry)) blocked.push(entry);
      settings.set('blocked_senders', JSON.stringify(blocked));
      const matches = (candidate: MessageDetail) => wholeDomain
        ? domainOf(candidate.fromAddress) === entry.slice(1)
        : candidate.fromAddress.toLowerCase() === entry;
      const inbox = messages.filter((candidate) => matches(candidate)
        && folders.some((folder) => folder.id === candidate.folderId && folder.role === 'inbox'));
      relocate(inbox, (candidate) => destinationFolder(candidate, { role: 'junk' }));
      return [];
    }),
    setSenderFocus: (id, focused) => answer(() => {
      const message = findMessage(id);
      const sender = message.fromAddress.toLowerCase();
      for (const candidate of messages) {
        if (candidate.fromAddress.toLowerCase() === sender) candidate.focused = focused;
      }
      changed([message.accountId]);
    }),
    sendMessage: (draft) => answer(() => {
      const id = nextId++;
      const account = sampleAccounts.find((candidate) => candidate.id === draft.accountId);
      if (!account) throw 'This account no longer exists.';
      const delay = Math.max(0, draft.sendAt * 1000 - now().getTime());
      sendTimers.set(id, setTimeout(() => {
        sendTimers.delete(id);
        const sent = folders.find((folder) => folder.accountId === account.id && folder.role === 'sent')!;
        const plain = htmlText(draft.html);
        messages.push({
          id, accountId: account.id, folderId: sent.id, folderName: sent.name, accountAddress: account.address,
          fromName: account.displayName, fromAddress: account.address, to: draft.to, subject: draft.subject,
          preview: plain.split(/\n+/).join(' '), date: Math.floor(now().getTime() / 1000), unread: false,
          flagged: false, pinned: false, focused: true, hasAttachment: false, categories: [], snoozedUntil: null,
          auth: null, cc: draft.cc, html: draft.html, plain, attachments: [],
          messageIdHeader: `<sent-${id}@larkpost.invalid>`, references: draft.references, toAddresses: draft.to,
          ccAddresses: draft.cc, unsubscribe: null, unsubscribeTo: null,
        });
        changed([account.id]);
      }, delay));
      return id;
    }),
    cancelSend: async (id) => {
      const timer = sendTimers.get(id);
      if (timer === undefined) return false;
      clearTimeout(timer);
      sendTimers.delete(id);
      return true;
    },
    saveDraft: async (id, accountId, content) => {
      const stored = { id: id ?? nextId++, accountId, content, updatedAt: Math.floor(now().getTime() / 1000) };
      drafts = [stored, ...drafts.filter((draft) => draft.id !== stored.id)];
      return stored.id;
    },
    unsubscribe: async () => 'posted',
    listDrafts: async () => [...drafts].sort((a, b) => b.updatedAt - a.updatedAt),
    deleteDraft: async (id) => {
      drafts = drafts.filter((draft) => draft.id !== id);
    },
    suggestContacts: async (typed) => {
      const wanted = typed.trim().toLowerCase();
      const seen = new Set<string>();
      const found = [];
      for (const message of messages) {
        if (!message.focused || seen.has(message.fromAddress)) continue;
        if (message.fromAddress.includes(wanted) || message.fromName.toLowerCase().includes(wanted)) {
          seen.add(message.fromAddress);
          found.push({ name: message.fromName, address: message.fromAddress });
        }
      }
      return found.slice(0, 8);
    },
    pickFiles: () => desktopOnly('Attaching files'),
    openPickedFile: async () => undefined,
    saveAttachment: () => desktopOnly('Saving attachments'),
    openAttachment: () => desktopOnly('Opening attachments'),
    saveMessage: () => desktopOnly('Saving messages'),
    messageSource: (id) => answer(() => {
      const message = findMessage(id);
      const date = new Date(message.date * 1000).toUTCString().replace('GMT', '+0000');
      return [
        `Return-Path: <${message.fromAddress}>`,
        ...(message.auth ? [`Authentication-Results: ${message.auth}`] : []),
        `From: ${message.fromName} <${message.fromAddress}>`,
        `To: ${message.to} <${message.toAddresses}>`,
        `Subject: ${message.subject}`,
        `Date: ${date}`,
        `Message-ID: ${message.messageIdHeader}`,
        'MIME-Version: 1.0',
        'Content-Type: text/plain; charset=utf-8',
        '',
        message.plain,
      ].join('\r\n');
    }),
    listSignatures: async () => signatures.map((signature) => ({ ...signature })),
    saveSignature: async (signature) => {
      const id = signature.id === 0 ? nextId++ : signature.id;
      const saved = { ...signature, id };
      signatures = signature.id === 0 ? [...signatures, saved] : signatures.map((entry) => (entry.id === id ? saved : entry));
      return id;
    },
    deleteSignature: async (id) => {
      signatures = signatures.filter((signature) => signature.id !== id);
    },
    signatureDefaults: async () => signatureDefaults.map((entry) => ({ ...entry })),
    setSignatureDefaults: async (defaults) => {
      signatureDefaults = [...signatureDefaults.filter((entry) => entry.accountId !== defaults.accountId), { ...defaults }];
    },
    listRules: async () => rules.map((rule) => ({ ...rule })),
    saveRule: (rule) => answer(() => {
      if (rule.name.trim() === '') throw 'Give the rule a name.';
      if (rule.fromContains.trim() === '' && rule.subjectContains.trim() === '') throw 'Add a sender or a subject to match.';
      const id = rule.id === 0 ? nextId++ : rule.id;
      const saved = { ...rule, id };
      rules = rule.id === 0 ? [...rules, saved] : rules.map((entry) => (entry.id === id ? saved : entry));
      return id;
    }),
    deleteRule: async (id) => {
      rules = rules.filter((rule) => rule.id !== id);
    },
    updateStatus: async (): Promise<UpdateStatus | null> => query.has('update')
      ? { version: '0.2.0', notes: 'Calendar invitations and faster search.', how: 'system', package: 'deb' }
      : null,
    checkUpdate: async () => null,
    installUpdate: async () => undefined,
    markReady: async () => undefined,
    getSetting: async (key) => settings.get(key) ?? null,
    setSetting: async (key, value) => {
      settings.set(key, value);
    },
    openLink: async (url) => {
      // Only web addresses leave the preview; anything else could run in the new tab.
      if (!/^https?:/i.test(url)) throw 'Only web addresses open from the browser preview.';
      window.open(url, '_blank', 'noopener,noreferrer');
    },
    onChanged: (handler) => {
      changedHandlers.add(handler);
      return () => {
        changedHandlers.delete(handler);
      };
    },
    onProgress: (handler: Handler<SyncProgress>) => {
      if (query.has('syncerror')) {
        handler({ accountId: 1, phase: 'idle', done: 0, total: 0, message: '' });
        handler({ accountId: 2, phase: 'error', done: 0, total: 0, message: 'The server did not accept the sign-in: [AUTHENTICATIONFAILED] Invalid credentials' });
        handler({ accountId: 3, phase: 'headers', done: 1200, total: 5400, message: 'Inbox' });
      }
      return () => undefined;
    },
    onUpdate: () => () => undefined,
    onSendFailed: () => () => undefined,
    onSentCopyFailed: () => () => undefined,
  };
}
