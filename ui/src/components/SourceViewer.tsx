import { IconX } from '@tabler/icons-react';
import { useEffect, useState } from 'react';
import { api } from '../lib/api';
import { errorText } from '../lib/commands';
import { sourceHeaders } from '../lib/readingPane';
import { useAppStore } from '../store/useAppStore';
import { Button, Chip, IconButton } from './controls';

/** The raw text of one message, its headers or all of it. */
export function SourceViewer({ id }: { id: number }) {
  const [source, setSource] = useState<string | null>(null);
  const [error, setError] = useState('');
  const [mode, setMode] = useState<'headers' | 'all'>('headers');
  const close = () => useAppStore.getState().showSource(null);

  useEffect(() => {
    let open = true;
    api.messageSource(id).then(
      (text) => open && setSource(text),
      (failure: unknown) => open && setError(errorText(failure)),
    );
    return () => {
      open = false;
    };
  }, [id]);

  const shown = source === null ? '' : mode === 'headers' ? sourceHeaders(source) : source;
  const copy = async () => {
    const { showToast } = useAppStore.getState();
    try {
      await navigator.clipboard.writeText(shown);
      showToast('Copied');
    } catch {
      showToast('Could not copy. Select the text and copy it.');
    }
  };

  return (
    <div className="fixed inset-0 z-40 flex items-center justify-center bg-black/30 p-6" onMouseDown={(event) => {
      if (event.target === event.currentTarget) close();
    }}>
      <div
        role="dialog"
        aria-modal="true"
        aria-label="Message source"
        className="flex max-h-[min(720px,100%)] w-[860px] max-w-full flex-col rounded-[14px] bg-card shadow-2xl"
        onKeyDown={(event) => {
          if (event.key === 'Escape') close();
        }}
      >
        <div className="flex items-center gap-2 border-b border-edge px-4 py-3">
          <span className="font-semibold">Message source</span>
          <Chip on={mode === 'headers'} onClick={() => setMode('headers')}>Headers</Chip>
          <Chip on={mode === 'all'} onClick={() => setMode('all')}>Full source</Chip>
          <span className="flex-1" />
          <Button onClick={() => void copy()}>Copy</Button>
          <IconButton label="Close" onClick={close}><IconX size={20} /></IconButton>
        </div>
        {error !== '' ? (
          <div role="alert" className="p-4 text-danger select-text">{error}</div>
        ) : source === null ? (
          <div className="p-4 text-ink2">Fetching the message from the server…</div>
        ) : (
          <pre tabIndex={0} className="min-h-0 flex-1 overflow-auto p-4 font-mono text-xs break-all whitespace-pre-wrap select-text">
            {shown}
          </pre>
        )}
      </div>
    </div>
  );
}
