import {
  IconBell, IconCloudDownload, IconFilter, IconHeart, IconInfoCircle, IconPalette, IconShieldLock, IconSignature,
  IconUserCircle, IconX, type Icon,
} from '@tabler/icons-react';
import type { ReactNode } from 'react';
import type { SettingsPage } from '../../store/state';
import { useAppStore } from '../../store/useAppStore';
import { IconButton } from '../controls';
import { AboutSettings, SponsorSettings } from './AboutSettings';
import { AccountsSettings } from './AccountsSettings';
import { AppearanceSettings, NotificationsSettings, SyncSettings } from './GeneralSettings';
import { Modal } from './parts';
import { PrivacySettings, RulesSettings } from './PrivacySettings';
import { SignaturesSettings } from './SignaturesSettings';

export const settingsSections: ReadonlyArray<{ key: SettingsPage; title: string; icon: Icon }> = [
  { key: 'accounts', title: 'Accounts', icon: IconUserCircle },
  { key: 'signatures', title: 'Signatures', icon: IconSignature },
  { key: 'sync', title: 'Sync and storage', icon: IconCloudDownload },
  { key: 'appearance', title: 'Appearance', icon: IconPalette },
  { key: 'privacy', title: 'Privacy', icon: IconShieldLock },
  { key: 'rules', title: 'Rules', icon: IconFilter },
  { key: 'notifications', title: 'Notifications', icon: IconBell },
  { key: 'about', title: 'About', icon: IconInfoCircle },
  { key: 'sponsor', title: 'Sponsor', icon: IconHeart },
];

const pages: Record<SettingsPage, () => ReactNode> = {
  accounts: () => <AccountsSettings />,
  signatures: () => <SignaturesSettings />,
  sync: () => <SyncSettings />,
  appearance: () => <AppearanceSettings />,
  privacy: () => <PrivacySettings />,
  rules: () => <RulesSettings />,
  notifications: () => <NotificationsSettings />,
  about: () => <AboutSettings />,
  sponsor: () => <SponsorSettings />,
};

export function SettingsDialog() {
  const page = useAppStore((state) => state.settingsPage);
  // Asking for sponsors without a page to sponsor on would be a promise the build cannot keep.
  const sponsorPage = useAppStore((state) => state.release.links.sponsor);
  const sections = settingsSections.filter((entry) => entry.key !== 'sponsor' || sponsorPage !== '');
  const { setDialog } = useAppStore.getState();
  const close = () => setDialog(null);
  const section = sections.find((entry) => entry.key === page) ?? sections[0];
  return (
    <Modal
      label="Settings"
      onClose={close}
      boxClass="flex h-[560px] w-[820px] overflow-hidden"
      initial={(box) => box.querySelector<HTMLElement>('nav [aria-current=page]')}
    >
      <nav aria-label="Settings sections" className="flex w-[210px] shrink-0 flex-col gap-0.5 border-r border-edge bg-canvas p-3">
        <h2 className="mx-2 mt-1 mb-3 text-[1.0625rem] font-semibold">Settings</h2>
        {sections.map(({ key, title, icon: SectionIcon }) => {
          const current = key === section.key;
          const sponsor = key === 'sponsor';
          return (
            <button
              key={key}
              type="button"
              aria-current={current ? 'page' : undefined}
              className={`flex items-center gap-2.5 rounded-[0.5rem] px-2 py-1.5 text-left ${current ? 'bg-sel font-semibold' : 'hover:bg-hover'} ${sponsor ? 'text-danger' : ''}`}
              onClick={() => setDialog('settings', key)}
            >
              <SectionIcon size={18} className={sponsor ? 'text-danger' : 'text-ink3'} />
              {title}
            </button>
          );
        })}
      </nav>
      <div className="min-w-0 flex-1 overflow-y-auto">
        <header className="sticky top-0 z-10 flex items-center justify-between bg-card px-6 pt-5 pb-3">
          <h3 className="m-0 text-[1.125rem] font-semibold">{section.title}</h3>
          <IconButton label="Close settings" onClick={close}>
            <IconX size={18} />
          </IconButton>
        </header>
        <div className="px-6 pb-6">{pages[section.key]()}</div>
      </div>
    </Modal>
  );
}
