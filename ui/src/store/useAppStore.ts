import { preloadWelcome } from '../components/lazyParts';
import { api } from '../lib/api';
import { findBrand, loadBrandIcons } from '../lib/brandLogos';
import { isSenderConfirmed } from '../lib/mailSafety';
import type { AppStoreState } from './state';
import { createAppStore } from './appStore';

/** Whether a row of the loaded list shows a brand's logo, as the list draws it. */
function listShowsBrandLogo({ settings, accounts, items, pinned }: AppStoreState): boolean {
  if (settings.brand_logos === 'off') return false;
  const servers = new Map(accounts.map((account) => [account.id, account.authServer]));
  return [...pinned, ...items].some((message) =>
    message.fromAddress !== '' && isSenderConfirmed(message.auth, servers.get(message.accountId)) && findBrand(message.fromAddress) !== null);
}

/** The page's one store, on the command client chosen when the page loaded. */
export const useAppStore = createAppStore(api, {
  query: window.location.search,
  // The first screen is drawn whole: the welcome's script, and the logos' when a row shows one.
  beforeFirstScreen: (welcome) => Promise.all([
    welcome ? preloadWelcome() : null,
    listShowsBrandLogo(useAppStore.getState()) ? loadBrandIcons() : null,
  ]),
});
