import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { IconButton } from './controls';
import { moveFocusByKey, useFocusScope } from './focus';

export interface MenuAction {
  label: string;
  icon?: ReactNode;
  onSelect: () => void;
  danger?: boolean;
  checked?: boolean;
}

export interface MenuSubmenu {
  label: string;
  icon: ReactNode;
  submenu: Array<{ label: string; onSelect: () => void }>;
}

export interface MenuCustom {
  custom: (close: () => void) => ReactNode;
}

/** One entry of a menu: a divider line, custom content, a submenu or an action. */
export type MenuItem = 'divider' | MenuCustom | MenuSubmenu | MenuAction;

const panelClass =
  'min-w-[12rem] rounded-[10px] border border-edge bg-card py-[0.25rem] shadow-xl z-30';

const rowClass = 'flex w-full items-center gap-2 px-3 py-1.5 text-left hover:bg-hover';

function IconColumn({ children }: { children?: ReactNode }) {
  return <span className="inline-flex w-[18px] shrink-0 items-center justify-center">{children}</span>;
}

export function SubMenu({ label, icon, entries, close }: {
  label: string;
  icon: ReactNode;
  entries: MenuSubmenu['submenu'];
  close: () => void;
}) {
  const [open, setOpen] = useState(false);
  return (
    <div>
      <button type="button" role="menuitem" tabIndex={-1} aria-expanded={open} className={`${rowClass} text-ink`} onClick={() => setOpen(!open)}>
        <IconColumn>{icon}</IconColumn>
        <span className="flex-1">{label}</span>
        <span aria-hidden="true" className="text-ink3">{open ? '▾' : '▸'}</span>
      </button>
      {open && (
        <div role="menu" aria-label={label} className="max-h-[14rem] overflow-y-auto border-y border-edge bg-canvas">
          {entries.map((entry, at) => (
            <button
              key={at}
              type="button"
              role="menuitem"
              tabIndex={-1}
              className="block w-full py-1 pr-3 pl-[38px] text-left text-[13px] text-ink hover:bg-hover"
              onClick={() => {
                close();
                entry.onSelect();
              }}
            >
              {entry.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

export function MenuItems({ entries, close }: { entries: MenuItem[]; close: () => void }) {
  return (
    <>
      {entries.map((entry, at) => {
        if (entry === 'divider') return <div key={at} role="separator" className="my-1 h-px bg-edge" />;
        if ('custom' in entry) return <div key={at}>{entry.custom(close)}</div>;
        if ('submenu' in entry) {
          return <SubMenu key={at} label={entry.label} icon={entry.icon} entries={entry.submenu} close={close} />;
        }
        return (
          <button
            key={at}
            type="button"
            role="menuitem"
            tabIndex={-1}
            className={`${rowClass} ${entry.danger ? 'text-danger' : 'text-ink'}`}
            onClick={() => {
              close();
              entry.onSelect();
            }}
          >
            <IconColumn>{entry.checked ? '✓' : entry.icon}</IconColumn>
            <span>{entry.label}</span>
          </button>
        );
      })}
    </>
  );
}

const vertical = { next: ['ArrowDown'], previous: ['ArrowUp'] };

/**
 * The panel of an open menu: it takes the focus on its first entry, the arrow keys, Home and End
 * move between entries, and Escape or Tab close it, giving the focus back to what opened it.
 */
function MenuPanel({ label, className, style, entries, close }: {
  label?: string;
  className: string;
  style?: { left: number; top: number };
  entries: MenuItem[];
  close: () => void;
}) {
  const panel = useRef<HTMLDivElement>(null);
  const items = () => [...(panel.current?.querySelectorAll<HTMLElement>('button:not(:disabled)') ?? [])];
  useFocusScope(panel, { initial: () => items()[0] ?? null });
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === 'Escape' || event.key === 'Tab') {
      event.preventDefault();
      event.stopPropagation();
      close();
      return;
    }
    const all = items();
    moveFocusByKey(event, all, all.indexOf(document.activeElement as HTMLElement), vertical);
  };
  return (
    <div
      ref={panel}
      role="menu"
      aria-label={label}
      className={className}
      style={style}
      onKeyDown={onKeyDown}
      onMouseDown={(event) => event.stopPropagation()}
      onContextMenu={(event) => {
        event.preventDefault();
        event.stopPropagation();
      }}
    >
      <MenuItems entries={entries} close={close} />
    </div>
  );
}

/** A button with a drop-down menu; the entries are made when the menu opens, from the state then. */
export function MenuButton({ label, children, entries, align = 'left', className = '' }: {
  label: string;
  children: ReactNode;
  entries: () => MenuItem[];
  align?: 'left' | 'right';
  className?: string;
}) {
  const [open, setOpen] = useState<MenuItem[] | null>(null);
  const holder = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      if (!holder.current?.contains(event.target as Node)) setOpen(null);
    };
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key === 'Escape') setOpen(null);
    };
    document.addEventListener('mousedown', onPress);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onPress);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);

  return (
    <div ref={holder} className="relative inline-block">
      <IconButton
        label={label}
        aria-haspopup="menu"
        aria-expanded={open !== null}
        className={className}
        onClick={() => setOpen(open ? null : entries())}
      >
        {children}
      </IconButton>
      {open && (
        <MenuPanel
          label={label}
          className={`absolute top-full mt-[0.25rem] ${align === 'right' ? 'right-0' : 'left-0'} ${panelClass}`}
          entries={open}
          close={() => setOpen(null)}
        />
      )}
    </div>
  );
}

/** Where a context menu's panel goes so that it stays inside the window. */
export function contextMenuPosition(
  x: number,
  y: number,
  entryCount: number,
  windowWidth: number,
  windowHeight: number,
): { left: number; top: number } {
  return {
    left: Math.min(x, windowWidth - 230),
    top: Math.min(y, windowHeight - 32 * entryCount - 16),
  };
}

export function ContextMenu({ x, y, entries, onClose }: {
  x: number;
  y: number;
  entries: MenuItem[];
  onClose: () => void;
}) {
  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [onClose]);

  const { left, top } = contextMenuPosition(x, y, entries.length, window.innerWidth, window.innerHeight);
  return (
    <div
      className="fixed inset-0 z-30"
      onMouseDown={onClose}
      onContextMenu={(event) => {
        event.preventDefault();
        onClose();
      }}
    >
      <MenuPanel className={`fixed ${panelClass}`} style={{ left, top }} entries={entries} close={onClose} />
    </div>
  );
}
