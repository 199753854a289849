import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { MessageDetail } from '../lib/types';
import { initialState } from '../store/state';
import { useAppStore } from '../store/useAppStore';
import { MessageView, QuickReply } from './MessageView';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function pending() {
  let settle!: { resolve: () => void; reject: (reason: unknown) => void };
  const promise = new Promise<void>((resolve, reject) => {
    settle = { resolve, reject };
  });
  return { promise, ...settle };
}

// The first render in a fresh jsdom is slow on a busy machine; the behaviour is not about time.
describe('quick reply', { timeout: 30_000 }, () => {
  it('sends once however often Send is pressed, and clears the box when the reply is on its way', async () => {
    const sending = pending();
    const quickReply = vi.fn(() => sending.promise);
    useAppStore.setState({ quickReply });
    render(<QuickReply to="Ann" />);
    const box = screen.getByRole('textbox', { name: 'Reply to Ann' }) as HTMLTextAreaElement;
    fireEvent.change(box, { target: { value: 'Yes.\n\nSam' } });
    fireEvent.keyDown(box, { key: 'Enter', ctrlKey: true });
    fireEvent.click(screen.getByRole('button', { name: 'Sending…' }));
    expect(quickReply).toHaveBeenCalledTimes(1);
    expect(quickReply).toHaveBeenCalledWith('Yes.\n\nSam');
    await act(async () => sending.resolve());
    expect(box.value).toBe('');
    expect(screen.getByRole('button', { name: 'Send' })).toBeTruthy();
  });

  it('keeps the text and shows the failure when the reply is refused', async () => {
    const quickReply = vi.fn(() => Promise.reject('The server refused the message.'));
    const showToast = vi.fn();
    useAppStore.setState({ quickReply, showToast });
    render(<QuickReply to="Ann" />);
    const box = screen.getByRole('textbox', { name: 'Reply to Ann' }) as HTMLTextAreaElement;
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    expect(quickReply).not.toHaveBeenCalled();
    fireEvent.change(box, { target: { value: 'Yes' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Send' })));
    expect(showToast).toHaveBeenCalledWith('The server refused the message.');
    expect(box.value).toBe('Yes');
  });
});

describe('the toolbar\'s snooze menu', { timeout: 30_000 }, () => {
  const detail: MessageDetail = {
    id: 7, accountId: 1, folderId: 10, folderName: 'Inbox', accountAddress: 'me@example.org', fromName: 'Ann',
    fromAddress: 'ann@example.org', to: 'Me', subject: 'Late news', preview: 'Hi', date: 1797459600, unread: false,
    flagged: false, pinned: false, focused: true, hasAttachment: false, categories: [], snoozedUntil: null, auth: null,
    cc: '', html: null, plain: 'Hi', attachments: [], messageIdHeader: null, references: null, toAddresses: '',
    ccAddresses: '', unsubscribe: null, unsubscribeTo: null,
  };
  const local = (text: string) => Math.floor(new Date(text).getTime() / 1000);

  it('works its times out when it opens, not when the message was drawn', () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    // Opened late in the evening, snoozed the next morning.
    vi.setSystemTime(new Date('2026-12-16T23:00:00'));
    const snooze = vi.fn((_id: number, _until: number | null) => Promise.resolve());
    useAppStore.setState({ ...initialState(), ready: true, accounts: [{ id: 1, address: 'me@example.org', displayName: 'Me', kind: 'imap', authServer: null }], messageId: 7, selected: [7], detail, snooze });
    render(<MessageView />);
    vi.setSystemTime(new Date('2026-12-17T09:30:00'));
    const chosen: Array<[string, number]> = [];
    for (const label of ['In 3 hours', 'Tomorrow at 8:00', 'Monday at 8:00']) {
      fireEvent.click(screen.getByRole('button', { name: 'Snooze' }));
      fireEvent.click(screen.getByRole('menuitem', { name: label }));
      chosen.push([label, snooze.mock.lastCall![1]!]);
    }
    expect(chosen).toEqual([
      ['In 3 hours', local('2026-12-17T12:30:00')],
      ['Tomorrow at 8:00', local('2026-12-18T08:00:00')],
      ['Monday at 8:00', local('2026-12-21T08:00:00')],
    ]);
  });
});
