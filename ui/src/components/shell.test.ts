import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useAppStore } from '../store/useAppStore';
import { handleShortcut, secondsLeft } from './shell';

function press(key: string, init: KeyboardEventInit = {}, target: HTMLElement = document.body) {
  const event = new KeyboardEvent('keydown', { key, cancelable: true, bubbles: true, ...init });
  Object.defineProperty(event, 'target', { value: target });
  return event;
}

describe('window keys', () => {
  let calls: Record<string, ReturnType<typeof vi.fn>>;
  beforeEach(() => {
    calls = { compose: vi.fn(), reply: vi.fn(), setFlags: vi.fn(), deleteMessages: vi.fn(), moveMessages: vi.fn(), step: vi.fn() };
    useAppStore.setState({ ...calls, selected: [], messageId: null, draft: null, detail: null });
  });

  it.each([
    // key, modifiers, on a Mac, in a text field, the action expected (null: none, default kept)
    ['n', { ctrlKey: true }, false, true, 'compose'],
    ['r', { ctrlKey: true }, false, true, null],
    ['r', { ctrlKey: true, shiftKey: true }, false, false, 'reply'],
    ['q', { metaKey: true }, true, false, null],
    ['u', { metaKey: true }, true, false, 'setFlags'],
    ['Delete', {}, false, false, null],
  ] as const)('%s %j (mac %s, text field %s) runs %s', (key, modifiers, mac, inField, action) => {
    useAppStore.setState({ messageId: 7 });
    if (key === 'Delete') useAppStore.setState({ messageId: null });
    const event = press(key, modifiers, inField ? document.createElement('input') : document.body);
    handleShortcut(event, mac);
    const ran = Object.entries(calls).filter(([, spy]) => spy.mock.calls.length > 0).map(([name]) => name);
    expect(ran).toEqual(action === null ? [] : [action]);
    if (key === 'q' || key === 'Delete') expect(event.defaultPrevented).toBe(false);
  });

  it('deletes every selected message and archives them with Backspace', () => {
    useAppStore.setState({ selected: [1, 2, 3], messageId: 1 });
    handleShortcut(press('Delete'), false);
    expect(calls.deleteMessages).toHaveBeenCalledWith([1, 2, 3]);
    handleShortcut(press('Backspace', { shiftKey: true }), false);
    expect(calls.moveMessages).toHaveBeenCalledWith([1, 2, 3], { role: 'archive' });
  });

  it.each([
    [{ dialog: 'settings' as const }],
    [{ dialog: 'add-account' as const }],
    [{ welcome: true }],
    [{ whatsNew: { version: '0.1.4', changes: ['x'] } }],
  ])('rests while %j covers the window', (covering) => {
    useAppStore.setState({ selected: [1], messageId: 1, ...covering });
    const keys = [press('n', { ctrlKey: true }), press('Delete'), press('ArrowDown')];
    for (const event of keys) handleShortcut(event, false);
    expect(Object.values(calls).every((spy) => spy.mock.calls.length === 0)).toBe(true);
    expect(keys.some((event) => event.defaultPrevented)).toBe(false);
    useAppStore.setState({ dialog: null, welcome: false, whatsNew: null });
  });

  it('counts whole seconds up and stops at zero', () => {
    expect(secondsLeft(null)).toBeNull();
    expect(secondsLeft(10_000, 5_001)).toBe(5);
    expect(secondsLeft(10_000, 9_000)).toBe(1);
    expect(secondsLeft(10_000, 12_000)).toBe(0);
  });
});
