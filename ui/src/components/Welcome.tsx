import {
  IconArrowLeft, IconArrowRight, IconBrandGoogle, IconCheck, IconCode, IconEyeOff, IconHeart, IconLock, IconMail,
  IconPaperclip, IconShieldCheck, IconUserHeart, type Icon,
} from '@tabler/icons-react';
import { useEffect, useId, useRef, useState, type ButtonHTMLAttributes, type ReactNode } from 'react';
import productIcon from '../../../config/icons/larkpost.svg';
import { api } from '../lib/api';
import { openOutside } from '../lib/links';
import { textSizes } from '../lib/theme';
import { useAppStore } from '../store/useAppStore';
import { Button, RadioGroup, modLabel } from './controls';
import { isTopModal, useFocusScope } from './focus';
import { presetAccountKind } from './settings/AddAccountDialog';
import { LinkButton, Modal } from './settings/parts';

export const welcomeSteps = ['Welcome', 'Account', 'Look', 'Ready'] as const;

const open = (url: string) => openOutside(api.openLink, url);

function WelcomeButton({ className = '', ...rest }: ButtonHTMLAttributes<HTMLButtonElement>) {
  return (
    <button
      type="button"
      className={`inline-flex h-[2.75rem] items-center gap-1.5 rounded-full bg-brand px-5 font-semibold text-card disabled:opacity-40 ${className}`}
      {...rest}
    />
  );
}

function FeatureRow({ icon: RowIcon, title, children }: { icon: Icon; title: string; children: ReactNode }) {
  return (
    <div className="flex gap-3">
      <span className="flex size-[2.25rem] shrink-0 items-center justify-center rounded-[10px] bg-soft text-on-soft">
        <RowIcon size={18} />
      </span>
      <div>
        <div className="font-semibold">{title}</div>
        <div className="text-ink2">{children}</div>
      </div>
    </div>
  );
}

const welcomeChoiceClass = (chosen: boolean) =>
  `rounded-full border px-3.5 py-1.5 ${chosen ? 'border-line bg-soft font-semibold text-on-soft' : 'border-edge hover:bg-hover'}`;

function WelcomeChoice({ label, value, choices, onChange }: {
  label: string;
  value: string | null;
  choices: ReadonlyArray<{ value: string; text: string }>;
  onChange: (value: string) => void;
}) {
  return (
    <div className="mb-4">
      <div className="mb-1.5 text-[0.8125rem] text-ink2">{label}</div>
      <RadioGroup label={label} value={value} choices={choices} onChange={onChange} className="flex flex-wrap gap-2" look={welcomeChoiceClass} />
    </div>
  );
}

function PreviewRow({ avatar, colour, name, children, shifted = false }: {
  avatar: ReactNode;
  colour: string;
  name: string;
  children: ReactNode;
  shifted?: boolean;
}) {
  return (
    <div className={`flex items-center gap-3 rounded-[14px] bg-card p-3 shadow-md ${shifted ? 'ml-[1.5rem]' : ''}`}>
      <span className="flex size-[2.25rem] shrink-0 items-center justify-center rounded-full text-white" style={{ background: colour }}>{avatar}</span>
      <div className="min-w-0 flex-1">
        <div className="font-semibold">{name}</div>
        {children}
      </div>
    </div>
  );
}

function WelcomePreview() {
  return (
    <div aria-hidden="true" className="flex w-full max-w-[380px] flex-col gap-4">
      <PreviewRow avatar={<IconMail size={18} />} colour="#1f1f1e" name="Northwind Events">
        <div className="flex items-center gap-2 text-[0.8125rem]">
          <span className="size-2 rounded-full bg-brand" />
          <span className="text-ink2">9:41</span>
          <span className="truncate">Event announcement content</span>
        </div>
      </PreviewRow>
      <PreviewRow avatar="PS" colour="#6b7280" name="PayPaI Security Team" shifted>
        <span className="inline-flex items-center gap-1 rounded-full bg-warn px-2 text-[0.75rem] text-on-warn">
          <IconShieldCheck size={14} /> Sender not confirmed
        </span>
      </PreviewRow>
      <PreviewRow avatar={<IconPaperclip size={18} />} colour="#1DB954" name="Weekly digest">
        <span className="inline-flex items-center gap-1 rounded-full bg-soft px-2 text-[0.75rem] text-on-soft">
          <IconEyeOff size={14} /> 2 trackers removed
        </span>
      </PreviewRow>
    </div>
  );
}

const usageFacts = [
  'The app version', 'The package type, such as deb', 'The system, such as linux', 'The processor type',
  'The month of installation', 'If it is the first request of the day, week or month, or ever',
];

export function Welcome() {
  const accounts = useAppStore((state) => state.accounts);
  const settings = useAppStore((state) => state.settings);
  const { usageCount, links } = useAppStore((state) => state.release);
  const [step, setStep] = useState(0);
  const [showFacts, setShowFacts] = useState(false);
  const [startCount] = useState(accounts.length);
  const usageTitle = useId();
  const { setSetting, setDialog, setWelcome } = useAppStore.getState();
  const store = (key: string, value: string) => void setSetting(key, value).catch(() => undefined);
  const usage = settings.usage_stats === 'on' || settings.usage_stats === 'off' ? settings.usage_stats : null;
  const unanswered = usageCount && usage === null;

  // An account added from the Account step moves the screens on by themselves.
  useEffect(() => {
    if (step === 1 && accounts.length > startCount) setStep(2);
  }, [accounts.length, startCount, step]);

  // The screens take the focus on their step's heading, and again on every step, so that the keys
  // and a screen reader start at the top of what is new; not while the account form is over them.
  const screens = useRef<HTMLDivElement>(null);
  const heading = () => screens.current?.querySelector<HTMLElement>('h1') ?? null;
  useFocusScope(screens, { modal: true, initial: heading });
  const shownStep = useRef(step);
  useEffect(() => {
    if (shownStep.current === step) return;
    shownStep.current = step;
    if (isTopModal(screens.current)) heading()?.focus();
  }, [step]);

  const finish = () => {
    store('onboarded', 'yes');
    setWelcome(false);
  };
  const addAccount = (kind: 'google' | 'imap') => {
    presetAccountKind(kind);
    setDialog('add-account');
  };
  const next = (
    <>
      {' '}
      <IconArrowRight size={18} />
    </>
  );

  let content: ReactNode;
  let main: ReactNode;
  if (step === 0) {
    content = (
      <>
        <h1 tabIndex={-1} className="outline-none m-0 text-[34px] leading-tight font-semibold">Mail that stays yours</h1>
        <p className="text-[17px] text-ink2">
          Larkpost is an open-source mail app for Gmail and any other mail account. It keeps your mail on this
          computer and tells no one what you read.
        </p>
        <div className="mt-6 flex flex-col gap-4">
          <FeatureRow icon={IconLock} title="Private by design">Your mail is stored encrypted on this computer. No tracking, no ads.</FeatureRow>
          <FeatureRow icon={IconShieldCheck} title="Watches your back">Trackers are removed and suspicious messages are flagged before you click.</FeatureRow>
          <FeatureRow icon={IconMail} title="All your mail in one place">Several accounts, one inbox, and search that reaches back years.</FeatureRow>
          <FeatureRow icon={IconCode} title="Free and open source">
            No price, no ads. Every line of code is public, so you can check it yourself.
            {links.code !== '' && (
              <>
                {' '}
                <LinkButton onClick={() => open(links.code)}>View the code</LinkButton>
              </>
            )}
          </FeatureRow>
        </div>
      </>
    );
    main = <WelcomeButton onClick={() => setStep(1)}>Get started{next}</WelcomeButton>;
  } else if (step === 1) {
    const added = accounts.length === 1 ? accounts[0].address : `${accounts.length} accounts`;
    content = (
      <>
        <h1 tabIndex={-1} className="outline-none m-0 text-[30px] leading-tight font-semibold">Add your mail account</h1>
        <p className="text-ink2">Your password or sign-in is kept in your system's password store, never in Larkpost's files.</p>
        {accounts.length > 0 && (
          <p className="inline-flex items-center gap-1.5 rounded-full bg-soft px-3 py-1 text-on-soft">
            <IconCheck size={16} />
            {added} added
          </p>
        )}
        <div className="mt-4 flex flex-col gap-3">
          {([
            ['google', IconBrandGoogle, 'Gmail', 'With an app password from your Google account'],
            ['imap', IconMail, 'Other mail account', 'Any provider, with your address and password (IMAP)'],
          ] as const).map(([kind, KindIcon, title, text]) => (
            <button key={kind} type="button" className="flex items-center gap-3 rounded-[14px] border border-edge p-4 text-left hover:bg-hover" onClick={() => addAccount(kind)}>
              <KindIcon size={24} />
              <span className="flex-1">
                <span className="block font-semibold">{title}</span>
                <span className="block text-ink2">{text}</span>
              </span>
              <IconArrowRight size={18} />
            </button>
          ))}
        </div>
      </>
    );
    main = accounts.length > 0
      ? <WelcomeButton onClick={() => setStep(2)}>Continue{next}</WelcomeButton>
      : <Button onClick={() => setStep(2)}>Do this later</Button>;
  } else if (step === 2) {
    content = (
      <>
        <h1 tabIndex={-1} className="outline-none m-0 text-[30px] leading-tight font-semibold">Make it yours</h1>
        <p className="mt-2 mb-5 text-ink2">You can change all of this later in Settings.</p>
        <WelcomeChoice
          label="Theme"
          value={settings.theme ?? 'system'}
          choices={[{ value: 'system', text: 'Match my computer' }, { value: 'light', text: 'Light' }, { value: 'dark', text: 'Dark' }]}
          onChange={(value) => store('theme', value)}
        />
        <WelcomeChoice
          label="Text size"
          value={settings.text_size ?? '15'}
          choices={textSizes.map(({ value, label }) => ({ value, text: label }))}
          onChange={(value) => store('text_size', value)}
        />
        <WelcomeChoice
          label="Time"
          value={settings.time_format === '12' ? '12' : '24'}
          choices={[{ value: '24', text: '15:05' }, { value: '12', text: '3:05 PM' }]}
          onChange={(value) => store('time_format', value)}
        />
        {/* The question is asked only where the build has somewhere to send the count. */}
        {usageCount && (
          <>
            <div className="mt-2 rounded-[14px] border border-edge p-4">
              <div className="flex gap-3">
                <IconUserHeart size={22} className="shrink-0 text-brand" />
                <div>
                  <div id={usageTitle} className="font-semibold">Let me know you're here</div>
                  <p className="my-1 text-ink2">
                    Larkpost is free, and I build it in my spare time. I can't see who uses it, by design. If you say yes,
                    your copy sends one anonymous signal a day, and I see a number go up by one. That number is what keeps
                    me maintaining it.
                  </p>
                  <p className="m-0 text-ink2">No name, no address, no mail. <span className="italic">The maintainer</span></p>
                </div>
              </div>
            </div>
            <div className="mt-3 flex items-center gap-2">
              <RadioGroup
                labelledBy={usageTitle}
                className="flex gap-2"
                value={usage}
                choices={[{ value: 'on', text: 'Count me in' }, { value: 'off', text: 'No, thanks' }]}
                onChange={(value) => store('usage_stats', value)}
                look={welcomeChoiceClass}
              />
              <span className="flex-1" />
              <LinkButton onClick={() => setShowFacts((shown) => !shown)}>{showFacts ? 'Hide what is sent' : 'See what is sent'}</LinkButton>
            </div>
            {showFacts && (
              <div className="mt-3 rounded-[14px] bg-soft p-3 text-on-soft">
                <div className="mb-2 font-semibold">Everything the request contains</div>
                <div className="flex flex-wrap gap-1.5">
                  {usageFacts.map((fact) => <span key={fact} className="rounded-full bg-card px-2 py-0.5 text-[0.75rem] text-ink">{fact}</span>)}
                </div>
                <p className="mb-0 flex items-center gap-1.5 text-[0.8125rem]">
                  <IconLock size={14} />
                  Never your name, address, mail or any identifier.
                  {links.privacy !== '' && (
                    <>
                      {' '}
                      <LinkButton onClick={() => open(links.privacy)}>Privacy page</LinkButton>
                    </>
                  )}
                </p>
              </div>
            )}
          </>
        )}
      </>
    );
    main = (
      <>
        <WelcomeButton disabled={unanswered} onClick={() => setStep(3)}>Continue{next}</WelcomeButton>
        {unanswered && <span role="status" className="text-ink2">Answer above to continue</span>}
      </>
    );
  } else {
    content = (
      <>
        <span className="flex size-[3.5rem] items-center justify-center rounded-[14px] bg-soft text-on-soft">
          <IconCheck size={30} />
        </span>
        <h1 tabIndex={-1} className="outline-none mt-4 mb-0 text-[30px] leading-tight font-semibold">You're all set</h1>
        <p className="text-ink2">
          {accounts.length > 0
            ? 'Your mail is downloading in the background. The newest messages appear first; older ones follow.'
            : 'Add an account any time from Settings, under Accounts.'}
        </p>
        <div className="my-4 flex flex-col gap-2">
          {[[`${modLabel} K`, 'Search all your mail'], [`${modLabel} N`, 'Write a new message'], ['Right-click', 'Block a sender, snooze, move or view the source']].map(([keys, text]) => (
            <div key={keys} className="flex items-center gap-3">
              <kbd className="min-w-[92px] rounded-[8px] border border-edge bg-canvas px-2 py-1 text-center font-sans">{keys}</kbd>
              <span>{text}</span>
            </div>
          ))}
        </div>
        {links.sponsor !== '' && (
          <div className="flex gap-3 rounded-[14px] border border-edge p-4">
            <span className="flex size-[2.25rem] shrink-0 items-center justify-center rounded-full bg-danger/10 text-danger"><IconHeart size={18} /></span>
            <div>
              <div className="font-semibold">Larkpost is free. Sponsors keep it that way.</div>
              <p className="my-1 text-ink2">
                No ads and no data to sell. If Larkpost becomes your daily mail app, a few dollars a month pays for the
                time to fix bugs.
              </p>
              <Button onClick={() => open(links.sponsor)}><IconHeart size={16} className="text-danger" /> Sponsor on GitHub</Button>
            </div>
          </div>
        )}
      </>
    );
    main = <WelcomeButton onClick={finish}>Open my inbox</WelcomeButton>;
  }

  return (
    <div ref={screens} role="dialog" aria-modal="true" aria-label="Welcome to Larkpost" className="fixed inset-0 z-20 flex bg-card text-ink">
      <div className="flex min-w-0 flex-1 flex-col">
        <div className="flex items-center gap-2 px-6 pt-5">
          <img src={productIcon} alt="" className="size-[2rem]" />
          <span className="font-semibold">Larkpost</span>
          <span className="flex-1" />
          <Button variant="ghost" onClick={finish}>Skip</Button>
        </div>
        <div className="flex min-h-0 flex-1 overflow-y-auto px-6">
          <div className="m-auto w-full max-w-[460px] py-6">{content}</div>
        </div>
        <div className="flex items-center gap-3 px-6 pb-5">
          {step > 0 && (
            <Button variant="ghost" onClick={() => setStep(step - 1)}>
              <IconArrowLeft size={18} /> Back
            </Button>
          )}
          {main}
          <span className="flex-1" />
          <div role="group" aria-label={`Step ${step + 1} of ${welcomeSteps.length}: ${welcomeSteps[step]}`} className="flex gap-1.5">
            {welcomeSteps.map((name, at) => (
              <span key={name} className={`h-2 rounded-full ${at === step ? 'w-6 bg-brand' : 'w-2 bg-edge'}`} />
            ))}
          </div>
        </div>
      </div>
      <div className="hidden w-[44%] max-w-[560px] items-center justify-center bg-soft p-8 min-[1024px]:flex">
        <WelcomePreview />
      </div>
    </div>
  );
}

export function WhatsNewDialog() {
  const entry = useAppStore((state) => state.whatsNew);
  const changelog = useAppStore((state) => state.release.links.changelog);
  const titleId = useId();
  const dismiss = () => useAppStore.getState().dismissWhatsNew();

  useEffect(() => {
    if (!entry) return;
    // Escape anywhere in the window dismisses it, not only inside the box.
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') dismiss();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [entry]);

  if (!entry) return null;
  return (
    <Modal labelledBy={titleId} onClose={dismiss} margin={24} boxClass="flex w-[520px] flex-col p-5">
      <h2 id={titleId} className="m-0 text-[17px] font-semibold">What is new in Larkpost {entry.version}</h2>
      <p className="mt-1 text-ink2">Larkpost was updated.</p>
      <ul className="selectable min-h-0 flex-1 overflow-y-auto pl-5">
        {entry.changes.map((change) => <li key={change} className="mb-1">{change}</li>)}
      </ul>
      <div className="mt-3 flex items-center justify-between">
        {changelog !== '' ? <LinkButton onClick={() => open(changelog)}>See all changes</LinkButton> : <span />}
        <Button autoFocus variant="primary" onClick={dismiss}>Got it</Button>
      </div>
    </Modal>
  );
}
