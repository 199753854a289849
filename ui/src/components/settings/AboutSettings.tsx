import { IconHeart } from '@tabler/icons-react';
import { Fragment, useEffect, useState, type ReactNode } from 'react';
import productIcon from '../../../../config/icons/larkpost.svg';
import { api } from '../../lib/api';
import { errorText } from '../../lib/commands';
import { links, openOutside } from '../../lib/links';
import type { AppInfo } from '../../lib/types';
import { useAppStore } from '../../store/useAppStore';
import { Button } from '../controls';
import { ErrorLine, LinkButton, noteClass } from './parts';

/** The command that updates a copy installed by the system's package manager. */
export const systemUpdateCommands: Record<string, string> = {
  deb: 'sudo apt update && sudo apt install --only-upgrade larkpost',
  rpm: 'sudo dnf upgrade larkpost',
};

export const builtWithCredits: ReadonlyArray<{ name: string; url: string }> = [
  { name: 'GTK and WebKitGTK', url: 'https://webkitgtk.org' },
  { name: 'C++', url: 'https://isocpp.org' },
  { name: 'React', url: 'https://react.dev' },
  { name: 'SQLCipher', url: 'https://www.zetetic.net/sqlcipher/' },
  { name: 'TipTap', url: 'https://tiptap.dev' },
  { name: 'Tabler Icons', url: 'https://tabler.io/icons' },
  { name: 'Inter', url: 'https://rsms.me/inter/' },
];

const open = (url: string) => openOutside(api.openLink, url);

/** Said in place of the update check by a build that has no update manifest to look at. */
export function NoUpdateCheck() {
  const kind = useAppStore((state) => state.release.package);
  const command = systemUpdateCommands[kind];
  if (command === undefined) return <>This build does not look for new versions.</>;
  return (
    <>
      This build does not look for new versions: they come with your system's package manager, with{' '}
      <code className="selectable rounded-[6px] bg-canvas px-1 py-0.5">{command}</code>.
    </>
  );
}

type Phase = 'idle' | 'checking' | 'current' | 'installing';

export function UpdatePanel({ version }: { version: string }) {
  const update = useAppStore((state) => state.update);
  const { updateCheck, links: { download } } = useAppStore((state) => state.release);
  const [phase, setPhase] = useState<Phase>('idle');
  const [error, setError] = useState('');
  const [copied, setCopied] = useState(false);

  const check = async () => {
    setPhase('checking');
    setError('');
    try {
      const found = await api.checkUpdate();
      useAppStore.setState({ update: found });
      setPhase(found ? 'idle' : 'current');
    } catch (reason) {
      setError(errorText(reason));
      setPhase('idle');
    }
  };

  const install = async () => {
    setPhase('installing');
    setError('');
    try {
      await api.installUpdate();
    } catch (reason) {
      setError(errorText(reason));
      setPhase('idle');
    }
  };

  if (!update && !updateCheck) {
    return <p className="my-4 rounded-[10px] border border-edge px-3 py-2"><NoUpdateCheck /></p>;
  }
  if (!update) {
    const text = phase === 'current'
      ? `Version ${version} is the newest.`
      : phase === 'checking' ? 'Checking…' : 'Larkpost looks for a new version a few times a day.';
    return (
      <div className="my-4 rounded-[10px] border border-edge px-3 py-2">
        <div className="flex items-center justify-between gap-3">
          <span>{text}</span>
          <Button onClick={() => void check()} disabled={phase === 'checking'}>Check now</Button>
        </div>
        <ErrorLine text={error} />
      </div>
    );
  }

  const command = update.how === 'system' ? systemUpdateCommands[update.package] : undefined;
  const downloadButton = download !== '' && <Button onClick={() => open(download)}>Open the download page</Button>;
  return (
    <div role="status" className="my-4 rounded-[10px] border border-brand px-3 py-3">
      <div className="font-semibold">Version {update.version} is available</div>
      {update.notes !== '' && <p className="selectable my-1 text-ink2">{update.notes}</p>}
      <div className="mt-2">
        {update.how === 'install' && (
          <div className="flex items-center gap-3">
            <Button variant="primary" disabled={phase === 'installing'} onClick={() => void install()}>
              {phase === 'installing' ? 'Installing…' : 'Install and restart'}
            </Button>
            <span className={noteClass}>The update is checked against Larkpost's signing key before it is installed.</span>
          </div>
        )}
        {command !== undefined && (
          <>
            <p className="my-1">Your system installs it with its normal updates, or right now with:</p>
            <div className="flex items-center gap-2">
              <code className="selectable min-w-0 flex-1 overflow-x-auto rounded-[8px] bg-canvas px-2 py-1.5 whitespace-nowrap">{command}</code>
              <Button onClick={() => {
                navigator.clipboard.writeText(command).then(() => setCopied(true), () => undefined);
                setTimeout(() => setCopied(false), 1500);
              }}>
                {copied ? 'Copied' : 'Copy'}
              </Button>
            </div>
            <p className="my-1">Then quit Larkpost from the tray and start it again.</p>
          </>
        )}
        {(update.how === 'download' || (update.how === 'system' && command === undefined)) && downloadButton}
      </div>
      <ErrorLine text={error} />
      {error !== '' && update.how === 'install' && downloadButton}
    </div>
  );
}

export function AboutSettings() {
  const code = useAppStore((state) => state.release.links.code);
  const [info, setInfo] = useState<AppInfo | null>(null);
  useEffect(() => {
    api.appInfo().then(setInfo, (reason: unknown) => console.error('app_info failed', reason));
  }, []);
  const cipherWord = info?.cipher.trim().split(/\s+/)[0] ?? '';
  const line = (label: string, value: ReactNode) => (
    <tr>
      <th scope="row" className="w-[9rem] py-1 pr-3 text-left align-top font-normal text-ink2">{label}</th>
      <td className="py-1 align-top">{value}</td>
    </tr>
  );
  return (
    <div>
      <div className="flex items-center gap-4">
        <img src={productIcon} alt="" className="size-[4rem]" />
        <div>
          <div className="text-[1.5rem] font-semibold">Larkpost</div>
          <div className="text-ink2">{info ? `Version ${info.version}` : 'Browser preview on sample mail'}</div>
        </div>
      </div>
      <p className="mt-3">An open-source mail client. Your mail is kept on this computer, encrypted, and in sync with your mail server.</p>
      <UpdatePanel version={info?.version ?? ''} />
      <table className="w-full border-collapse">
        <tbody>
          {line('Licence', (
            <>
              {'Apache License 2.0 · '}
              <LinkButton onClick={() => open(links.licence)}>Read the licence</LinkButton>
              {code !== '' && (
                <>
                  {' · '}
                  <LinkButton onClick={() => open(code)}>View the code</LinkButton>
                </>
              )}
            </>
          ))}
          {info && (
            <>
              {line('Mail database', <span className="selectable break-all">{`${info.dataDir}/larkpost.db`}</span>)}
              {line('Encryption', cipherWord !== ''
                ? `Encrypted with SQLCipher ${cipherWord}. The key is in your system's password store.`
                : 'Not encrypted')}
              {line('Database version', String(info.schemaVersion))}
            </>
          )}
          {line('Built with', builtWithCredits.map((credit, at) => (
            <Fragment key={credit.name}>
              {at > 0 && ', '}
              <LinkButton onClick={() => open(credit.url)}>{credit.name}</LinkButton>
            </Fragment>
          )))}
          {line('Third-party licences', (
            'The libraries and fonts inside Larkpost keep their own licences: BSD (SQLCipher), MIT, MPL 2.0 '
            + '(the Public Suffix List), CC0 (Simple Icons) and the SIL Open Font License (Inter, Nunito). The copyright '
            + 'file that comes with Larkpost lists each one with its text.'
          ))}
        </tbody>
      </table>
      <Button className="mt-4" onClick={() => useAppStore.getState().setWelcome(true)}>Show the welcome screens again</Button>
    </div>
  );
}

export function SponsorSettings() {
  const { code, sponsor } = useAppStore((state) => state.release.links);
  return (
    <div className="flex gap-4">
      <span className="flex size-[3rem] shrink-0 items-center justify-center rounded-full bg-danger/10 text-danger">
        <IconHeart size={24} />
      </span>
      <div>
        <p className="mt-0 font-semibold">Larkpost is free. Sponsors keep it that way.</p>
        <p>
          No ads and no data to sell. If Larkpost is your daily mail app, a few dollars a month pays for the time to fix
          bugs, answer security reports and keep up with mail providers.
        </p>
        {sponsor !== '' && (
          <Button onClick={() => open(sponsor)}>
            <IconHeart size={16} className="text-danger" /> Sponsor on GitHub
          </Button>
        )}
        {code !== '' && (
          <p className={noteClass}>
            Not able to sponsor? A star on <LinkButton onClick={() => open(code)}>GitHub</LinkButton> helps others
            find Larkpost, and costs nothing.
          </p>
        )}
      </div>
    </div>
  );
}
