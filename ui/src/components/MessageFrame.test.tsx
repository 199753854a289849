import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { MessageFrame } from './MessageFrame';

afterEach(cleanup);

const remote = (name: string) => `<p>${name}</p><img src="https://images.example/${name}.png">`;
const framePolicy = () => screen.getByTitle('Message').getAttribute('srcdoc')!.match(/img-src [^;]*/)![0];

describe('message frame', { timeout: 30_000 }, () => {
  it('keeps its frame for the next message but not the images shown for the last one', () => {
    const props = { note: null, sender: 'ann@example.org', confirmed: false };
    const { rerender } = render(<MessageFrame messageId={1} html={remote('first')} {...props} />);
    const frame = screen.getByTitle('Message');
    fireEvent.click(screen.getByRole('button', { name: 'Show images' }));
    expect(framePolicy()).toBe('img-src data: cid: https:');

    rerender(<MessageFrame messageId={2} html={remote('second')} {...props} />);
    expect(screen.getByTitle('Message')).toBe(frame);
    expect(framePolicy()).toBe('img-src data: cid:');
    expect(screen.getByRole('button', { name: 'Show images' })).toBeTruthy();
  });
});
