import { memo } from 'react';
import { findBrand, isLightColour } from '../lib/brandLogos';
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
  if (brand) {
    return (
      <span
        title={brand.title}
        className="inline-flex size-[2rem] shrink-0 items-center justify-center rounded-full"
        style={{ background: `#${brand.hex}` }}
      >
        <svg
          viewBox="0 0 24 24"
          width={17}
          height={17}
          role="img"
          aria-label={`${brand.title} logo`}
          fill={isLightColour(brand.hex) ? '#1f2328' : '#fff'}
        >
          <path d={brand.path} />
        </svg>
      </span>
    );
  }
  return (
    <span
      aria-hidden="true"
      className="inline-flex size-[2rem] shrink-0 items-center justify-center rounded-full bg-chip text-[0.75rem] font-semibold text-ink2"
    >
      {initials(name)}
    </span>
  );
});
