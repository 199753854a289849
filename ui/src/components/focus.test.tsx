import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { RadioGroup } from './controls';
import { Modal } from './settings/parts';

afterEach(cleanup);

/** A window with a button that opens box A, from which box B takes over, as Settings gives way to the account form. */
function Window() {
  const [open, setOpen] = useState<'a' | 'b' | null>(null);
  return (
    <>
      <button type="button" onClick={() => setOpen('a')}>Open A</button>
      {open === 'a' && (
        <Modal label="A" onClose={() => setOpen(null)} boxClass="" initial={(box) => box.querySelector('button')}>
          <button type="button" onClick={() => setOpen('b')}>Go to B</button>
        </Modal>
      )}
      {open === 'b' && (
        <Modal label="B" onClose={() => setOpen(null)} boxClass="" initial={(box) => box.querySelector('input')}>
          <input aria-label="Field of B" />
        </Modal>
      )}
    </>
  );
}

describe('keyboard focus', () => {
  it('goes into a dialog, and back to what opened the dialog it came from when that one is gone', () => {
    render(<Window />);
    const opener = screen.getByRole('button', { name: 'Open A' });
    opener.focus();
    fireEvent.click(opener);
    const goOn = screen.getByRole('button', { name: 'Go to B' });
    expect(document.activeElement).toBe(goOn);
    act(() => goOn.click());
    expect(document.activeElement).toBe(screen.getByRole('textbox', { name: 'Field of B' }));
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it('gives a radio group one Tab stop and lets the arrows choose, going round at the ends', () => {
    const onChange = vi.fn();
    const choices = [{ value: 'a', text: 'One' }, { value: 'b', text: 'Two' }, { value: 'c', text: 'Three' }];
    const { rerender } = render(<RadioGroup label="Count" value={null} choices={choices} onChange={onChange} />);
    const radios = screen.getAllByRole('radio');
    // Nothing chosen: the first is the stop.
    expect(radios.map((radio) => radio.tabIndex)).toEqual([0, -1, -1]);
    rerender(<RadioGroup label="Count" value="c" choices={choices} onChange={onChange} />);
    expect(radios.map((radio) => [radio.tabIndex, radio.getAttribute('aria-checked')])).toEqual([[-1, 'false'], [-1, 'false'], [0, 'true']]);
    expect(radios.some((radio) => radio.hasAttribute('aria-pressed'))).toBe(false);
    fireEvent.keyDown(radios[2], { key: 'ArrowRight' });
    expect(onChange).toHaveBeenLastCalledWith('a');
    expect(document.activeElement).toBe(radios[0]);
    fireEvent.keyDown(radios[0], { key: 'ArrowUp' });
    expect(onChange).toHaveBeenLastCalledWith('c');
  });
});
