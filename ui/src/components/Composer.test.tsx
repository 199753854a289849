import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { api } from '../lib/api';
import type { ComposeDraft } from '../store/state';
import { useAppStore } from '../store/useAppStore';
import { Composer } from './Composer';
import { linkAllowed } from './RichTextEditor';

const draft = (fields: Partial<ComposeDraft> = {}): ComposeDraft => ({
  accountId: 1, to: 'ada@example.org', cc: '', bcc: '', subject: 'Hello', html: '<p>Hi</p>', quote: '',
  inReplyTo: null, references: null, attachments: [], isReply: false, ...fields,
});

const signatures = [
  { id: 5, name: 'Work', html: '<p>Ada, engineer</p>', layout: 'text' as const, image: '' },
  { id: 6, name: 'Home', html: '<p>Ada</p>', layout: 'text' as const, image: '' },
];

function open(fields: Partial<ComposeDraft> = {}) {
  const actions = {
    saveDraft: vi.fn(async (_draft: ComposeDraft) => 7),
    send: vi.fn(async (_draft: ComposeDraft, _signature?: unknown, _at?: number | null) => undefined),
    deleteDraft: vi.fn(async (_id: number) => undefined),
    closeCompose: vi.fn(),
  };
  useAppStore.setState({
    accounts: [
      { id: 1, address: 'ada@example.org', displayName: 'Ada', kind: 'imap', authServer: null },
      { id: 2, address: 'ada@home.example', displayName: 'Ada', kind: 'imap', authServer: null },
    ],
    signatures,
    signatureDefaults: [{ accountId: 1, newId: 5, replyId: null }, { accountId: 2, newId: 6, replyId: 6 }],
    draft: draft(fields),
    ...actions,
  });
  render(<Composer />);
  return actions;
}

const subject = () => screen.getByRole('textbox', { name: 'Subject' });
const later = (millis: number) => act(async () => {
  await vi.advanceTimersByTimeAsync(millis);
});

// Drawing the editor is slow on a busy machine; the times that matter run on fake timers.
vi.setConfig({ testTimeout: 60_000 });

beforeEach(() => {
  vi.useFakeTimers();
  // The editor scrolls its cursor into view, which jsdom has no layout for.
  Range.prototype.getClientRects = () => [] as unknown as DOMRectList;
  Range.prototype.getBoundingClientRect = () => new DOMRect();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('autosave', () => {
  it('saves 1.5 s after the last change, then updates the same stored draft', async () => {
    const { saveDraft } = open();
    for (const text of ['H', 'He', 'Hel']) {
      fireEvent.change(subject(), { target: { value: text } });
      await later(1000);
    }
    expect(saveDraft).not.toHaveBeenCalled();
    await later(500);
    expect(saveDraft).toHaveBeenCalledTimes(1);
    expect(saveDraft.mock.calls[0][0]).toMatchObject({ id: undefined, subject: 'Hel', html: '<p>Hi</p>' });
    expect(screen.getByRole('status').textContent).toBe('Draft saved');

    fireEvent.change(subject(), { target: { value: 'Hello' } });
    expect(screen.getByRole('status').textContent).toBe('');
    await later(1500);
    expect(saveDraft.mock.calls[1][0]).toMatchObject({ id: 7, subject: 'Hello' });
  });

  it('reports a failed save on the console only, and saves again after the next change', async () => {
    const { saveDraft } = open();
    const console = vi.spyOn(globalThis.console, 'error').mockImplementation(() => undefined);
    saveDraft.mockRejectedValueOnce('disk full');
    fireEvent.change(subject(), { target: { value: 'One' } });
    await later(1500);
    expect(console).toHaveBeenCalledWith('save_draft failed', 'disk full');
    expect(screen.queryByRole('alert')).toBeNull();
    await later(5000);
    expect(saveDraft).toHaveBeenCalledTimes(1);
    fireEvent.change(subject(), { target: { value: 'Two' } });
    await later(1500);
    expect(saveDraft).toHaveBeenCalledTimes(2);
  });

  it('moves a stored draft to another From account as a new draft, discarding it where it was', async () => {
    const { saveDraft, deleteDraft } = open({ id: 3, messageId: 'old@example.org' });
    saveDraft.mockResolvedValueOnce(8);
    fireEvent.change(screen.getByRole('combobox', { name: 'From' }), { target: { value: '2' } });
    await later(1500);
    expect(deleteDraft).toHaveBeenCalledWith(3);
    expect(saveDraft.mock.calls[0][0]).toMatchObject({ id: undefined, accountId: 2, messageId: undefined });
    expect(deleteDraft.mock.invocationCallOrder[0]).toBeLessThan(saveDraft.mock.invocationCallOrder[0]);

    fireEvent.change(subject(), { target: { value: 'Later' } });
    await later(1500);
    expect(deleteDraft).toHaveBeenCalledTimes(1);
    expect(saveDraft.mock.calls[1][0]).toMatchObject({ id: 8, accountId: 2 });
  });

  it('saves a pending change when the composer goes away', async () => {
    const { saveDraft } = open();
    fireEvent.change(subject(), { target: { value: 'Leaving' } });
    cleanup();
    await later(0);
    expect(saveDraft).toHaveBeenCalledTimes(1);
    expect(saveDraft.mock.calls[0][0].subject).toBe('Leaving');
  });
});

describe('sending and discarding', () => {
  it('lets a running save finish, then sends the stored draft with the chosen signature', async () => {
    const { saveDraft, send } = open();
    let finish: (id: number) => void = () => undefined;
    saveDraft.mockImplementationOnce(() => new Promise((resolve) => (finish = resolve)));
    fireEvent.change(subject(), { target: { value: 'Sent soon' } });
    await later(1500);
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    fireEvent.click(screen.getByRole('button', { name: 'Sending…' }));
    await later(0);
    expect(send).not.toHaveBeenCalled();
    await act(async () => finish(9));
    expect(send).toHaveBeenCalledTimes(1);
    expect(send.mock.calls[0]).toEqual([expect.objectContaining({ id: 9, subject: 'Sent soon' }), signatures[0], null]);
    await later(5000);
    expect(saveDraft).toHaveBeenCalledTimes(1);
  });

  it('refuses a message without recipients, and keeps everything when the send fails', async () => {
    const { send, saveDraft } = open({ to: ' ' });
    fireEvent.keyDown(subject(), { key: 'Enter', ctrlKey: true });
    expect(screen.getByRole('alert').textContent).toBe('Add at least one recipient.');
    expect(send).not.toHaveBeenCalled();

    send.mockRejectedValueOnce('The server refused the message.');
    fireEvent.change(screen.getByRole('textbox', { name: 'To' }), { target: { value: 'sam@x.net' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await later(0);
    expect(screen.getByRole('alert').textContent).toBe('The server refused the message.');
    expect(screen.getByRole('button', { name: 'Send' })).toBeTruthy();
    fireEvent.change(subject(), { target: { value: 'Again' } });
    await later(1500);
    expect(saveDraft.mock.calls.at(-1)![0]).toMatchObject({ to: 'sam@x.net', subject: 'Again' });
  });

  it('sends on Mod+Enter in the body without a line break in the text', async () => {
    const { send } = open();
    fireEvent.keyDown(screen.getByRole('textbox', { name: 'Message' }), { key: 'Enter', ctrlKey: true });
    await later(0);
    expect(send).toHaveBeenCalledTimes(1);
    expect(send.mock.calls[0][0].html).toBe('<p>Hi</p>');
  });

  it.each([
    ['a never-saved message closes without a call', {}, []],
    ['a stored draft is deleted first', { id: 3 }, [3]],
  ])('discarding: %s', async (_case, fields, deleted) => {
    const { deleteDraft, closeCompose, saveDraft } = open(fields);
    fireEvent.change(subject(), { target: { value: 'Changed' } });
    fireEvent.click(screen.getByRole('button', { name: 'Discard draft' }));
    await later(2000);
    expect(deleteDraft.mock.calls.map(([id]) => id)).toEqual(deleted);
    expect(closeCompose).toHaveBeenCalledTimes(1);
    expect(saveDraft).not.toHaveBeenCalled();
  });
});

describe('signatures and attachments', () => {
  it('offers the From account\'s default signature, the reply one for replies', () => {
    open({ isReply: true, accountId: 1 });
    const choice = screen.getByRole('combobox', { name: 'Signature' }) as HTMLSelectElement;
    expect(choice.value).toBe('');
    fireEvent.change(screen.getByRole('combobox', { name: 'From' }), { target: { value: '2' } });
    expect(choice.value).toBe('6');
    expect(screen.getByText('Ada').closest('.rich')).toBeTruthy();
  });

  it('shows a signature picture whose address holds quotes as one picture and nothing more', () => {
    const image = 'data:image/png;base64,AA" onerror="alert(1)';
    open();
    act(() => useAppStore.setState({ signatures: [{ ...signatures[0], layout: 'above', image }, signatures[1]] }));
    const pictures = document.querySelectorAll('section img');
    expect(pictures).toHaveLength(1);
    expect(pictures[0].getAttribute('src')).toBe(image);
    expect(pictures[0].getAttributeNames()).not.toContain('onerror');
  });

  it('lists a file attached twice once, and a failed pick shows its text', async () => {
    const pick = vi.spyOn(api, 'pickFiles')
      .mockResolvedValueOnce(['/home/ada/plan.pdf'])
      .mockResolvedValueOnce(['/home/ada/plan.pdf', 'C:\\docs\\notes.txt'])
      .mockRejectedValueOnce('No file dialog here.');
    const { saveDraft } = open();
    const attach = screen.getByRole('button', { name: 'Attach' });
    fireEvent.click(attach);
    await later(0);
    fireEvent.click(attach);
    await later(1500);
    expect(screen.getAllByRole('button', { name: 'Remove attachment' })).toHaveLength(2);
    expect(screen.getByTitle('Open C:\\docs\\notes.txt').textContent).toBe('notes.txt');
    expect(saveDraft.mock.calls.at(-1)![0].attachments).toEqual(['/home/ada/plan.pdf', 'C:\\docs\\notes.txt']);
    fireEvent.click(attach);
    await later(0);
    expect(screen.getByRole('alert').textContent).toBe('No file dialog here.');
    expect(pick).toHaveBeenCalledTimes(3);
  });

  it('sends a forward without the forwarded items the user removed', async () => {
    const { send } = open({ forwarded: { messageId: 4, items: [{ index: 0, name: 'a.pdf', size: 10 }, { index: 1, name: 'b.pdf', size: 20 }] } });
    fireEvent.click(screen.getByRole('button', { name: 'Remove a.pdf' }));
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await later(0);
    expect(send.mock.calls[0][0].forwarded).toEqual({ messageId: 4, items: [{ index: 1, name: 'b.pdf', size: 20 }] });
  });
});

it('opens a mailto: link as a filled composer with its text in paragraphs', async () => {
  open();
  cleanup();
  act(() => useAppStore.setState({ draft: null, messageId: null, detail: null }));
  await act(() => useAppStore.getState().openLink('mailto:sam@x.net?cc=bo@x.net&subject=Seats&body=Two%20seats%0D%0A%0D%0A%3Cb%3Ethanks%3C%2Fb%3E'));
  render(<Composer />);
  expect((screen.getByRole('textbox', { name: 'To' }) as HTMLInputElement).value).toBe('sam@x.net');
  expect((screen.getByRole('textbox', { name: 'Cc' }) as HTMLInputElement).value).toBe('bo@x.net');
  expect((subject() as HTMLInputElement).value).toBe('Seats');
  expect(screen.getByRole('textbox', { name: 'Message' }).innerHTML).toBe('<p>Two seats</p><p>&lt;b&gt;thanks&lt;/b&gt;</p>');
});

it.each([
  ['https://example.org', true],
  ['MAILTO:ada@example.org', true],
  ['ftp://example.org', false],
  ['javascript:alert(1)', false],
  ['', false],
  [null, false],
])('the Link prompt takes %j: %s', (answer, allowed) => {
  expect(linkAllowed(answer)).toBe(allowed);
});
