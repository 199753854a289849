import { useEffect, useRef, useState } from 'react';
import { api } from '../lib/api';
import { lastRecipient, wantsSuggestions, withSuggestion } from '../lib/compose';
import type { ContactSuggestion } from '../lib/types';

export const composerRowClass = 'relative flex items-center border-b border-edge px-4';
export const composerLabelClass = 'w-[4rem] shrink-0 text-ink2';
export const composerFieldClass = 'h-[2.5rem] min-w-0 flex-1 bg-transparent text-ink outline-none placeholder:text-ink3';

/** A recipient field that offers known contacts for the recipient being typed. */
export function AddressInput({ name, value, onChange, autoFocus = false }: {
  name: 'To' | 'Cc' | 'Bcc';
  value: string;
  onChange: (value: string) => void;
  autoFocus?: boolean;
}) {
  const [suggestions, setSuggestions] = useState<ContactSuggestion[]>([]);
  const [open, setOpen] = useState(false);
  const typed = lastRecipient(value);
  const asked = useRef(typed);
  const hide = useRef<ReturnType<typeof setTimeout>>(undefined);

  useEffect(() => {
    asked.current = typed;
    if (!wantsSuggestions(typed)) {
      setSuggestions([]);
      return;
    }
    // An answer for text the user has typed past is dropped; a failure keeps the list as it was.
    api.suggestContacts(typed).then((found) => {
      if (asked.current === typed) setSuggestions(found);
    }, () => undefined);
  }, [typed]);

  useEffect(() => () => clearTimeout(hide.current), []);

  return (
    <div className={composerRowClass}>
      <label htmlFor={`compose-${name}`} className={composerLabelClass}>{name}</label>
      <input
        id={`compose-${name}`}
        className={composerFieldClass}
        value={value}
        autoFocus={autoFocus}
        autoComplete="off"
        spellCheck={false}
        placeholder={name === 'To' ? 'name@example.com' : undefined}
        onChange={(event) => onChange(event.target.value)}
        onFocus={() => {
          clearTimeout(hide.current);
          setOpen(true);
        }}
        // Later than a press on a suggestion, so that the press still counts.
        onBlur={() => {
          hide.current = setTimeout(() => setOpen(false), 150);
        }}
      />
      {open && suggestions.length > 0 && (
        <ul
          role="listbox"
          aria-label={`${name} suggestions`}
          className="absolute top-full left-[4rem] z-30 m-0 min-w-[18rem] list-none rounded-[10px] border border-edge bg-card p-0 py-[0.25rem] shadow-xl"
        >
          {suggestions.map((contact) => (
            <li
              key={contact.address}
              role="option"
              aria-selected={false}
              className="cursor-pointer px-3 py-1.5 hover:bg-hover"
              onMouseDown={(event) => {
                event.preventDefault();
                onChange(withSuggestion(value, contact));
                setSuggestions([]);
              }}
            >
              <div className="text-ink">{contact.name || contact.address}</div>
              {contact.name && <div className="text-[0.75rem] text-ink2">{contact.address}</div>}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
