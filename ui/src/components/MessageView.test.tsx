import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useAppStore } from '../store/useAppStore';
import { QuickReply } from './MessageView';

afterEach(cleanup);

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
