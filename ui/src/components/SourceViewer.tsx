import { IconX } from '@tabler/icons-react';
import { useEffect, useState } from 'react';
import { api } from '../lib/api';
import { errorText } from '../lib/commands';
import { sourceHeaders } from '../lib/readingPane';
import { useAppStore } from '../store/useAppStore';
import { Button, Chip, IconButton } from './controls';
import { Modal } from './settings/parts';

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
    <Modal label="Message source" onClose={close} margin={24} layer="z-40" boxClass="flex max-h-[min(720px,100%)]! w-[860px] flex-col">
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
    </Modal>
  );
}
