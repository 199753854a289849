import { memo, useEffect, useSyncExternalStore } from 'react';
import { brandIcon, findBrand, isLightColour, loadBrandIcons, watchBrandIcons, type Brand } from '../lib/brandLogos';
import { isSenderConfirmed } from '../lib/mailSafety';
import { useAppStore } from '../store/useAppStore';

/** The first characters of the first two words, in upper case; whole characters outside the BMP. */
export function initials(name: string): string {
  return name
    .split(/\s+/)
    .slice(0, 2)
    .map((piece) => [...piece][0]?.toUpperCase() ?? '')
    .join('');
}

/**
 * A sender's round picture: the brand's logo only when the account's own server confirmed the
 * sender, so a forged sender never gets a trustworthy look; else the initials.
 */
export const SenderAvatar = memo(function SenderAvatar({ name, address = '', auth = null, accountId }: {
  name: string;
  address?: string;
  auth?: string | null;
  accountId?: number;
}) {
  const logos = useAppStore((state) => state.settings.brand_logos !== 'off');
  const server = useAppStore((state) => state.accounts.find((account) => account.id === accountId)?.authServer ?? null);
  return <AvatarPicture name={name} address={address} auth={auth} server={server} logos={logos} />;
});

/** The picture itself, for views that read the setting and the account's server once for many rows. */
export const AvatarPicture = memo(function AvatarPicture({ name, address, auth, server, logos }: {
  name: string;
  address: string;
  auth: string | null;
  server: string | null;
  logos: boolean;
}) {
  const brand = logos && address !== '' && isSenderConfirmed(auth, server) ? findBrand(address) : null;
  return brand ? <BrandPicture brand={brand} name={name} /> : <Initials name={name} />;
});

/**
 * A brand's logo. The logos' script is loaded before a first screen that shows one and soon after
 * any other; a logo asked for before it has come shows the initials until then.
 */
function BrandPicture({ brand, name }: { brand: Brand; name: string }) {
  const icon = useSyncExternalStore(watchBrandIcons, () => brandIcon(brand));
  useEffect(() => {
    if (!icon) loadBrandIcons().catch(() => undefined);
  }, [icon]);
  if (!icon) return <Initials name={name} />;
  return (
    <span
      title={brand.title}
      className="inline-flex size-[2rem] shrink-0 items-center justify-center rounded-full"
      style={{ background: `#${icon.hex}` }}
    >
      <svg
        viewBox="0 0 24 24"
        width={17}
        height={17}
        role="img"
        aria-label={`${brand.title} logo`}
        fill={isLightColour(icon.hex) ? '#1f2328' : '#fff'}
      >
        <path d={icon.path} />
      </svg>
    </span>
  );
}

function Initials({ name }: { name: string }) {
  return (
    <span
      aria-hidden="true"
      className="inline-flex size-[2rem] shrink-0 items-center justify-center rounded-full bg-chip text-[0.75rem] font-semibold text-ink2"
    >
      {initials(name)}
    </span>
  );
}
