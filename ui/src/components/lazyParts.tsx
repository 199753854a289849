import { lazy } from 'react';

// What the first screen never shows loads when it is first opened, so the page's first script,
// which the first list waits for, stays small: the composer with its rich-text editor, the
// settings, the account form, the welcome and the message source.
const parts = {
  composer: () => import('./Composer'),
  settings: () => import('./settings/SettingsDialog'),
  addAccount: () => import('./settings/AddAccountDialog'),
  welcome: () => import('./Welcome'),
  source: () => import('./SourceViewer'),
};

export const Composer = lazy(() => parts.composer().then((part) => ({ default: part.Composer })));
export const SettingsDialog = lazy(() => parts.settings().then((part) => ({ default: part.SettingsDialog })));
export const AddAccountDialog = lazy(() => parts.addAccount().then((part) => ({ default: part.AddAccountDialog })));
export const Welcome = lazy(() => parts.welcome().then((part) => ({ default: part.Welcome })));
export const WhatsNewDialog = lazy(() => parts.welcome().then((part) => ({ default: part.WhatsNewDialog })));
export const SourceViewer = lazy(() => parts.source().then((part) => ({ default: part.SourceViewer })));

/** Fetches every part ahead, once the first list is drawn, so that each still opens at once. */
export function preloadLazyParts() {
  for (const load of Object.values(parts)) void load().catch(() => undefined);
}
