import { describe, expect, it, vi } from 'vitest';
import { createDemoApi } from './demoApi';
import type { SyncProgress } from './types';

const NOW = new Date('2025-03-12T12:00:00');
const demo = (query = '') => createDemoApi({ query, now: () => NOW });

describe('browser preview', () => {
  it('holds three accounts, nineteen folders and 29 sample messages', async () => {
    const api = demo();
    expect(api.real).toBe(false);
    expect(await api.listAccounts()).toHaveLength(3);
    const folders = await api.listFolders();
    expect(folders).toHaveLength(19);
    expect(folders.filter((folder) => folder.favorite).map((folder) => folder.name)).toEqual(['Inbox', 'Invoices']);
    const all = await api.search('e', { accountId: null, hasAttachment: false, date: 'any', after: null, before: null });
    expect(all.length).toBeLessThanOrEqual(29);
    expect((await api.getMessage(29)).id).toBe(29);
    await expect(api.getMessage(30)).rejects.toBe('This message no longer exists.');
  });

  it('lists every inbox newest first, with focus, page and only filters', async () => {
    const api = demo();
    const inbox = await api.listMessages(-1, null, 100, 0, null);
    expect(inbox.map((message) => message.date)).toEqual([...inbox.map((message) => message.date)].sort((a, b) => b - a));
    expect(inbox.every((message) => message.date <= NOW.getTime() / 1000)).toBe(true);
    const focused = await api.listMessages(-1, true, 100, 0, null);
    expect(focused.every((message) => message.focused)).toBe(true);
    const unread = await api.listMessages(-1, null, 100, 0, 'unread');
    expect(unread.length).toBeGreaterThan(0);
    expect(unread.every((message) => message.unread)).toBe(true);
    expect(await api.listMessages(-1, null, 2, 1, null)).toEqual(inbox.slice(1, 3));
    expect((await api.listPinned(-1, null)).every((message) => message.pinned)).toBe(true);
  });

  it('moves and undoes, tells the changed handlers, and records nothing for a move into the same folder', async () => {
    const api = demo();
    const changed = vi.fn();
    api.onChanged(changed);
    const message = (await api.listMessages(10, null, 1, 0, null))[0];
    expect(await api.moveMessages([message.id], { folderId: 10 })).toEqual([]);
    const ops = await api.moveMessages([message.id], { role: 'archive' });
    expect(ops).toHaveLength(1);
    expect((await api.getMessage(message.id)).folderId).toBe(15);
    expect(changed).toHaveBeenLastCalledWith(1);
    expect(await api.undoMoves([...ops, 999])).toBe(1);
    expect((await api.getMessage(message.id)).folderId).toBe(10);
  });

  it('removes a message deleted from Trash for good', async () => {
    const api = demo();
    const [message] = await api.listMessages(10, null, 1, 0, null);
    await api.deleteMessages([message.id]);
    expect((await api.getMessage(message.id)).folderName).toBe('Deleted items');
    await api.deleteMessages([message.id]);
    await expect(api.getMessage(message.id)).rejects.toBe('This message no longer exists.');
  });

  it('blocks a sender into the setting and moves their inbox mail to Junk', async () => {
    const api = demo();
    const [message] = (await api.listMessages(20, null, 100, 0, null)).filter((m) => m.fromAddress === 'noreply@dhl.com');
    expect(await api.blockSender(message.id, true)).toEqual([]);
    expect(await api.getSetting('blocked_senders')).toBe('["@dhl.com"]');
    expect((await api.getMessage(message.id)).folderId).toBe(24);
  });

  it('keeps a conversation together, oldest first', async () => {
    const api = demo();
    const thread = await api.threadMessages(5);
    expect(thread.map((message) => message.subject)).toEqual([
      'Flat viewing on Saturday', 'Re: Flat viewing on Saturday', 'Re: Flat viewing on Saturday',
    ]);
  });

  it('delivers a sent message into Sent when its time comes, unless cancelled', async () => {
    vi.useFakeTimers();
    try {
      const api = demo();
      const draft = {
        accountId: 2, to: 'leo@example.com', cc: '', bcc: '', subject: 'Hi', html: '<p>One<br>Two</p><p>Three</p>',
        inReplyTo: null, references: null, attachments: [], forwarded: null, inlineImages: [], sendAt: NOW.getTime() / 1000 + 5,
      };
      const kept = await api.sendMessage(draft);
      const withdrawn = await api.sendMessage(draft);
      expect(kept).toBeGreaterThanOrEqual(100);
      expect(await api.cancelSend(withdrawn)).toBe(true);
      expect(await api.cancelSend(withdrawn)).toBe(false);
      await vi.advanceTimersByTimeAsync(5000);
      const sent = await api.getMessage(kept);
      expect(sent.folderName).toBe('Sent items');
      expect(sent.plain).toBe('One\nTwo\nThree');
      await expect(api.getMessage(withdrawn)).rejects.toBe('This message no longer exists.');
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ['addAccount', 'Adding accounts'],
    ['removeAccount', 'Removing accounts'],
    ['pickFiles', 'Attaching files'],
    ['saveMessage', 'Saving messages'],
  ] as const)('%s needs the desktop app', async (method, feature) => {
    const call = demo()[method] as (...args: unknown[]) => Promise<unknown>;
    await expect(call(1, 'x')).rejects.toBe(`${feature} works in the desktop app. This browser preview uses sample mail.`);
  });

  it('shows sync errors and an update only when the page address asks for them', async () => {
    const progress: SyncProgress[] = [];
    demo('?syncerror').onProgress((entry) => progress.push(entry));
    expect(progress.map((entry) => entry.phase)).toEqual(['idle', 'error', 'headers']);
    expect((await demo('?update').updateStatus())?.how).toBe('system');
    expect(await demo().updateStatus()).toBeNull();
  });

  it('saves signatures and rules with new ids from 100 and suggests focused senders', async () => {
    const api = demo();
    const id = await api.saveSignature({ id: 0, name: 'New', html: '<p>x</p>', layout: 'text', image: '' });
    expect(id).toBe(100);
    expect((await api.listSignatures()).map((signature) => signature.id)).toEqual([1, 2, 3, 100]);
    const suggestions = await api.suggestContacts('  MAYA ');
    expect(suggestions).toEqual([{ name: 'Maya Lindqvist', address: 'maya.lindqvist@gmail.com' }]);
  });
});
