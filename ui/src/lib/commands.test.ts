import { existsSync, readFileSync } from 'node:fs';
import { describe, expect, it, vi } from 'vitest';
import { createBridgeApi, errorText, onEvent, type Api, type LarkpostBridge } from './commands';
import type { OutgoingDraft, Rule, SearchFilters, Signature } from './types';

function fakeBridge(answer: (name: string, args: object) => Promise<unknown> = async () => null) {
  const calls: Array<[string, object]> = [];
  const bridge: LarkpostBridge & { calls: typeof calls } = {
    calls,
    invoke: vi.fn((name: string, args: object) => {
      calls.push([name, args]);
      return answer(name, args);
    }),
    listen: vi.fn(async () => 7),
    unlisten: vi.fn(),
  };
  return bridge;
}

const filters: SearchFilters = { accountId: null, hasAttachment: false, date: 'any', after: null, before: null };
const rule: Rule = { id: 0, name: 'r', enabled: true, fromContains: '', subjectContains: '', action: 'move', target: 'Archive' };
const draft = { accountId: 1 } as OutgoingDraft;

// Every method with the command it sends and the exact argument object.
const table: Array<[string, (api: Api) => Promise<unknown>, string, object]> = [
  ['appInfo', (a) => a.appInfo(), 'app_info', {}],
  ['listAccounts', (a) => a.listAccounts(), 'list_accounts', {}],
  ['googleSignIn', (a) => a.googleSignIn('a@gmail.com', 'A'), 'google_sign_in', { address: 'a@gmail.com', displayName: 'A' }],
  ['removeAccount', (a) => a.removeAccount(3), 'remove_account', { id: 3 }],
  ['reorderAccounts', (a) => a.reorderAccounts([2, 1]), 'reorder_accounts', { ids: [2, 1] }],
  ['syncNow', (a) => a.syncNow(), 'sync_now', {}],
  ['listFolders', (a) => a.listFolders(), 'list_folders', {}],
  ['setFavorite', (a) => a.setFavorite(12, true), 'set_favorite', { folderId: 12, favorite: true }],
  ['markFolderRead', (a) => a.markFolderRead(-1), 'mark_folder_read', { folderId: -1 }],
  ['listMessages', (a) => a.listMessages(-1, null, 50, 0, null), 'list_messages', { folderId: -1, focused: null, limit: 50, offset: 0, only: null }],
  ['listPinned', (a) => a.listPinned(10, true), 'list_pinned', { folderId: 10, focused: true }],
  ['search', (a) => a.search('ann', filters), 'search_messages', { query: 'ann', filters }],
  ['searchServer', (a) => a.searchServer('ann', null), 'search_server', { query: 'ann', accountId: null }],
  ['getMessage', (a) => a.getMessage(7), 'get_message', { id: 7 }],
  ['threadMessages', (a) => a.threadMessages(7), 'thread_messages', { id: 7 }],
  ['setFlags', (a) => a.setFlags(7, { unread: false }), 'set_flags', { id: 7, unread: false, flagged: null, pinned: null }],
  ['moveMessages by role', (a) => a.moveMessages([1, 2], { role: 'archive' }), 'move_messages', { ids: [1, 2], folderId: null, role: 'archive', viewedFolderId: null }],
  ['moveMessages by folder', (a) => a.moveMessages([1, 2], { folderId: 12 }), 'move_messages', { ids: [1, 2], folderId: 12, role: null, viewedFolderId: null }],
  ['moveMessages with null', (a) => a.moveMessages([1], { folderId: null, role: 'junk' }), 'move_messages', { ids: [1], folderId: null, role: 'junk', viewedFolderId: null }],
  ['moveMessages from the viewed folder', (a) => a.moveMessages([1], { folderId: 12 }, 5), 'move_messages', { ids: [1], folderId: 12, role: null, viewedFolderId: 5 }],
  ['deleteMessages', (a) => a.deleteMessages([4]), 'delete_messages', { ids: [4], viewedFolderId: null }],
  ['deleteMessages in the viewed folder', (a) => a.deleteMessages([4], 9), 'delete_messages', { ids: [4], viewedFolderId: 9 }],
  ['undoMoves', (a) => a.undoMoves([9]), 'undo_moves', { ops: [9] }],
  ['sweep', (a) => a.sweep(4), 'sweep', { id: 4, viewedFolderId: null }],
  ['sweep in the viewed folder', (a) => a.sweep(4, 9), 'sweep', { id: 4, viewedFolderId: 9 }],
  ['setCategories', (a) => a.setCategories(4, ['Red']), 'set_categories', { id: 4, categories: ['Red'] }],
  ['snooze', (a) => a.snooze(4, null), 'snooze', { id: 4, until: null }],
  ['blockSender', (a) => a.blockSender(4, true), 'block_sender', { id: 4, wholeDomain: true }],
  ['setSenderFocus', (a) => a.setSenderFocus(4, false), 'set_sender_focus', { id: 4, focused: false }],
  ['sendMessage', (a) => a.sendMessage(draft), 'send_message', { draft }],
  ['cancelSend', (a) => a.cancelSend(5), 'cancel_send', { id: 5 }],
  ['saveDraft', (a) => a.saveDraft(null, 1, '{}', null), 'save_draft', { id: null, accountId: 1, content: '{}', messageId: null }],
  ['unsubscribe', (a) => a.unsubscribe(4), 'unsubscribe', { id: 4 }],
  ['listDrafts', (a) => a.listDrafts(), 'list_drafts', {}],
  ['deleteDraft', (a) => a.deleteDraft(2), 'delete_draft', { id: 2 }],
  ['suggestContacts', (a) => a.suggestContacts('an'), 'suggest_contacts', { typed: 'an' }],
  ['pickFiles', (a) => a.pickFiles(), 'pick_attachments', {}],
  ['openPickedFile', (a) => a.openPickedFile('/tmp/a.pdf'), 'open_picked_file', { path: '/tmp/a.pdf' }],
  ['saveAttachment', (a) => a.saveAttachment(4, 0, 'a.pdf'), 'save_attachment', { id: 4, index: 0, name: 'a.pdf' }],
  ['openAttachment', (a) => a.openAttachment(4, 1, 'b.pdf'), 'open_attachment', { id: 4, index: 1, name: 'b.pdf' }],
  ['saveMessage', (a) => a.saveMessage(4, 'Hello.eml'), 'save_message', { id: 4, name: 'Hello.eml' }],
  ['messageSource', (a) => a.messageSource(4), 'message_source', { id: 4 }],
  ['listSignatures', (a) => a.listSignatures(), 'list_signatures', {}],
  ['deleteSignature', (a) => a.deleteSignature(2), 'delete_signature', { id: 2 }],
  ['signatureDefaults', (a) => a.signatureDefaults(), 'signature_defaults', {}],
  ['setSignatureDefaults', (a) => a.setSignatureDefaults({ accountId: 3, newId: null, replyId: 5 }), 'set_signature_defaults', { defaults: { accountId: 3, newId: null, replyId: 5 } }],
  ['listRules', (a) => a.listRules(), 'list_rules', {}],
  ['saveRule', (a) => a.saveRule(rule), 'save_rule', { rule }],
  ['deleteRule', (a) => a.deleteRule(1), 'delete_rule', { id: 1 }],
  ['updateStatus', (a) => a.updateStatus(), 'update_status', {}],
  ['checkUpdate', (a) => a.checkUpdate(), 'check_update', {}],
  ['installUpdate', (a) => a.installUpdate(), 'install_update', {}],
  ['markReady', (a) => a.markReady(), 'mark_ready', {}],
  ['getSetting', (a) => a.getSetting('theme'), 'get_setting', { key: 'theme' }],
  ['setSetting', (a) => a.setSetting('theme', 'dark'), 'set_setting', { key: 'theme', value: 'dark' }],
  ['openLink', (a) => a.openLink('https://example.com'), 'open_link', { url: 'https://example.com' }],
];

describe('command client', () => {
  it.each(table)('%s sends %s', async (_name, call, command, args) => {
    const bridge = fakeBridge();
    await call(createBridgeApi(bridge));
    expect(bridge.calls).toEqual([[command, args]]);
  });

  it('has one method per command the page uses and none for list_outbox', () => {
    const methods = Object.entries(createBridgeApi(fakeBridge())).filter(([name, value]) =>
      typeof value === 'function' && !name.startsWith('on'));
    expect(methods).toHaveLength(53);
    const sent = new Set(table.map(([, , command]) => command));
    expect(sent.has('list_outbox')).toBe(false);
  });

  it('resolves with the answer and rejects with the back end text unchanged', async () => {
    const api = createBridgeApi(fakeBridge(async (name) => {
      if (name === 'save_rule') throw 'Give the rule a name.';
      return [{ id: 1 }];
    }));
    await expect(api.listAccounts()).resolves.toEqual([{ id: 1 }]);
    await expect(api.saveRule(rule)).rejects.toBe('Give the rule a name.');
  });

  it.each([
    ['a text', 'Give the rule a name.', 'Give the rule a name.'],
    ['an error object', new Error('Network down'), 'Network down'],
    ['a number', 42, 'Something went wrong.'],
    ['nothing', undefined, 'Something went wrong.'],
  ])('errorText of %s', (_name, reason, text) => {
    expect(errorText(reason)).toBe(text);
  });
});

// The back end's command table, written by its build (command-table.json in the build folder).
interface BackEndCommand { name: string; args: string[]; mode: 'sync' | 'async'; registered: boolean }
const commandTablePath = process.env.LARKPOST_COMMAND_TABLE ?? '../build/command-table.json';

describe('the back end command table', () => {
  if (!existsSync(commandTablePath)) {
    it.skip(`needs ${commandTablePath}: build the back end first (scripts/test.sh does)`, () => undefined);
    return;
  }
  const commands = new Map((JSON.parse(readFileSync(commandTablePath, 'utf8')) as BackEndCommand[])
    .map((command) => [command.name, command]));

  it('holds every command the page calls, with the argument keys the page sends', async () => {
    // The table above, plus the methods it leaves out; a proxy notes which methods were used.
    const calls: Array<(api: Api) => Promise<unknown>> = [
      ...table.map(([, call]) => call),
      (a) => a.addAccount({ address: 'a@b.org', displayName: 'A', password: 'p', imap: null, smtp: null }),
      (a) => a.saveSignature({ id: 0 } as Signature),
    ];
    const bridge = fakeBridge();
    const api = createBridgeApi(bridge);
    const used = new Set<string>();
    const watched = new Proxy(api, { get: (target, key: string) => { used.add(key); return target[key as keyof Api]; } });
    for (const call of calls) await call(watched);

    const methods = Object.keys(api).filter((name) => typeof api[name as keyof Api] === 'function' && !name.startsWith('on'));
    expect(methods.filter((name) => !used.has(name))).toEqual([]);
    for (const [name, args] of bridge.calls) {
      expect(commands.has(name), `${name} is not in the back end's table`).toBe(true);
      expect(Object.keys(args).sort(), name).toEqual([...commands.get(name)!.args].sort());
    }
  });
});

describe('events', () => {
  it('hands the payload to the handler and unlistens with the listener id, also when called early', async () => {
    let deliver: (payload: unknown) => void = () => undefined;
    let giveId: (id: number) => void = () => undefined;
    const bridge = fakeBridge();
    bridge.listen = vi.fn((_event, handler) => {
      deliver = handler;
      return new Promise<number>((resolve) => { giveId = resolve; });
    });
    const handler = vi.fn();
    const unsubscribe = createBridgeApi(bridge).onChanged(handler);
    unsubscribe();
    unsubscribe();
    await Promise.resolve();
    expect(bridge.listen).toHaveBeenCalledWith('mail-changed', expect.any(Function));
    deliver(3);
    expect(handler).toHaveBeenCalledWith(3);
    expect(bridge.unlisten).not.toHaveBeenCalled();
    giveId(11);
    await vi.waitFor(() => expect(bridge.unlisten).toHaveBeenCalledTimes(2));
    expect(bridge.unlisten).toHaveBeenNthCalledWith(1, 11);
    expect(bridge.unlisten).toHaveBeenNthCalledWith(2, 11);
  });

  it('makes the unsubscribe function of a failed subscription do nothing', async () => {
    const bridge = fakeBridge();
    bridge.listen = vi.fn(() => Promise.reject('no event facility'));
    onEvent(bridge, 'sync-progress', () => undefined)();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(bridge.unlisten).not.toHaveBeenCalled();
  });

  it.each([
    ['onChanged', 'mail-changed'], ['onProgress', 'sync-progress'], ['onUpdate', 'update-available'],
    ['onSendFailed', 'send-failed'], ['onSentCopyFailed', 'sent-copy-failed'],
  ] as const)('%s listens to %s', async (method, event) => {
    const bridge = fakeBridge();
    createBridgeApi(bridge)[method](() => undefined);
    await vi.waitFor(() => expect(bridge.listen).toHaveBeenCalledWith(event, expect.any(Function)));
  });
});
