import { api } from '../../lib/api';
import { textSizes } from '../../lib/theme';
import { useAppStore } from '../../store/useAppStore';
import { syncStatusText } from '../Sidebar';
import { Button } from '../controls';
import { ChoiceRow, labelClass, noteClass, type Choice } from './parts';

// The pages that are rows of choices, one settings key each. `shown` is the choice a page shows
// for the stored value: absent values and, where a row says so, unknown ones show a default.

interface SettingRow {
  label: string;
  key: string;
  choices: ReadonlyArray<Choice>;
  shown: (value: string | undefined) => string | undefined;
}

const whenAbsent = (fallback: string) => (value: string | undefined) => value ?? fallback;
const unless = (other: string, fallback: string, kept: string[] = [other]) =>
  (value: string | undefined) => (value !== undefined && kept.includes(value) ? value : fallback);
const onUnlessOff = unless('off', 'on');

const onOff: Choice[] = [{ value: 'on', text: 'On' }, { value: 'off', text: 'Off' }];

export const bodyDaysRow: SettingRow = {
  label: 'Keep message text on this computer',
  key: 'body_days',
  choices: [
    { value: '0', text: 'All mail' }, { value: '730', text: 'Last 2 years' }, { value: '365', text: 'Last year' },
    { value: '90', text: 'Last 3 months' },
  ],
  shown: whenAbsent('0'),
};

function appearanceRows(systemFamily: string): SettingRow[] {
  return [
    {
      label: 'Font',
      key: 'font',
      choices: [
        { value: 'inter', text: 'Inter' },
        { value: 'nunito', text: 'Nunito (rounded)' },
        { value: 'system', text: systemFamily === '' ? "This computer's font" : `This computer's font (${systemFamily})` },
      ],
      shown: unless('', 'inter', ['nunito', 'system']),
    },
    { label: 'Text size', key: 'text_size', choices: textSizes.map(({ value, label }) => ({ value, text: label })), shown: whenAbsent('15') },
    {
      label: 'Time format',
      key: 'time_format',
      choices: [{ value: '24', text: '24-hour (15:05)' }, { value: '12', text: 'AM / PM (3:05 PM)' }],
      shown: unless('12', '24'),
    },
    {
      label: 'Theme',
      key: 'theme',
      choices: [{ value: 'system', text: 'Match system' }, { value: 'light', text: 'Light' }, { value: 'dark', text: 'Dark' }],
      shown: whenAbsent('system'),
    },
    {
      label: 'Focused inbox',
      key: 'focused_inbox',
      choices: [{ value: 'on', text: 'Split into Focused and Other' }, { value: 'off', text: 'One list' }],
      shown: onUnlessOff,
    },
    {
      label: 'Message list density',
      key: 'density',
      choices: [{ value: 'roomy', text: 'Roomy' }, { value: 'cozy', text: 'Cozy' }, { value: 'compact', text: 'Compact' }],
      shown: whenAbsent('cozy'),
    },
    {
      label: 'Undo send',
      key: 'undo_seconds',
      choices: [
        { value: '0', text: 'Off' }, { value: '5', text: '5 seconds' }, { value: '10', text: '10 seconds' },
        { value: '30', text: '30 seconds' },
      ],
      shown: whenAbsent('10'),
    },
  ];
}

const notificationRows: SettingRow[] = [
  { label: 'Desktop notification when new mail arrives in Focused', key: 'notifications', choices: onOff, shown: whenAbsent('on') },
  {
    label: 'When the window is closed',
    key: 'close_to_tray',
    choices: [{ value: 'on', text: 'Keep running in the tray' }, { value: 'off', text: 'Quit Larkpost' }],
    shown: onUnlessOff,
  },
  {
    label: 'When you log in to this computer',
    key: 'start_at_login',
    choices: [{ value: 'on', text: 'Start Larkpost in the tray' }, { value: 'off', text: 'Do not start Larkpost' }],
    shown: onUnlessOff,
  },
];

export const privacyRows: SettingRow[] = [
  { label: 'Remove trackers from mail', key: 'block_trackers', choices: onOff, shown: onUnlessOff },
  { label: 'Warn about suspicious mail', key: 'phishing_warnings', choices: onOff, shown: onUnlessOff },
  { label: 'Company logos for well-known senders', key: 'brand_logos', choices: onOff, shown: onUnlessOff },
  { label: 'Look for new versions', key: 'update_check', choices: onOff, shown: onUnlessOff },
  { label: 'Anonymous usage count', key: 'usage_stats', choices: onOff, shown: unless('on', 'off') },
];

/** A row of chips bound to its settings key; every choice is stored when it is made. */
export function SettingChoice({ row }: { row: SettingRow }) {
  const value = useAppStore((state) => state.settings[row.key]);
  return (
    <ChoiceRow
      label={row.label}
      value={row.shown(value)}
      choices={row.choices}
      onChange={(chosen) => void useAppStore.getState().setSetting(row.key, chosen).catch(() => undefined)}
    />
  );
}

export function SyncSettings() {
  const accounts = useAppStore((state) => state.accounts);
  const progress = useAppStore((state) => state.progress);
  return (
    <div>
      <SettingChoice row={bodyDaysRow} />
      <p className={noteClass}>
        Sender, subject and date are always kept for all mail, so older messages stay searchable by those. Text of
        older messages is fetched when you open them or use "Search the server for more". Applies from the next sync;
        text already downloaded is kept.
      </p>
      <div className={`${labelClass} mt-5 mb-1.5`}>Sync status</div>
      {accounts.map((account) => {
        const known = progress[account.id];
        return (
          <div key={account.id} className="mb-2 rounded-[10px] border border-edge px-3 py-2">
            <div className="selectable">{account.address}</div>
            <div className={`text-[0.8125rem] ${known?.phase === 'error' ? 'text-danger' : 'text-ink2'}`}>
              {known ? syncStatusText(known) : 'Waiting…'}
            </div>
          </div>
        );
      })}
      <Button className="mt-2" onClick={() => void api.syncNow().catch(() => undefined)}>Sync now</Button>
    </div>
  );
}

export function AppearanceSettings() {
  const systemFamily = useAppStore((state) => state.systemFont.family);
  return <div>{appearanceRows(systemFamily).map((row) => <SettingChoice key={row.key} row={row} />)}</div>;
}

export function NotificationsSettings() {
  return (
    <div>
      {notificationRows.map((row) => <SettingChoice key={row.key} row={row} />)}
      <p className={noteClass}>
        Notifications appear only while Larkpost is running. In the tray it keeps checking for mail; use the tray icon
        to open it again or to quit.
      </p>
    </div>
  );
}
