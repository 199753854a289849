import { IconTrash } from '@tabler/icons-react';
import { useEffect, useState } from 'react';
import { api } from '../../lib/api';
import { errorText } from '../../lib/commands';
import { parseSenderList } from '../../lib/messageFrame';
import type { Rule } from '../../lib/types';
import { useAppStore } from '../../store/useAppStore';
import { Button, IconButton, categoryColours, fieldClass, fieldLabelClass } from '../controls';
import { privacyRows, SettingChoice } from './GeneralSettings';
import { NoUpdateCheck } from './AboutSettings';
import { ErrorLine, labelClass, noteClass } from './parts';

const explanations: Record<string, string> = {
  block_trackers: 'Hidden images that report when you open a message are removed, and tracking codes are taken out of links. The message says how many were found.',
  phishing_warnings: "A warning appears when your mail server could not confirm the sender, when the sender's name claims to be a company the address does not belong to, when a link shows one site but leads to another, or when an address imitates ordinary letters with look-alike ones from another alphabet.",
  brand_logos: 'The logos are part of Larkpost, so nothing is looked up online. A logo appears only when the address belongs to that company and your mail server confirmed the sender; while Larkpost is still learning which server that is, or if yours does no such checks, senders keep their initials.',
  update_check: 'A few times a day Larkpost downloads one small public file that says which version is the newest, and tells you when yours is older. The request carries nothing about you or this computer.',
  usage_stats: 'Once a day Larkpost tells the project that one more copy is in use. Knowing that people rely on it is what motivates the maintainer to keep the code maintained in the long term. It is sent only if you switch it on. The request carries no name, address, mail or identifier, and the server keeps only totals.',
};

function SenderList({ settingKey, empty, button, show }: {
  settingKey: 'blocked_senders' | 'image_senders';
  empty: string;
  button: string;
  show: (entry: string) => string;
}) {
  const entries = parseSenderList(useAppStore((state) => state.settings[settingKey]));
  if (entries.length === 0) return <p className="text-ink2">{empty}</p>;
  const takeOff = (entry: string) => {
    const kept = entries.filter((other) => other !== entry);
    void useAppStore.getState().setSetting(settingKey, JSON.stringify(kept)).catch(() => undefined);
  };
  return (
    <ul aria-label={settingKey === 'blocked_senders' ? 'Blocked senders' : 'Senders whose images are always shown'} className="m-0 list-none rounded-[10px] border border-edge p-0">
      {entries.map((entry) => (
        <li key={entry} className="flex items-center justify-between gap-2 border-b border-edge px-3 py-1.5 last:border-b-0">
          <span className="selectable truncate">{show(entry)}</span>
          <Button onClick={() => takeOff(entry)}>{button}</Button>
        </li>
      ))}
    </ul>
  );
}

const headingClass = 'mt-6 mb-1 text-[0.9375rem] font-semibold';

export function PrivacySettings() {
  const { updateCheck, usageCount } = useAppStore((state) => state.release);
  return (
    <div>
      {privacyRows.map((row) => {
        // A switch for a request this build never makes would promise what it cannot keep.
        if (row.key === 'usage_stats' && !usageCount) return null;
        if (row.key === 'update_check' && !updateCheck) {
          return (
            <div key={row.key} className="mb-4">
              <div className={`${labelClass} mb-1.5`}>{row.label}</div>
              <p className="m-0">
                <NoUpdateCheck />
              </p>
            </div>
          );
        }
        return (
          <div key={row.key} className="mb-4">
            <SettingChoice row={row} />
            <p className={`${noteClass} -mt-2`}>{explanations[row.key]}</p>
          </div>
        );
      })}
      <h4 className={headingClass}>Blocked senders</h4>
      <p className={noteClass}>
        Mail from these senders goes straight to Junk, without a notification. To block someone, right-click one of
        their messages and choose "Block sender". Larkpost does the moving, so it happens while Larkpost is running.
      </p>
      <SenderList
        settingKey="blocked_senders"
        empty="Nobody is blocked."
        button="Unblock"
        show={(entry) => (entry.startsWith('@') ? `Everyone at ${entry.slice(1)}` : entry)}
      />
      <h4 className={headingClass}>Senders whose images are always shown</h4>
      <p className={noteClass}>
        Pictures from the internet load without asking for these senders. Add one with "Always from this sender" above
        a message.
      </p>
      <SenderList settingKey="image_senders" empty="No senders yet." button="Remove" show={(entry) => entry} />
      <p className={`${noteClass} mt-6`}>
        Always on: the mail database is encrypted, passwords stay in the system's password store, and pictures from
        the internet are loaded only when you ask.
      </p>
    </div>
  );
}

export const ruleActions: ReadonlyArray<{ value: string; label: string }> = [
  { value: 'move', label: 'Move to folder' },
  { value: 'category', label: 'Set category' },
  { value: 'flag', label: 'Flag' },
  { value: 'read', label: 'Mark as read' },
  { value: 'delete', label: 'Delete' },
];

export const newRuleTemplate: Rule = {
  id: 0, name: '', enabled: true, fromContains: '', subjectContains: '', action: 'move', target: 'Archive',
};

export function ruleSummary(rule: Rule): string {
  const parts = [];
  if (rule.fromContains !== '') parts.push(`from "${rule.fromContains}"`);
  if (rule.subjectContains !== '') parts.push(`subject "${rule.subjectContains}"`);
  const label = ruleActions.find((action) => action.value === rule.action)?.label ?? rule.action;
  const target = rule.action === 'move' || rule.action === 'category' ? `: ${rule.target}` : '';
  return `${parts.join(' and ')} → ${label}${target}`;
}

/** The target an action starts with when it is chosen in the editor. */
const startingTarget = (action: string) => (action === 'category' ? 'Blue' : action === 'move' ? 'Archive' : '');

export function RulesSettings() {
  const [rules, setRules] = useState<Rule[]>([]);
  const [editing, setEditing] = useState<Rule | null>(null);
  const [error, setError] = useState('');

  const reload = () => api.listRules().then(setRules, () => undefined);
  useEffect(() => {
    void reload();
  }, []);

  const quietly = (work: Promise<unknown>) => void work.then(reload, () => undefined);
  const edit = (fields: Partial<Rule>) => setEditing((rule) => (rule ? { ...rule, ...fields } : rule));

  const save = async () => {
    if (!editing) return;
    try {
      await api.saveRule(editing);
      setEditing(null);
      setError('');
      await reload();
    } catch (reason) {
      setError(errorText(reason));
    }
  };

  return (
    <div>
      <p className={noteClass}>Rules run on new mail arriving in the inbox while Larkpost is open. The first rule that matches is applied.</p>
      {rules.map((rule) => (
        <div key={rule.id} className="mb-2 flex items-center gap-2 rounded-[10px] border border-edge px-3 py-1.5">
          <input
            type="checkbox"
            aria-label={`Enable ${rule.name}`}
            checked={rule.enabled}
            onChange={(event) => quietly(api.saveRule({ ...rule, enabled: event.target.checked }))}
          />
          <button type="button" className="min-w-0 flex-1 text-left" onClick={() => setEditing({ ...rule })}>
            <div className="truncate">{rule.name}</div>
            <div className="truncate text-[0.8125rem] text-ink2">{ruleSummary(rule)}</div>
          </button>
          <IconButton label={`Delete ${rule.name}`} onClick={() => quietly(api.deleteRule(rule.id))}>
            <IconTrash size={16} />
          </IconButton>
        </div>
      ))}
      {!editing && (
        <Button variant="primary" className="mt-2" onClick={() => setEditing({ ...newRuleTemplate })}>New rule</Button>
      )}
      {editing && (
        <div className="mt-3 rounded-[10px] border border-edge p-3">
          <label className="block">
            <span className={fieldLabelClass}>Name</span>
            <input className={fieldClass} placeholder="Newsletters to Archive" value={editing.name} onChange={(event) => edit({ name: event.target.value })} />
          </label>
          <div className="mt-3 grid grid-cols-2 gap-3">
            <label className="block">
              <span className={fieldLabelClass}>Sender contains</span>
              <input className={fieldClass} placeholder="newsletter@" value={editing.fromContains} onChange={(event) => edit({ fromContains: event.target.value })} />
            </label>
            <label className="block">
              <span className={fieldLabelClass}>Subject contains</span>
              <input className={fieldClass} value={editing.subjectContains} onChange={(event) => edit({ subjectContains: event.target.value })} />
            </label>
            <label className="block">
              <span className={fieldLabelClass}>Then</span>
              <select
                aria-label="Then"
                className={fieldClass}
                value={editing.action}
                onChange={(event) => edit({ action: event.target.value, target: startingTarget(event.target.value) })}
              >
                {ruleActions.map((action) => <option key={action.value} value={action.value}>{action.label}</option>)}
              </select>
            </label>
            {editing.action === 'move' && (
              <label className="block">
                <span className={fieldLabelClass}>Folder name</span>
                <input className={fieldClass} value={editing.target} onChange={(event) => edit({ target: event.target.value })} />
              </label>
            )}
            {editing.action === 'category' && (
              <label className="block">
                <span className={fieldLabelClass}>Category</span>
                <select aria-label="Category" className={fieldClass} value={editing.target} onChange={(event) => edit({ target: event.target.value })}>
                  {categoryColours.map(({ name }) => <option key={name} value={name}>{name}</option>)}
                </select>
              </label>
            )}
          </div>
          <div className="mt-3 flex gap-2">
            <Button variant="primary" onClick={() => void save()}>Save rule</Button>
            <Button onClick={() => {
              setEditing(null);
              setError('');
            }}>
              Cancel
            </Button>
          </div>
          <ErrorLine text={error} />
        </div>
      )}
    </div>
  );
}
