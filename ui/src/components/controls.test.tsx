import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { CategoryDot, Highlight, modKey } from './controls';
import { ContextMenu, contextMenuPosition, MenuButton, type MenuItem } from './menus';

afterEach(cleanup);

describe('controls', () => {
  it('marks each search word in a highlight and nothing else', () => {
    const { container } = render(<Highlight text="Invoice 2024-11" query="inv 2024" />);
    expect([...container.querySelectorAll('mark')].map((mark) => mark.textContent)).toEqual(['Inv', '2024']);
    expect(container.textContent).toBe('Invoice 2024-11');
  });

  it('draws an unknown category as a grey dot named after it', () => {
    render(<CategoryDot name="Teal" />);
    const dot = screen.getByRole('img', { name: 'Teal category' });
    expect(dot.getAttribute('title')).toBe('Teal');
    expect(dot.style.background).toBe('rgb(153, 153, 153)');
  });

  it.each([
    [true, { metaKey: true, ctrlKey: false }, true],
    [true, { metaKey: false, ctrlKey: true }, false],
    [false, { metaKey: false, ctrlKey: true }, true],
    [false, { metaKey: true, ctrlKey: false }, false],
  ])('modKey on a Mac: %s', (mac, event, held) => {
    expect(modKey(event, mac)).toBe(held);
  });
});

describe('menus', () => {
  it('keeps a context menu inside the window', () => {
    expect(contextMenuPosition(500, 600, 16, 1200, 700)).toEqual({ left: 500, top: 172 });
    expect(contextMenuPosition(1100, 50, 3, 1200, 700)).toEqual({ left: 970, top: 50 });
  });

  it('closes the whole menu when a submenu entry is chosen, then runs it', () => {
    const chosen = vi.fn();
    const entries: MenuItem[] = [
      { label: 'Move to', icon: null, submenu: [{ label: 'Archive', onSelect: chosen }] },
      'divider',
      { label: 'Delete', onSelect: vi.fn(), danger: true },
    ];
    render(<MenuButton label="More actions" entries={() => entries}>…</MenuButton>);
    fireEvent.click(screen.getByRole('button', { name: 'More actions' }));
    const submenu = screen.getByRole('menuitem', { name: /Move to/ });
    expect(submenu.getAttribute('aria-expanded')).toBe('false');
    fireEvent.click(submenu);
    fireEvent.click(screen.getByRole('menuitem', { name: 'Archive' }));
    expect(chosen).toHaveBeenCalledOnce();
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('closes a menu on Escape and on a press outside', () => {
    render(<MenuButton label="More" entries={() => [{ label: 'One', onSelect: vi.fn() }]}>…</MenuButton>);
    const button = screen.getByRole('button', { name: 'More' });
    fireEvent.click(button);
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    fireEvent.click(button);
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('calls onClose before running a context menu entry, and not for presses inside the panel', () => {
    const order: string[] = [];
    const onClose = vi.fn(() => order.push('close'));
    render(<ContextMenu x={10} y={10} entries={[{ label: 'Pin', onSelect: () => order.push('pin'), checked: true }]} onClose={onClose} />);
    fireEvent.mouseDown(screen.getByRole('menu'));
    expect(onClose).not.toHaveBeenCalled();
    const entry = screen.getByRole('menuitem', { name: /Pin/ });
    expect(entry.textContent).toContain('✓');
    fireEvent.click(entry);
    expect(order).toEqual(['close', 'pin']);
  });
});
