import { useEffect, useMemo, useRef, useState } from 'react';
import {
  frameDocument, hasInternetImages, linkOfFrameLocation, outgoingLink, parseSenderList, rewriteLinks, windowIsDark,
} from '../lib/messageFrame';
import { fontChoice } from '../lib/theme';
import { useAppStore } from '../store/useAppStore';

/**
 * Loads of one message's frame that put the message back. A document that keeps taking the frame to
 * the link page (a refresh the mail smuggled in) stops here rather than open links in a loop.
 */
export const frameReloadLimit = 25;

/**
 * The HTML body of the open message, in a frame that runs no script and loads only what it may.
 * One frame serves every message opened in turn: a new message only gives it another document, as
 * taking a frame down and building the next one is most of the time an opening takes.
 */
export function MessageFrame({ messageId, html, note, sender, confirmed }: {
  messageId: number;
  html: string;
  note: string | null;
  sender: string;
  confirmed: boolean;
}) {
  const font = useAppStore((state) => fontChoice(state.settings.font));
  const systemFont = useAppStore((state) => state.systemFont);
  const textSize = useAppStore((state) => state.settings.text_size ?? '15');
  const imageSenders = useAppStore((state) => state.settings.image_senders);
  // What the user asked for and how often the frame was put back hold for one message only.
  const [imagesAskedFor, setImagesAskedFor] = useState<number | null>(null);
  const [putBacks, setPutBacks] = useState({ messageId, count: 0 });
  const [height, setHeight] = useState(120);
  const shownByRequest = imagesAskedFor === messageId;
  const reloads = putBacks.messageId === messageId ? putBacks.count : 0;
  const frame = useRef<HTMLIFrameElement>(null);
  const watcher = useRef<{ observer: ResizeObserver; onClick: (event: MouseEvent) => void; doc: Document } | null>(null);

  const senderKey = sender.trim().toLowerCase();
  const senders = parseSenderList(imageSenders);
  const alwaysShown = confirmed && senderKey !== '' && senders.includes(senderKey);
  const imagesAllowed = shownByRequest || alwaysShown;
  const remoteImages = hasInternetImages(html);

  const body = useMemo(() => rewriteLinks(html, new URL('link.html', document.baseURI).href), [html]);
  const systemFamily = systemFont.family;
  const systemLight = systemFont.light;
  const srcDoc = useMemo(
    () => frameDocument(body, imagesAllowed, {
      font, systemFont: { family: systemFamily, light: systemLight }, textSize, dark: windowIsDark(),
    }, document.baseURI),
    [body, imagesAllowed, font, systemFamily, systemLight, textSize],
  );

  const stopWatching = () => {
    watcher.current?.observer.disconnect();
    watcher.current?.doc.removeEventListener('click', watcher.current.onClick);
    watcher.current?.doc.removeEventListener('auxclick', watcher.current.onClick);
    watcher.current = null;
  };
  useEffect(() => stopWatching, []);

  const putBack = () => setPutBacks({ messageId, count: reloads < frameReloadLimit ? reloads + 1 : reloads });

  const handleFrameLoad = () => {
    stopWatching();
    const element = frame.current;
    if (!element) return;
    let reached: { open: string | null } | null;
    try {
      reached = linkOfFrameLocation(element.contentWindow!.location.href);
    } catch {
      // Another origin's page, or an address that does not decode: show the message again.
      putBack();
      return;
    }
    if (reached) {
      if (reloads >= frameReloadLimit) return;
      if (reached.open) void useAppStore.getState().openLink(reached.open);
      putBack();
      return;
    }
    const doc = element.contentDocument;
    if (!doc) return;
    const root = doc.documentElement;
    const fit = () => setHeight(root.scrollHeight);
    fit();
    // Images that finish loading resize the root; WebKit never fires the page's listeners inside
    // the frame, but a page-side observer does see the size change.
    const observer = new ResizeObserver(fit);
    observer.observe(root);
    // Where the engine does deliver clicks from the frame, the link opens without the round trip.
    const onClick = (event: MouseEvent) => {
      const link = (event.target as Element | null)?.closest?.('a[href]');
      if (!link) return;
      event.preventDefault();
      if (event.type === 'auxclick' && event.button !== 1) return;
      const address = link.getAttribute('data-href') ?? link.getAttribute('href') ?? '';
      if (outgoingLink.test(address)) void useAppStore.getState().openLink(address);
    };
    doc.addEventListener('click', onClick);
    doc.addEventListener('auxclick', onClick);
    watcher.current = { observer, onClick, doc };
  };

  const storeSenders = (list: string[]) => void useAppStore.getState().setSetting('image_senders', JSON.stringify(list));

  return (
    <div>
      {remoteImages && !imagesAllowed && (
        <div className="mb-3 flex items-center gap-2 rounded-[10px] bg-canvas px-3 py-2 text-[13px] text-ink2">
          <span className="min-w-0 flex-1">Images from the internet are hidden to protect your privacy.</span>
          <button type="button" className="rounded-full border border-edge bg-card px-3 py-1 text-ink hover:bg-hover" onClick={() => setImagesAskedFor(messageId)}>
            Show images
          </button>
          {senderKey !== '' && confirmed && (
            <button type="button" className="rounded-full border border-edge bg-card px-3 py-1 text-ink hover:bg-hover" onClick={() => storeSenders([...senders, senderKey])}>
              Always from this sender
            </button>
          )}
        </div>
      )}
      {remoteImages && alwaysShown && (
        <div className="mb-2 text-[12px] text-ink3">
          Images from {senderKey} are always shown.{' '}
          <button type="button" className="text-brand underline" onClick={() => storeSenders(senders.filter((entry) => entry !== senderKey))}>
            Stop
          </button>
        </div>
      )}
      {note && <div className="mb-2 text-[12px] text-ink3">{note}</div>}
      <iframe
        key={reloads}
        ref={frame}
        title="Message"
        sandbox="allow-same-origin"
        srcDoc={srcDoc}
        onLoad={handleFrameLoad}
        className="block w-full rounded-[10px] border-0 bg-white"
        style={{ height: `${height}px` }}
      />
    </div>
  );
}
