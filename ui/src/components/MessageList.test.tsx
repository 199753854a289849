import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as format from '../lib/format';
import type { MessageSummary } from '../lib/types';
import { initialState, keepUnchanged } from '../store/state';
import { useAppStore } from '../store/useAppStore';
import { MessageList, lineTops, linesBetween, type ListLine } from './MessageList';

// Each drawn message row writes its date once: the calls count the rows React drew.
vi.mock('../lib/format', async (original) => {
  const actual = await original<typeof format>();
  return { ...actual, listDate: vi.fn(actual.listDate) };
});
const rowsDrawn = vi.mocked(format.listDate);

const inbox = { id: 10, accountId: 1, name: 'Inbox', role: 'inbox' as const, favorite: false, unread: 0 };
const hour = 3600;

function messages(count: number): MessageSummary[] {
  const now = Math.floor(Date.now() / 1000);
  return Array.from({ length: count }, (_, at) => ({
    id: at + 1, accountId: 1, folderId: 10, folderName: 'Inbox', accountAddress: 'me@example.org', fromName: `Sender ${at + 1}`,
    fromAddress: `s${at + 1}@example.org`, to: 'Me', subject: `Subject ${at + 1}`, preview: 'Preview', date: now - at * hour,
    unread: false, flagged: false, pinned: false, focused: true, hasAttachment: false, categories: [], snoozedUntil: null, auth: null,
  }));
}

const options = () => screen.queryAllByRole('option');

afterEach(cleanup);

// The first render in a fresh jsdom is slow on a busy machine; the behaviour is not about time.
describe('message list', { timeout: 30_000 }, () => {
  beforeEach(() => {
    useAppStore.setState({
      ...initialState(), folders: [inbox], folderId: 10, listLoaded: true, prefetch: () => undefined,
      selectMessage: async (id: number) => useAppStore.setState({ messageId: id, selected: [id] }),
    });
    rowsDrawn.mockClear();
  });

  it('redraws only the rows whose selection or content changed', () => {
    const items = messages(8);
    useAppStore.setState({ items });
    render(<MessageList width={400} />);
    expect(options()).toHaveLength(8);

    // The first row was the list's Tab stop until a message opened: it and the opened row change.
    rowsDrawn.mockClear();
    act(() => useAppStore.setState({ messageId: 3, selected: [3] }));
    expect(rowsDrawn).toHaveBeenCalledTimes(2);
    rowsDrawn.mockClear();
    act(() => useAppStore.setState({ messageId: 5, selected: [5] }));
    expect(rowsDrawn).toHaveBeenCalledTimes(2);
    expect(options().filter((row) => row.getAttribute('aria-selected') === 'true').map((row) => row.textContent))
      .toEqual([expect.stringContaining('Subject 5')]);

    // A reload answers fresh objects; only the one that changed is drawn again.
    rowsDrawn.mockClear();
    const fresh = items.map((message) => ({ ...message, categories: [...message.categories] }));
    fresh[6].unread = true;
    act(() => useAppStore.setState((state) => ({ items: keepUnchanged(state.items, fresh) })));
    expect(rowsDrawn).toHaveBeenCalledTimes(1);
  });

  it('draws a window of a long list and tells each row its place in the whole', () => {
    useAppStore.setState({ items: messages(2000) });
    render(<MessageList width={400} />);
    const drawn = options();
    expect(drawn.length).toBeGreaterThan(10);
    expect(drawn.length).toBeLessThan(100);
    expect(drawn.map((row) => [row.getAttribute('aria-posinset'), row.getAttribute('aria-setsize')]).slice(0, 2))
      .toEqual([['1', '2000'], ['2', '2000']]);
  });
});

describe('list window', () => {
  // Two headings of 30 and rows of 70: heading 0-30, rows 30-100, 100-170, heading 170-200, row 200-270.
  const lines: ListLine[] = [
    { kind: 'heading', group: 0 },
    { kind: 'message', group: 0, message: messages(1)[0], position: 1 },
    { kind: 'message', group: 0, message: messages(2)[1], position: 2 },
    { kind: 'heading', group: 1 },
    { kind: 'message', group: 1, message: messages(3)[2], position: 3 },
  ];
  const tops = lineTops(lines, { row: 70, heading: 30 });

  it.each([
    [0, 0, { first: 0, end: 0 }],
    [0, 1, { first: 0, end: 1 }],
    [30, 100, { first: 1, end: 2 }],
    [99, 101, { first: 1, end: 3 }],
    [-500, 1000, { first: 0, end: 5 }],
    [270, 400, { first: 5, end: 5 }],
  ])('draws the lines in view from %d to %d as %j', (top, bottom, range) => {
    expect(tops).toEqual([0, 30, 100, 170, 200, 270]);
    expect(linesBetween(tops, top, bottom)).toEqual(range);
  });
});
