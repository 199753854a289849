import { useRef, type ReactNode } from 'react';
import { RadioGroup } from '../controls';
import { useFocusScope } from '../focus';

export const labelClass = 'text-[0.75rem] text-ink2';
export const noteClass = 'text-[0.8125rem] text-ink2';

export interface Choice {
  value: string;
  text: string;
}

/** One setting as a row of chips; a value that matches no choice turns no chip on. */
export function ChoiceRow({ label, value, choices, onChange }: {
  label: string;
  value: string | undefined;
  choices: ReadonlyArray<Choice>;
  onChange: (value: string) => void;
}) {
  return (
    <div className="mb-4">
      <div className={`${labelClass} mb-1.5`}>{label}</div>
      <RadioGroup label={label} value={value} choices={choices} onChange={onChange} className="flex flex-wrap gap-1.5" />
    </div>
  );
}

export function ErrorLine({ text }: { text: string }) {
  if (text === '') return null;
  return <p role="alert" className="selectable my-2 text-danger">{text}</p>;
}

/** A link that looks like text: it opens an outside page or switches a view. */
export function LinkButton({ onClick, children }: { onClick: () => void; children: ReactNode }) {
  return (
    <button type="button" className="text-brand underline-offset-2 hover:underline" onClick={onClick}>
      {children}
    </button>
  );
}

/**
 * A modal box over the window, dimmed behind. A press on the dimmed backdrop itself closes it, as
 * does Escape inside the box; a press that starts in the box and ends outside does not. The box
 * holds the focus while it is open (see `useFocusScope`), starting on `initial` or its first control.
 */
export function Modal({ label, labelledBy, onClose, margin = 16, layer = 'z-30', boxClass, initial, children }: {
  label?: string;
  labelledBy?: string;
  onClose: () => void;
  margin?: number;
  layer?: string;
  boxClass: string;
  initial?: (box: HTMLElement) => HTMLElement | null;
  children: ReactNode;
}) {
  const box = useRef<HTMLDivElement>(null);
  useFocusScope(box, { modal: true, initial: initial && (() => (box.current ? initial(box.current) : null)) });
  return (
    <div
      className={`fixed inset-0 ${layer} flex items-center justify-center bg-black/30`}
      style={{ padding: margin }}
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div
        ref={box}
        tabIndex={-1}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        aria-labelledby={labelledBy}
        className={`max-h-full max-w-full rounded-[14px] outline-none border border-edge bg-card text-ink shadow-2xl ${boxClass}`}
        onKeyDown={(event) => {
          if (event.key === 'Escape') {
            event.stopPropagation();
            onClose();
          }
        }}
      >
        {children}
      </div>
    </div>
  );
}
