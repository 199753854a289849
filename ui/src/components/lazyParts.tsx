import { createElement, lazy, useState, type ComponentType } from 'react';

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

/**
 * A part loaded on first use. Once its script has loaded, a new use draws it at once, in the same
 * frame, where a lazy component would first draw nothing and the part a frame later. A use that
 * began before stays with the lazy component, which keeps the part's state.
 */
function lazyPart<M, P extends object>(load: () => Promise<M>, pick: (part: M) => ComponentType<P>) {
  let loaded: ComponentType<P> | null = null;
  const preload = () => load().then((part) => (loaded = pick(part)));
  const Lazy = lazy(() => preload().then((component) => ({ default: component })));
  function Part(props: P) {
    const [shown] = useState<ComponentType<P>>(() => loaded ?? Lazy);
    return createElement(shown, props);
  }
  return { Part, preload };
}

const composer = lazyPart(parts.composer, (part) => part.Composer);
const settings = lazyPart(parts.settings, (part) => part.SettingsDialog);
const addAccount = lazyPart(parts.addAccount, (part) => part.AddAccountDialog);
const welcome = lazyPart(parts.welcome, (part) => part.Welcome);
const whatsNew = lazyPart(parts.welcome, (part) => part.WhatsNewDialog);
const source = lazyPart(parts.source, (part) => part.SourceViewer);

export const Composer = composer.Part;
export const SettingsDialog = settings.Part;
export const AddAccountDialog = addAccount.Part;
export const Welcome = welcome.Part;
export const WhatsNewDialog = whatsNew.Part;
export const SourceViewer = source.Part;

/** Loads the welcome's script, for a first screen that shows it. */
export function preloadWelcome(): Promise<unknown> {
  return Promise.all([welcome.preload(), whatsNew.preload()]);
}

/** Fetches every part ahead, once the first screen is drawn, so that each still opens at once. */
export function preloadLazyParts() {
  for (const part of [composer, settings, addAccount, welcome, whatsNew, source]) void part.preload().catch(() => undefined);
}
