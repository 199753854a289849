import {
  IconAlertTriangle, IconCalendar, IconFlag, IconPaperclip, IconPin, IconSearch, IconTrash, IconX,
} from '@tabler/icons-react';
import {
  memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent,
} from 'react';
import { dayGroupLabel, listDate } from '../lib/format';
import { authWarning, senderWarning } from '../lib/mailSafety';
import type { DateFilter, MessageSummary } from '../lib/types';
import { currentFolder, isSearching, rowKey, sameSummary, type ComposeDraft, type OnlyChip } from '../store/state';
import { useAppStore } from '../store/useAppStore';
import { CategoryDot, Chip, Highlight, IconButton, ToolbarDivider, modKey, modLabel } from './controls';
import { Toolbar, setFocusHome } from './focus';
import { ContextMenu, type MenuItem } from './menus';
import { dragMimeType, messageMenuItems, type DragPayload } from './messageMenu';
import { AvatarPicture, SenderAvatar } from './SenderAvatar';

interface Group<T> {
  key: string;
  label: string;
  entries: T[];
}

/** Consecutive entries with the same label form a group; a label that comes back opens another. */
export function groupRuns<T>(list: T[], labelOf: (entry: T) => string): Group<T>[] {
  const groups: Group<T>[] = [];
  const seen = new Map<string, number>();
  for (const entry of list) {
    const label = labelOf(entry);
    const last = groups[groups.length - 1];
    if (last && last.label === label) {
      last.entries.push(entry);
      continue;
    }
    const count = (seen.get(label) ?? 0) + 1;
    seen.set(label, count);
    groups.push({ key: count === 1 ? label : `${label}#${count}`, label, entries: [entry] });
  }
  return groups;
}

/** Local midnight of the day: row dates and day groups change only when it does. */
const startOfToday = () => {
  const now = new Date();
  return new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
};

export const dateRangeChoices: ReadonlyArray<{ value: DateFilter; label: string }> = [
  { value: 'any', label: 'Any time' },
  { value: 'past-year', label: 'Past year' },
  { value: 'older-1y', label: 'Older than 1 year' },
  { value: 'older-2y', label: 'Older than 2 years' },
];

/** Local midnight of a chosen date plus some days, in whole Unix seconds. */
export function dayStartPlus(isoDate: string, days: number): number {
  const [year, month, day] = isoDate.split('-').map(Number);
  return Math.floor(new Date(year, month - 1, day + days).getTime() / 1000);
}

type OpenMenu = (x: number, y: number, message: MessageSummary) => void;

/** What a row needs of the settings and accounts, read once by the list for all its rows. */
export interface RowLook {
  warnings: boolean;
  logos: boolean;
  servers: ReadonlyMap<number, string | null>;
}

const SELECTED = 1;
const OPEN = 2;

export const MessageRow = memo(function MessageRow({ message, today, query, look, onMenu, position, setSize, current }: {
  message: MessageSummary;
  today: number;
  query: string;
  look: RowLook;
  onMenu: OpenMenu;
  position: number;
  setSize: number;
  /** The list's one stop of the Tab key. */
  current: boolean;
}) {
  const { id } = message;
  // Each row follows only its own selection, so selecting one row redraws two rows, not the list.
  const state = useAppStore((store) => (store.selected.includes(id) ? SELECTED : 0) | (store.messageId === id ? OPEN : 0));
  const selected = (state & SELECTED) !== 0;
  const open = (state & OPEN) !== 0;
  const { warnings } = look;
  const server = look.servers.get(message.accountId) ?? null;
  const { auth, fromName, fromAddress } = message;
  const warning = useMemo(
    () => (warnings ? (authWarning(auth, server) ?? senderWarning(fromName, fromAddress)) : null),
    [warnings, auth, server, fromName, fromAddress],
  );
  const searching = query !== '';
  const choose = (event: MouseEvent | KeyboardEvent) => {
    const { selectMessage } = useAppStore.getState();
    if (event.ctrlKey || event.metaKey) void selectMessage(id, 'toggle');
    else if (event.shiftKey) void selectMessage(id, 'range');
    else void selectMessage(id, 'single');
  };
  return (
    <div
      role="option"
      aria-selected={selected}
      aria-posinset={position}
      aria-setsize={setSize}
      tabIndex={current ? 0 : -1}
      draggable
      data-testid="message-row"
      className={`flex cursor-default gap-3 border-b border-edge px-3 outline-offset-[-2px] ${selected || open ? 'bg-sel' : 'hover:bg-hover'}`}
      style={{ paddingTop: 'var(--row-pad)', paddingBottom: 'var(--row-pad)' }}
      onClick={choose}
      onKeyDown={(event) => {
        if (event.key === 'Enter') void useAppStore.getState().selectMessage(id, 'single');
        // The menu key, or Shift+F10, opens the row's menu under it, as a right click does.
        if (event.key === 'ContextMenu' || (event.key === 'F10' && event.shiftKey)) {
          event.preventDefault();
          const box = event.currentTarget.getBoundingClientRect();
          onMenu(box.left + 24, box.bottom, message);
        }
      }}
      onMouseEnter={() => useAppStore.getState().prefetch(id)}
      onContextMenu={(event) => {
        event.preventDefault();
        onMenu(event.clientX, event.clientY, message);
      }}
      onDragStart={(event) => {
        const { selected: chosen } = useAppStore.getState();
        const payload: DragPayload = { ids: chosen.includes(id) ? chosen : [id], accountId: message.accountId };
        event.dataTransfer.setData(dragMimeType, JSON.stringify(payload));
        event.dataTransfer.effectAllowed = 'move';
      }}
    >
      <AvatarPicture name={fromName || fromAddress} address={fromAddress} auth={auth} server={server} logos={look.logos} />
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-1.5">
          <span className={`truncate ${message.unread ? 'font-semibold' : ''}`}>
            <Highlight text={fromName || fromAddress} query={query} />
          </span>
          {warning && (
            <span role="img" aria-label="Suspicious message" title={`Be careful: ${warning}`} className="shrink-0 text-[#b7791f]">
              <IconAlertTriangle size={15} />
            </span>
          )}
          {message.unread && <span role="img" aria-label="Unread" className="size-[7px] shrink-0 rounded-full bg-dot" />}
          <span className="flex-1" />
          {message.categories.map((name) => <CategoryDot key={name} name={name} />)}
          {message.hasAttachment && <IconPaperclip size={14} className="shrink-0 text-ink3" aria-label="Has attachments" />}
          {message.flagged && <IconFlag size={14} className="shrink-0 text-danger" aria-label="Flagged" />}
          {message.pinned && <IconPin size={14} className="shrink-0 text-brand" aria-label="Pinned" />}
          <span className={`shrink-0 text-[0.8rem] ${message.unread ? 'text-brand' : 'text-ink3'}`}>
            {listDate(message.date, new Date(today))}
          </span>
        </div>
        <div className={`truncate ${message.unread ? 'font-semibold text-ink' : 'text-ink2'}`}>
          {message.subject === '' ? '(no subject)' : <Highlight text={message.subject} query={query} />}
        </div>
        <div className="truncate text-[0.85rem] text-ink3">
          {searching ? `${message.folderName} · ${message.accountAddress}` : message.preview || ' '}
        </div>
      </div>
    </div>
  );
}, (before, after) =>
  before.today === after.today && before.query === after.query && before.look === after.look
  && before.onMenu === after.onMenu && before.position === after.position && before.setSize === after.setSize
  && before.current === after.current && sameSummary(before.message, after.message));

const draftText = (html: string) => html.replace(/<[^>]*>/g, ' ').replaceAll('&nbsp;', ' ').trim() || ' ';

export const DraftRow = memo(function DraftRow({ draft, today, position, setSize, current }: {
  draft: ComposeDraft;
  today: number;
  position: number;
  setSize: number;
  current: boolean;
}) {
  const open = useAppStore((state) => state.draft?.id !== undefined && state.draft.id === draft.id);
  const [hover, setHover] = useState(false);
  const openIt = () => useAppStore.getState().openDraft(draft.id!);
  return (
    <div
      role="option"
      aria-selected={open}
      aria-posinset={position}
      aria-setsize={setSize}
      tabIndex={current ? 0 : -1}
      className={`relative flex cursor-default gap-3 border-b border-edge px-3 ${open ? 'bg-sel' : 'hover:bg-hover'}`}
      style={{ paddingTop: 'var(--row-pad)', paddingBottom: 'var(--row-pad)' }}
      onClick={openIt}
      onKeyDown={(event) => {
        if (event.key === 'Enter') openIt();
      }}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
    >
      <SenderAvatar name={draft.to === '' ? 'Draft' : draft.to} />
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-2">
          <span className="truncate">{draft.to === '' ? '(no recipient)' : draft.to}</span>
          <span className="flex-1" />
          {!hover && <span className="shrink-0 text-[0.8rem] text-ink3">{listDate(draft.updatedAt ?? 0, new Date(today))}</span>}
        </div>
        <div className="truncate text-ink2">{draft.subject === '' ? '(no subject)' : draft.subject}</div>
        <div className="truncate text-[0.85rem] text-ink3">{draftText(draft.html)}</div>
      </div>
      {hover && !open && (
        <IconButton
          label="Discard draft"
          className="absolute top-1 right-1"
          onClick={(event) => {
            event.stopPropagation();
            void useAppStore.getState().deleteDraft(draft.id!).catch(() => undefined);
          }}
        >
          <IconTrash size={16} />
        </IconButton>
      )}
    </div>
  );
});

export function SearchFilterBar() {
  const filters = useAppStore((state) => state.filters);
  const accounts = useAppStore((state) => state.accounts);
  const setFilters = useAppStore((state) => state.setFilters);
  const onDate = (key: 'after' | 'before', days: number) => (value: string) =>
    setFilters({ [key]: value === '' ? null : dayStartPlus(value, days) });
  return (
    <Toolbar label="Search filters" className="flex flex-wrap items-center gap-1.5 px-3 pb-2">
      <Chip on={filters.accountId === null} onClick={() => setFilters({ accountId: null })}>All accounts</Chip>
      {accounts.map((account) => (
        <Chip key={account.id} on={filters.accountId === account.id} onClick={() => setFilters({ accountId: account.id })}>
          {account.address}
        </Chip>
      ))}
      <ToolbarDivider />
      <Chip on={filters.hasAttachment} onClick={() => setFilters({ hasAttachment: !filters.hasAttachment })}>
        <IconPaperclip size={14} />
        Has attachment
      </Chip>
      <ToolbarDivider />
      {dateRangeChoices.map((choice) => (
        <Chip key={choice.value} on={filters.date === choice.value} onClick={() => setFilters({ date: choice.value })}>
          {choice.label}
        </Chip>
      ))}
      <Chip on={filters.date === 'custom'} onClick={() => setFilters({ date: 'custom' })}>
        <IconCalendar size={14} />
        Custom range
      </Chip>
      {filters.date === 'custom' && (
        <span className="flex items-center gap-1.5 text-[13px] text-ink2">
          <input type="date" aria-label="From date" className="rounded-md border border-edge bg-card px-1" onChange={(event) => onDate('after', 0)(event.target.value)} />
          to
          <input type="date" aria-label="To date" className="rounded-md border border-edge bg-card px-1" onChange={(event) => onDate('before', 1)(event.target.value)} />
        </span>
      )}
    </Toolbar>
  );
}

const chips: ReadonlyArray<{ value: OnlyChip; label: string }> = [
  { value: 'all', label: 'All' },
  { value: 'unread', label: 'Unread' },
  { value: 'flagged', label: 'Flagged' },
  { value: 'other', label: 'Other' },
];

function emptyText(hasFolder: boolean, searching: boolean, only: OnlyChip): string {
  if (searching) return 'No mail matches. Try fewer words or another date range.';
  if (!hasFolder) return 'Add an account to see your mail.';
  if (only === 'other') return 'No mailings here.';
  if (only === 'all') return 'This folder is empty.';
  return `No ${only} mail here.`;
}

function passesChip(message: MessageSummary, only: OnlyChip): boolean {
  if (only === 'unread') return message.unread;
  if (only === 'flagged') return message.flagged;
  return true;
}

/** One line of the list as drawn: a group's heading, a draft stored here or a message. */
export type ListLine =
  | { kind: 'heading'; group: number }
  | { kind: 'draft'; group: number; draft: ComposeDraft; position: number }
  | { kind: 'message'; group: number; message: MessageSummary; position: number };

export interface ListLayout {
  sections: Array<{ key: string; label: string }>;
  lines: ListLine[];
  /** The number of rows a screen reader is told of, drawn or not. */
  rows: number;
}

/** The drafts written here, then the message groups, as one run of lines. */
export function layOut(drafts: ComposeDraft[], groups: Group<MessageSummary>[]): ListLayout {
  const sections: ListLayout['sections'] = [];
  const lines: ListLine[] = [];
  let rows = 0;
  if (drafts.length > 0) {
    sections.push({ key: 'written-here', label: 'Written here' });
    lines.push({ kind: 'heading', group: 0 });
    for (const draft of drafts) lines.push({ kind: 'draft', group: 0, draft, position: ++rows });
  }
  for (const { key, label, entries } of groups) {
    const group = sections.push({ key, label }) - 1;
    lines.push({ kind: 'heading', group });
    for (const message of entries) lines.push({ kind: 'message', group, message, position: ++rows });
  }
  return { sections, lines, rows };
}

export interface LineSizes {
  row: number;
  heading: number;
}

/** Where each line starts; one entry more than lines, the last being the whole height. */
export function lineTops(lines: ListLine[], sizes: LineSizes): number[] {
  const tops = [0];
  for (const line of lines) tops.push(tops[tops.length - 1] + (line.kind === 'heading' ? sizes.heading : sizes.row));
  return tops;
}

/** The lines [first, end) that reach into the band from `top` to `bottom`. */
export function linesBetween(tops: number[], top: number, bottom: number): { first: number; end: number } {
  const count = tops.length - 1;
  // The first line that ends below `top`, and the first that starts at or below `bottom`.
  const search = (below: (at: number) => boolean) => {
    let low = 0;
    let high = count;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (below(middle)) high = middle;
      else low = middle + 1;
    }
    return low;
  };
  const first = search((at) => tops[at + 1] > top);
  const end = Math.max(first, search((at) => tops[at] >= bottom));
  return { first, end };
}

/** Until a drawn line says otherwise: the cozy density at the default text size. */
const guessedSizes: LineSizes = { row: 75, heading: 34 };

/** The heights of a row and a heading drawn in the list; undefined for a kind not drawn. */
function drawnHeights(list: HTMLElement): Partial<LineSizes> {
  // Fractions count: rows of 83.45 pixels put the 2,000th a whole screen off when rounded.
  return {
    row: list.querySelector('[role=option]')?.getBoundingClientRect().height,
    heading: list.querySelector('[data-heading]')?.getBoundingClientRect().height,
  };
}

/** The sizes with the heights that were drawn; `before` itself when nothing changes. */
function withHeights(before: LineSizes, { row, heading }: Partial<LineSizes>): LineSizes {
  const next = { row: row || before.row, heading: heading || before.heading };
  return next.row === before.row && next.heading === before.heading ? before : next;
}

export function MessageList({ width }: { width: number }) {
  const items = useAppStore((state) => state.items);
  const pinned = useAppStore((state) => state.pinned);
  const hasMore = useAppStore((state) => state.hasMore);
  const query = useAppStore((state) => state.query);
  const only = useAppStore((state) => state.only);
  const listLoaded = useAppStore((state) => state.listLoaded);
  const drafts = useAppStore((state) => state.drafts);
  const focusedInbox = useAppStore((state) => state.settings.focused_inbox !== 'off');
  const warnings = useAppStore((state) => state.settings.phishing_warnings !== 'off');
  const logos = useAppStore((state) => state.settings.brand_logos !== 'off');
  const serverKey = useAppStore((state) =>
    state.accounts.map((account) => `${account.id}:${account.authServer ?? ''}`).join(','));
  const folderRole = useAppStore((state) => currentFolder(state)?.role ?? null);
  const folderAccount = useAppStore((state) => currentFolder(state)?.accountId ?? null);
  const hasFolder = folderRole !== null;
  const searching = isSearching({ query });
  const trimmed = query.trim();
  const search = useRef<HTMLInputElement>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const listbox = useRef<HTMLDivElement>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; entries: MenuItem[] } | null>(null);
  const [view, setView] = useState({ top: 0, height: 0 });
  const [sizes, setSizes] = useState(guessedSizes);

  // A new day only when the loaded list changes, as the rows read their dates against it.
  const today = useMemo(startOfToday, [items, pinned]);

  // A message's day heading is worked out once a day: a change to one message regroups the list
  // without reading every date again.
  const dayLabels = useMemo(() => new Map<number, string>(), [today]);
  const groups = useMemo(() => {
    if (searching) return groupRuns(items, (message) => String(new Date(message.date * 1000).getFullYear()));
    const now = new Date(today);
    const shownPinned = pinned.filter((message) => passesChip(message, only));
    const dayOf = ({ date }: MessageSummary) => {
      let label = dayLabels.get(date);
      if (label === undefined) dayLabels.set(date, (label = dayGroupLabel(date, now)));
      return label;
    };
    const rest = groupRuns(items.filter((message) => !message.pinned), dayOf);
    return shownPinned.length > 0 ? [{ key: 'Pinned', label: 'Pinned', entries: shownPinned }, ...rest] : rest;
  }, [items, pinned, searching, only, today, dayLabels]);

  const writtenHere = useMemo(
    () => (!searching && folderRole === 'drafts' ? drafts.filter((draft) => draft.accountId === folderAccount) : []),
    [drafts, searching, folderRole, folderAccount],
  );

  const layout = useMemo(() => layOut(writtenHere, groups), [writtenHere, groups]);
  const tops = useMemo(() => lineTops(layout.lines, sizes), [layout, sizes]);

  // The list is one stop of the Tab key: the open message's row, else the open draft's, else the first.
  const messageId = useAppStore((state) => state.messageId);
  const draftId = useAppStore((state) => state.draft?.id ?? null);
  const currentLine = useMemo(() => {
    const { lines } = layout;
    let at = messageId === null ? -1 : lines.findIndex((line) => line.kind === 'message' && line.message.id === messageId);
    if (at < 0 && draftId !== null) at = lines.findIndex((line) => line.kind === 'draft' && line.draft.id === draftId);
    if (at < 0) at = lines.findIndex((line) => line.kind !== 'heading');
    return at;
  }, [layout, messageId, draftId]);

  // The rows keep their look until an account's sender-check server changes.
  const servers = useMemo(
    () => new Map(useAppStore.getState().accounts.map((account) => [account.id, account.authServer])),
    [serverKey],
  );
  const look = useMemo<RowLook>(() => ({ warnings, logos, servers }), [warnings, logos, servers]);

  const openMenu = useCallback<OpenMenu>((x, y, message) => setMenu({ x, y, entries: messageMenuItems(message) }), []);
  const closeMenu = useCallback(() => setMenu(null), []);

  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      const key = event.key.toLowerCase();
      if (modKey(event) && (key === 'k' || key === 'e')) {
        event.preventDefault();
        search.current?.focus();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  // Only the rows in view and a screen's worth either side are drawn. Their places follow from the
  // height of a drawn row and heading, read when the list is first on screen and again whenever the
  // drawn lines change size (density, text size, font), never on an ordinary redraw.
  const measure = useCallback(() => {
    const list = listbox.current;
    const box = scroller.current;
    if (!list || !box) return;
    const heights = drawnHeights(list);
    setSizes((before) => withHeights(before, heights));
    setView((before) => (before.top === box.scrollTop && before.height === box.clientHeight
      ? before
      : { top: box.scrollTop, height: box.clientHeight }));
  }, []);
  useEffect(() => {
    const observer = new ResizeObserver(measure);
    observer.observe(scroller.current!);
    observer.observe(listbox.current!);
    return () => observer.disconnect();
  }, [measure]);

  // A message chosen by keys or by the store (the next one after a delete) comes into view, drawn.
  const placed = useRef({ layout, tops, currentLine });
  useLayoutEffect(() => {
    placed.current = { layout, tops, currentLine };
  }, [layout, tops, currentLine]);
  const bringIntoView = useCallback((index: number) => {
    const box = scroller.current;
    const { tops: at } = placed.current;
    if (!box || index < 0) return;
    if (at[index] < box.scrollTop) box.scrollTop = Math.floor(at[index]);
    else if (at[index + 1] > box.scrollTop + box.clientHeight) box.scrollTop = Math.ceil(at[index + 1] - box.clientHeight);
  }, []);

  // Focus asked for the current row (see `setFocusHome`), with the element that had it when asked:
  // it is given once the row is drawn, unless the user has put the focus elsewhere meanwhile.
  const focusWanted = useRef<{ from: Element | null } | null>(null);
  const [, askFocus] = useState(0);
  const wantFocus = useCallback(() => {
    focusWanted.current = { from: document.activeElement };
    askFocus((count) => count + 1);
  }, []);
  useEffect(() => {
    setFocusHome(wantFocus);
    return () => setFocusHome(null);
  }, [wantFocus]);

  useEffect(() => useAppStore.subscribe((state, before) => {
    if (state.messageId === before.messageId || state.messageId === null) return;
    const { layout: { lines } } = placed.current;
    bringIntoView(lines.findIndex((line) => line.kind === 'message' && line.message.id === state.messageId));
    // The focus follows the selection while it is in the list: the arrow keys move both.
    if (listbox.current?.contains(document.activeElement)) wantFocus();
  }), [bringIntoView, wantFocus]);

  useEffect(() => {
    const wanted = focusWanted.current;
    const list = listbox.current;
    if (!wanted || !list) return;
    const active = document.activeElement;
    if (active !== wanted.from && active !== null && active !== document.body && !list.contains(active)) {
      focusWanted.current = null;
      return;
    }
    const row = list.querySelector<HTMLElement>('[role=option][tabindex="0"]');
    if (row) {
      focusWanted.current = null;
      row.focus();
      return;
    }
    // A row scrolled into view is drawn once the scroll has been seen: wait for it. A row the user
    // scrolled away from stays where it is, and the list itself holds the focus.
    const box = scroller.current;
    const { tops: at } = placed.current;
    const coming = box !== null && currentLine >= 0
      && at[currentLine + 1] > box.scrollTop && at[currentLine] < box.scrollTop + box.clientHeight;
    if (!coming) {
      focusWanted.current = null;
      list.focus();
    }
  });

  // Before the first layout (and where there is none) a window's height stands in for the view.
  const height = view.height || window.innerHeight;
  const { first, end } = linesBetween(tops, view.top - height, view.top + 2 * height);
  const drawn: Array<{ group: number; lines: ListLine[] }> = [];
  for (const line of layout.lines.slice(first, end)) {
    const last = drawn[drawn.length - 1];
    if (last && last.group === line.group) last.lines.push(line);
    else drawn.push({ group: line.group, lines: [line] });
  }

  // The first frame shows the rows drawn with the guessed sizes, which reach past the view whatever
  // the density, with the list's whole height from the sizes measured here, so that its scroll bar
  // is right at once. The state takes them from the observer's first report, once that frame is on
  // screen: setting it here drew the list a second time, and laid the window out again, before the
  // first screen could show.
  useLayoutEffect(() => {
    const list = listbox.current;
    const measured = list ? withHeights(sizes, drawnHeights(list)) : sizes;
    if (!list || measured === sizes) return;
    const measuredTops = lineTops(layout.lines, measured);
    list.style.paddingBottom = `${measuredTops[measuredTops.length - 1] - measuredTops[end]}px`;
    // Only for the first frame: from then on the state holds the sizes.
  }, []);

  const { setQuery, setOnly, loadMore, searchServer } = useAppStore.getState();
  const empty = items.length === 0 && pinned.length === 0 && writtenHere.length === 0;
  return (
    <section aria-label="Messages" className="flex h-full shrink-0 flex-col border-r border-edge bg-card" style={{ width }}>
      <div className="p-3 pb-2">
        <label className={`flex h-[2.25rem] items-center gap-2 rounded-[10px] border px-2.5 focus-within:border-line ${query !== '' ? 'border-line bg-card' : 'border-transparent bg-canvas'}`}>
          <IconSearch size={16} className="shrink-0 text-ink3" />
          <input
            ref={search}
            value={query}
            placeholder="Search mail"
            title="Try from:name, has:attachment or before:2024-01-31"
            aria-label="Search mail"
            className="min-w-0 flex-1 bg-transparent text-ink outline-none placeholder:text-ink3"
            onChange={(event) => setQuery(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Escape') setQuery('');
            }}
          />
          {query !== ''
            ? (
              <IconButton label="Clear search" className="size-[1.5rem]" onClick={() => setQuery('')}>
                <IconX size={14} />
              </IconButton>
            )
            : <span className="shrink-0 text-[0.75rem] text-ink3">{modLabel} K</span>}
        </label>
      </div>
      {searching
        ? (
          <>
            <SearchFilterBar />
            <div className="flex px-3 pb-1 text-[0.75rem] text-ink3">
              <span>{items.length === 1 ? '1 result' : `${items.length} results`}</span>
              <span className="flex-1" />
              <span>Newest first</span>
            </div>
          </>
        )
        : (
          <Toolbar label="Show" className="flex gap-1.5 px-3 pb-2">
            {chips
              .filter((chip) => chip.value !== 'other' || (folderRole === 'inbox' && focusedInbox))
              .map((chip) => (
                <Chip key={chip.value} on={only === chip.value} onClick={() => setOnly(chip.value)}>{chip.label}</Chip>
              ))}
          </Toolbar>
        )}
      <div
        ref={scroller}
        className="min-h-0 flex-1 overflow-y-auto"
        onScroll={(event) => {
          const list = event.currentTarget;
          setView({ top: list.scrollTop, height: list.clientHeight });
          if (hasMore && list.scrollHeight - list.scrollTop - list.clientHeight < 600) void loadMore().catch(() => undefined);
        }}
      >
        <div
          ref={listbox}
          role="listbox"
          aria-multiselectable="true"
          aria-label="Message list"
          // The list itself is the Tab stop only while its current row is scrolled away, not drawn.
          tabIndex={currentLine >= first && currentLine < end ? -1 : 0}
          className="outline-offset-[-2px]"
          style={{ paddingTop: tops[first], paddingBottom: tops[tops.length - 1] - tops[end] }}
          onFocus={(event) => {
            if (event.target === event.currentTarget && currentLine >= 0) wantFocus();
          }}
        >
          {drawn.map(({ group, lines }) => {
            const { key, label } = layout.sections[group];
            return (
              <div key={key} role="group" aria-label={label}>
                {lines.map((line) => {
                  if (line.kind === 'heading') return <GroupHeader key="heading" label={label} />;
                  if (line.kind === 'draft') {
                    return (
                      <DraftRow
                        key={`draft-${line.draft.id}`}
                        draft={line.draft}
                        today={today}
                        position={line.position}
                        setSize={layout.rows}
                        current={line === layout.lines[currentLine]}
                      />
                    );
                  }
                  return (
                    <MessageRow
                      key={rowKey(line.message)}
                      message={line.message}
                      today={today}
                      query={trimmed}
                      look={look}
                      onMenu={openMenu}
                      position={line.position}
                      setSize={layout.rows}
                      current={line === layout.lines[currentLine]}
                    />
                  );
                })}
              </div>
            );
          })}
        </div>
        {empty && listLoaded && (
          <p className="m-0 px-6 py-10 text-center text-ink3">{emptyText(hasFolder, searching, only)}</p>
        )}
        {searching && (
          <div className="flex justify-center p-3">
            <button type="button" className="rounded-full px-3 py-1 text-brand hover:bg-hover" onClick={() => void searchServer()}>
              Search the server for more
            </button>
          </div>
        )}
      </div>
      {menu && <ContextMenu x={menu.x} y={menu.y} entries={menu.entries} onClose={closeMenu} />}
    </section>
  );
}

function GroupHeader({ label }: { label: string }) {
  return <div aria-hidden="true" data-heading className="bg-card px-3 pt-3 pb-1 text-[0.75rem] font-semibold text-ink3">{label}</div>;
}
