import { Suspense, useEffect, useState } from 'react';
import { loadBrandIcons } from './lib/brandLogos';
import { applyDocumentSettings, fontChoice, type Density, type Theme } from './lib/theme';
import { MessageList } from './components/MessageList';
import { MessageView } from './components/MessageView';
import { Sidebar } from './components/Sidebar';
import { PaneErrorBoundary, PaneResizer, Toast, handleShortcut } from './components/shell';
import { watchLostFocus } from './components/focus';
import { AddAccountDialog, SettingsDialog, SourceViewer, Welcome, WhatsNewDialog, preloadLazyParts } from './components/lazyParts';
import { useAppStore } from './store/useAppStore';

const preloadDelayMillis = 1500;
const logosDelayMillis = 200;

const themeOf = (value: string | undefined): Theme => (value === 'light' || value === 'dark' ? value : 'system');
const densityOf = (value: string | undefined): Density => (value === 'compact' || value === 'roomy' ? value : 'cozy');

/** Sets the window's look (font, text size, theme, density) from the settings in the store. */
export function applyStoredLook() {
  const { settings, systemFont } = useAppStore.getState();
  applyDocumentSettings(document.documentElement, {
    font: fontChoice(settings.font),
    systemFont,
    textSize: settings.text_size ?? '15',
    theme: themeOf(settings.theme),
    density: densityOf(settings.density),
  });
}

/** The window's frame: the three panes with their resizers, the screens and dialogs over them, the window's keys and the toast. */
export function App() {
  const [folderWidth, setFolderWidth] = useState(220);
  const [listWidth, setListWidth] = useState(340);
  const folderId = useAppStore((state) => state.folderId);
  const messageId = useAppStore((state) => state.messageId);
  const theme = useAppStore((state) => state.settings.theme);
  const density = useAppStore((state) => state.settings.density);
  const font = useAppStore((state) => state.settings.font);
  const textSize = useAppStore((state) => state.settings.text_size);
  const systemFont = useAppStore((state) => state.systemFont);
  const sourceOf = useAppStore((state) => state.sourceOf);
  const welcome = useAppStore((state) => state.welcome);
  const dialog = useAppStore((state) => state.dialog);
  const ready = useAppStore((state) => state.ready);
  const whatsNew = useAppStore((state) => state.whatsNew !== null);

  useEffect(() => {
    void useAppStore.getState().init();
    window.addEventListener('keydown', handleShortcut);
    const stopWatching = watchLostFocus();
    return () => {
      window.removeEventListener('keydown', handleShortcut);
      stopWatching();
    };
  }, []);

  useEffect(() => {
    if (!ready) return;
    // A while after the frame that shows the first list: reading these scripts holds the page for
    // a moment, which the first screen's last touches (its font, its pictures) should not wait for.
    const timer = setTimeout(preloadLazyParts, preloadDelayMillis);
    // The logos come sooner: a row of new mail or of another folder may want one at any moment.
    const logos = setTimeout(() => void loadBrandIcons().catch(() => undefined), logosDelayMillis);
    return () => {
      clearTimeout(timer);
      clearTimeout(logos);
    };
  }, [ready]);

  useEffect(applyStoredLook, [font, systemFont, textSize, theme, density]);

  return (
    <div className="flex h-full flex-col">
      <div className="flex min-h-0 flex-1 bg-card">
        <Sidebar width={folderWidth} />
        {/* The list and the message are the window's main content; the separators belong to it. */}
        <main className="flex min-w-0 flex-1">
          <h1 className="sr-only">Larkpost</h1>
          <PaneResizer value={folderWidth} min={160} max={360} onChange={setFolderWidth} label="Resize folder pane" />
          <PaneErrorBoundary what="The message list" resetKey={folderId}>
            <MessageList width={listWidth} />
          </PaneErrorBoundary>
          <PaneResizer value={listWidth} min={260} max={560} onChange={setListWidth} label="Resize message list" />
          <PaneErrorBoundary what="This message" resetKey={messageId}>
            <MessageView />
          </PaneErrorBoundary>
        </main>
      </div>
      <Suspense fallback={null}>
        {sourceOf !== null && <SourceViewer key={sourceOf} id={sourceOf} />}
        {welcome && <Welcome />}
        {!welcome && dialog === null && whatsNew && <WhatsNewDialog />}
        {dialog === 'add-account' && <AddAccountDialog />}
        {dialog === 'settings' && <SettingsDialog />}
      </Suspense>
      <Toast />
    </div>
  );
}
