import { Component, useEffect, useRef, useState, type ErrorInfo, type ReactNode } from 'react';
import { useAppStore } from '../store/useAppStore';
import { Button, isMac, modKey } from './controls';

const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value));

export function PaneResizer({ value, min, max, onChange, label }: {
  value: number;
  min: number;
  max: number;
  onChange: (value: number) => void;
  label: string;
}) {
  const drag = useRef<{ x: number; value: number } | null>(null);
  return (
    <div
      role="separator"
      aria-orientation="vertical"
      aria-label={label}
      aria-valuenow={value}
      aria-valuemin={min}
      aria-valuemax={max}
      tabIndex={0}
      className="group relative z-10 w-px shrink-0 cursor-col-resize bg-edge hover:bg-line"
      onPointerDown={(event) => {
        event.currentTarget.setPointerCapture(event.pointerId);
        drag.current = { x: event.clientX, value };
      }}
      onPointerMove={(event) => {
        if (drag.current) onChange(clamp(drag.current.value + event.clientX - drag.current.x, min, max));
      }}
      onPointerUp={() => {
        drag.current = null;
      }}
      onKeyDown={(event) => {
        if (event.key === 'ArrowLeft') onChange(clamp(value - 16, min, max));
        if (event.key === 'ArrowRight') onChange(clamp(value + 16, min, max));
      }}
    >
      <span aria-hidden="true" className="absolute inset-y-0 -left-[0.25rem] w-[0.5rem]" />
    </div>
  );
}

interface BoundaryState {
  error: unknown;
  resetKey: unknown;
}

/** Keeps one pane's drawing failure to that pane; another folder or message draws it afresh. */
export class PaneErrorBoundary extends Component<{ what: string; resetKey: unknown; children: ReactNode }, BoundaryState> {
  override state: BoundaryState = { error: null, resetKey: this.props.resetKey };

  static getDerivedStateFromError(error: unknown): Partial<BoundaryState> {
    return { error: error ?? new Error('Something went wrong.') };
  }

  static getDerivedStateFromProps(props: { resetKey: unknown }, state: BoundaryState): Partial<BoundaryState> | null {
    if (props.resetKey === state.resetKey) return null;
    return { error: null, resetKey: props.resetKey };
  }

  override componentDidCatch(error: unknown, _info: ErrorInfo) {
    console.error(`${this.props.what} failed to draw`, error);
  }

  override render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div role="alert" className="m-3 rounded-[14px] border border-edge bg-card p-4">
        <p className="m-0 font-semibold">{this.props.what} could not be shown.</p>
        <p className="selectable my-2 text-ink2">{error instanceof Error ? error.message : String(error)}</p>
        <Button onClick={() => this.setState({ error: null })}>Try again</Button>
      </div>
    );
  }
}

/** Whole seconds left until an instant in milliseconds, never below 0; null without an instant. */
export function secondsLeft(sendsAt: number | null, now: number = Date.now()): number | null {
  if (sendsAt === null) return null;
  return Math.max(0, Math.ceil((sendsAt - now) / 1000));
}

export function Toast() {
  const toast = useAppStore((state) => state.toast);
  const [, redraw] = useState(0);
  const sendsAt = toast?.sendsAt ?? null;
  const left = secondsLeft(sendsAt);

  useEffect(() => {
    if (sendsAt === null) return;
    const timer = setInterval(() => redraw((n) => n + 1), 250);
    return () => clearInterval(timer);
  }, [sendsAt]);

  const sent = left === 0;

  if (!toast) return null;
  const text = left === null ? toast.text : left === 0 ? 'Sending…' : `Sending in ${left} ${left === 1 ? 'second' : 'seconds'}`;
  const { dismissToast } = useAppStore.getState();
  return (
    <div
      role="status"
      className="fixed bottom-[1.25rem] left-1/2 z-40 flex max-w-[36rem] -translate-x-1/2 items-center gap-3 rounded-full border border-edge bg-card py-1.5 pr-2 pl-4 shadow-2xl"
    >
      <span className="selectable tabular-nums">{text}</span>
      {toast.action && !sent && (
        <button
          type="button"
          className="rounded-full bg-soft px-3 py-1 font-semibold text-on-soft"
          onClick={() => {
            dismissToast();
            toast.action!.run();
          }}
        >
          {toast.action.label}
        </button>
      )}
      <button type="button" aria-label="Dismiss" className="rounded-full px-2 py-1 text-ink3 hover:bg-hover" onClick={dismissToast}>
        ✕
      </button>
    </div>
  );
}

function fromTextField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName);
}

/** The window's keys. The store is read at the moment of each key; they rest while a dialog or screen covers the panes. */
export function handleShortcut(event: KeyboardEvent, mac: boolean = isMac): void {
  const store = useAppStore.getState();
  if (store.dialog !== null || store.welcome || store.whatsNew !== null || store.sourceOf !== null) return;
  const key = event.key.toLowerCase();
  const mod = modKey(event, mac);
  if (mod && key === 'n') {
    event.preventDefault();
    store.compose();
    return;
  }
  if (fromTextField(event.target) || store.draft !== null) return;
  const targets = store.targets();
  const each = (run: (id: number) => void) => targets.forEach(run);
  if (mod) {
    if (key === 'r' && event.shiftKey) store.reply('reply-all');
    else if (key === 'r') store.reply('reply');
    else if (key === 'f') store.reply('forward');
    else if (key === 'z') {
      const action = store.toast?.action;
      if (action) {
        store.dismissToast();
        action.run();
      }
    } else if (key === 'u') each((id) => void store.setFlags(id, { unread: true }));
    else if (key === 'q' && !mac) each((id) => void store.setFlags(id, { unread: false }));
    else return;
    event.preventDefault();
    return;
  }
  if (event.ctrlKey || event.altKey || event.metaKey) return;
  if (key === 'delete' && targets.length > 0) void store.deleteMessages(targets);
  else if (key === 'backspace' && targets.length > 0) void store.moveMessages(targets, { role: 'archive' });
  else if (key === 'insert' && store.detail) void store.setFlags(store.detail.id, { flagged: !store.detail.flagged });
  else if (key === 'arrowdown') store.step(1);
  else if (key === 'arrowup') store.step(-1);
  else return;
  event.preventDefault();
}
