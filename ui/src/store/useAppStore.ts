import { preloadWelcome } from '../components/lazyParts';
import { api } from '../lib/api';
import { createAppStore } from './appStore';

/** The page's one store, on the command client chosen when the page loaded. */
export const useAppStore = createAppStore(api, {
  query: window.location.search,
  beforeFirstScreen: async (welcome) => {
    if (welcome) await preloadWelcome();
  },
});
