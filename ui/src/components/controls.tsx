import type { ButtonHTMLAttributes, KeyboardEvent, ReactNode } from 'react';
import { highlightParts } from '../lib/format';
import { moveFocusByKey } from './focus';

type ButtonVariant = 'default' | 'primary' | 'ghost';

const buttonLook: Record<ButtonVariant, string> = {
  default: 'border-edge bg-card text-ink hover:bg-hover',
  primary: 'border-line bg-soft text-on-soft font-semibold hover:brightness-[0.97]',
  ghost: 'border-transparent bg-transparent text-ink2 hover:bg-hover',
};

export function Button({
  variant = 'default',
  type = 'button',
  className = '',
  ...rest
}: ButtonHTMLAttributes<HTMLButtonElement> & { variant?: ButtonVariant }) {
  return (
    <button
      type={type}
      className={`inline-flex h-[34px] items-center gap-1.5 rounded-full border px-3.5 whitespace-nowrap disabled:cursor-default disabled:opacity-50 ${buttonLook[variant]} ${className}`}
      {...rest}
    />
  );
}

/** An icon button; `active` makes it a toggle shown pressed or not, without it it is a plain button. */
export function IconButton({
  label,
  active,
  type = 'button',
  className = '',
  children,
  ...rest
}: ButtonHTMLAttributes<HTMLButtonElement> & { label: string; active?: boolean }) {
  return (
    <button
      type={type}
      title={label}
      aria-label={label}
      aria-pressed={active}
      className={`inline-flex size-[2rem] shrink-0 items-center justify-center rounded-[0.5rem] hover:bg-hover ${active ? 'text-brand' : 'text-ink2'} ${className}`}
      {...rest}
    >
      {children}
    </button>
  );
}

/** The look of a chip, on or off: shared by the toggle chips and the chips of a radio group. */
export function chipClass(on: boolean): string {
  const look = on
    ? 'border-line bg-soft font-semibold text-on-soft'
    : 'border-edge bg-card text-ink2 hover:bg-hover';
  return `inline-flex h-[1.75rem] items-center gap-1 rounded-full border px-2.5 text-[13px] whitespace-nowrap ${look}`;
}

/** A toggle chip, announced pressed or not. A chip among choices of which one holds is a `RadioGroup`. */
export function Chip({
  on,
  type = 'button',
  className = '',
  ...rest
}: ButtonHTMLAttributes<HTMLButtonElement> & { on: boolean }) {
  return <button type={type} aria-pressed={on} className={`${chipClass(on)} ${className}`} {...rest} />;
}

export interface RadioChoice<T extends string> {
  value: T;
  text: ReactNode;
}

const radioKeys = { next: ['ArrowRight', 'ArrowDown'], previous: ['ArrowLeft', 'ArrowUp'] };

/**
 * Choices of which one holds, announced as radio buttons: one stop of the Tab key (the chosen one,
 * else the first), and the arrow keys move to the next or previous choice and choose it.
 */
export function RadioGroup<T extends string>({ label, labelledBy, value, choices, onChange, className = '', look = chipClass }: {
  label?: string;
  labelledBy?: string;
  value: T | null | undefined;
  choices: ReadonlyArray<RadioChoice<T>>;
  onChange: (value: T) => void;
  className?: string;
  look?: (on: boolean) => string;
}) {
  const chosen = choices.findIndex((choice) => choice.value === value);
  const stop = chosen < 0 ? 0 : chosen;
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const radios = [...event.currentTarget.querySelectorAll<HTMLElement>('[role=radio]')];
    const next = moveFocusByKey(event, radios, radios.indexOf(event.target as HTMLElement), radioKeys);
    if (next !== null) onChange(choices[next].value);
  };
  return (
    <div role="radiogroup" aria-label={label} aria-labelledby={labelledBy} className={className} onKeyDown={onKeyDown}>
      {choices.map((choice, at) => (
        <button
          key={choice.value}
          type="button"
          role="radio"
          aria-checked={at === chosen}
          tabIndex={at === stop ? 0 : -1}
          className={look(at === chosen)}
          onClick={() => onChange(choice.value)}
        >
          {choice.text}
        </button>
      ))}
    </div>
  );
}

export function ToolbarDivider() {
  return <span aria-hidden="true" className="mx-[0.375rem] inline-block h-[1.25rem] w-px shrink-0 bg-edge" />;
}

export function Highlight({ text, query }: { text: string; query: string }) {
  if (query.trim() === '') return <>{text}</>;
  return (
    <>
      {highlightParts(text, query).map((part, at) =>
        part.hit ? <mark key={at}>{part.text}</mark> : <span key={at}>{part.text}</span>,
      )}
    </>
  );
}

/** The colour categories, in the order they are offered. */
export const categoryColours: ReadonlyArray<{ name: string; colour: string }> = [
  { name: 'Red', colour: '#e5484d' },
  { name: 'Orange', colour: '#f2994a' },
  { name: 'Yellow', colour: '#e2b93b' },
  { name: 'Green', colour: '#3fa66a' },
  { name: 'Blue', colour: '#378add' },
  { name: 'Purple', colour: '#8e6ad8' },
];

/** A category's colour; names outside the six (say, from an older rule) are grey. */
export function categoryColour(name: string): string {
  return categoryColours.find((category) => category.name === name)?.colour ?? '#999';
}

export function CategoryDot({ name }: { name: string }) {
  return (
    <span
      role="img"
      title={name}
      aria-label={`${name} category`}
      className="inline-block size-[0.625rem] shrink-0 rounded-full"
      style={{ background: categoryColour(name) }}
    />
  );
}

export const fieldClass =
  'block h-[2.25rem] w-full rounded-[10px] border border-edge bg-card px-[0.625rem] text-ink outline-none placeholder:text-ink3 focus:border-line focus-visible:outline-none';

export const fieldLabelClass = 'mb-[0.25rem] block text-[0.75rem] text-ink2';

export const isMac = /mac/i.test(navigator.userAgent);

/** The command modifier of a shortcut: Meta on a Mac, Ctrl elsewhere. */
export function modKey(event: { metaKey: boolean; ctrlKey: boolean }, mac: boolean = isMac): boolean {
  return mac ? event.metaKey : event.ctrlKey;
}

export const modLabel = isMac ? '⌘' : 'Ctrl';
