import { IconTrash } from '@tabler/icons-react';
import { useEffect, useRef, useState } from 'react';
import { api } from '../../lib/api';
import { errorText } from '../../lib/commands';
import { shrinkImage, signatureHtml } from '../../lib/format';
import type { Signature, SignatureDefaults, SignatureLayout } from '../../lib/types';
import { useAppStore } from '../../store/useAppStore';
import { Button, Chip, RadioGroup, fieldClass } from '../controls';
import { RichTextEditor } from '../RichTextEditor';
import { ErrorLine, labelClass, noteClass } from './parts';

const saveDelay = 600;

const layouts: ReadonlyArray<{ value: SignatureLayout; text: string }> = [
  { value: 'text', text: 'No picture' },
  { value: 'left', text: 'Left of the text' },
  { value: 'above', text: 'Above the text' },
];

/** The names of the other stored signatures an account uses, for the line under its address. */
export function otherSignaturesInUse(entry: SignatureDefaults | undefined, selectedId: number, signatures: Signature[]): string[] {
  const names = [entry?.newId, entry?.replyId]
    .filter((id) => id !== null && id !== undefined && id !== selectedId)
    .map((id) => signatures.find((signature) => signature.id === id)?.name)
    .filter((name): name is string => name !== undefined);
  return [...new Set(names)];
}

export function SignaturesSettings() {
  const signatures = useAppStore((state) => state.signatures);
  const defaults = useAppStore((state) => state.signatureDefaults);
  const accounts = useAppStore((state) => state.accounts);
  const [working, setWorking] = useState<Signature | null>(() => signatures[0] ?? null);
  const [error, setError] = useState('');
  const [saved, setSaved] = useState(false);
  // Saves, creations, deletions and default changes run one after another, in the order asked.
  const chain = useRef<Promise<void>>(Promise.resolve());
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const dirty = useRef(false);
  const current = useRef(working);
  current.current = working;

  const queue = (task: () => Promise<void>): Promise<void> => {
    chain.current = chain.current.then(task).then(
      () => {
        setError('');
        setSaved(true);
      },
      (reason: unknown) => setError(errorText(reason)),
    );
    return chain.current;
  };
  const reload = () => useAppStore.getState().loadPreferences();

  const flush = () => {
    clearTimeout(timer.current);
    const signature = current.current;
    if (!dirty.current || !signature) return;
    dirty.current = false;
    void queue(async () => {
      await api.saveSignature(signature);
      await reload();
    });
  };
  const flushRef = useRef(flush);
  flushRef.current = flush;
  useEffect(() => () => flushRef.current(), []);

  const edit = (fields: Partial<Signature>) => {
    if (!current.current) return;
    const next = { ...current.current, ...fields };
    current.current = next;
    setWorking(next);
    dirty.current = true;
    setSaved(false);
    clearTimeout(timer.current);
    timer.current = setTimeout(flush, saveDelay);
  };

  const select = (signature: Signature) => {
    // The stored list lags the working copy until a save has reloaded it: taking the open
    // signature from it again would put back the text typed since, and the next save would lose it.
    if (signature.id === current.current?.id) return;
    flush();
    setWorking(signature);
    setSaved(false);
  };

  const create = () => {
    flush();
    const fresh: Signature = { id: 0, name: 'New signature', html: '', layout: 'text', image: '' };
    void queue(async () => {
      const id = await api.saveSignature(fresh);
      await reload();
      setWorking({ ...fresh, id });
    });
  };

  const remove = async () => {
    const signature = current.current;
    if (!signature) return;
    clearTimeout(timer.current);
    dirty.current = false;
    await queue(async () => {
      await api.deleteSignature(signature.id);
      await reload();
    });
    setWorking(useAppStore.getState().signatures[0] ?? null);
  };

  const choosePicture = async (file: File) => {
    try {
      edit({ image: await shrinkImage(file) });
    } catch {
      setError('That file could not be read as a picture.');
    }
  };

  const setDefault = (accountId: number, field: 'newId' | 'replyId', ticked: boolean) => {
    const signature = current.current;
    if (!signature) return;
    void queue(async () => {
      const entry = useAppStore.getState().signatureDefaults.find((candidate) => candidate.accountId === accountId)
        ?? { accountId, newId: null, replyId: null };
      await api.setSignatureDefaults({ ...entry, [field]: ticked ? signature.id : null });
      await reload();
    });
  };

  return (
    <div>
      <div className="mb-4 flex flex-wrap items-center gap-1.5">
        {signatures.map((signature) => (
          <Chip key={signature.id} on={signature.id === working?.id} onClick={() => select(signature)}>{signature.name}</Chip>
        ))}
        <Button variant="ghost" className="text-brand!" onClick={create}>New signature</Button>
      </div>
      {working && (
        <div>
          <label className="block">
            <span className={labelClass}>Name</span>
            <input className={fieldClass} placeholder="Work" value={working.name} onChange={(event) => edit({ name: event.target.value })} />
          </label>
          <div className={`${labelClass} mt-3 mb-1`}>Signature</div>
          <div className="h-[9rem] overflow-hidden rounded-[10px] border border-edge">
            {/* Keyed by signature: the editor reads its HTML once, so another signature needs a new one. */}
            <RichTextEditor
              key={working.id}
              className="h-full"
              initial={working.html}
              label="Signature"
              onChange={(html) => {
                if (html !== current.current?.html) edit({ html });
              }}
            />
          </div>
          <div className={`${labelClass} mt-3 mb-1`}>Picture</div>
          <RadioGroup
            label="Signature layout"
            className="flex flex-wrap gap-1.5"
            value={working.layout}
            choices={layouts}
            onChange={(layout) => edit({ layout })}
          />
          {working.layout !== 'text' && (
            <>
              <div className="mt-3 flex items-center gap-2">
                <label className="inline-flex h-[34px] cursor-pointer items-center rounded-full border border-edge px-3.5 hover:bg-hover">
                  {working.image ? 'Change image' : 'Choose image'}
                  <input
                    type="file"
                    className="sr-only"
                    accept="image/png,image/jpeg,image/gif,image/webp"
                    onChange={(event) => {
                      const file = event.target.files?.[0];
                      event.target.value = '';
                      if (file) void choosePicture(file);
                    }}
                  />
                </label>
                {working.image && <Button variant="ghost" onClick={() => edit({ image: '' })}>Remove image</Button>}
              </div>
              <div className={`${labelClass} mt-3 mb-1`}>Preview</div>
              {working.image ? (
                <div
                  aria-label="Signature preview"
                  className="rounded-[10px] border border-dashed border-edge p-3"
                  dangerouslySetInnerHTML={{ __html: signatureHtml(working) }}
                />
              ) : (
                <p className={noteClass}>
                  Choose a picture, such as a logo or a photo. It is made small and sent inside each message, so people
                  see it without having to load images.
                </p>
              )}
            </>
          )}
          <div className={`${labelClass} mt-4 mb-1`}>Add it automatically to</div>
          {accounts.length === 0 ? (
            <p className="text-ink2">Add an account first.</p>
          ) : (
            <div className="rounded-[10px] border border-edge">
              {accounts.map((account) => {
                const entry = defaults.find((candidate) => candidate.accountId === account.id);
                const others = otherSignaturesInUse(entry, working.id, signatures);
                return (
                  <div key={account.id} role="group" aria-label={account.address} className="flex items-center gap-3 border-b border-edge px-3 py-2 last:border-b-0">
                    <div className="min-w-0 flex-1">
                      <div className="truncate">{account.address}</div>
                      {others.length > 0 && (
                        <div className="text-[0.8125rem] text-ink3">{`Uses “${others.join('” and “')}” otherwise`}</div>
                      )}
                    </div>
                    <label className="flex items-center gap-1.5">
                      <input type="checkbox" checked={entry?.newId === working.id} onChange={(event) => setDefault(account.id, 'newId', event.target.checked)} />
                      New mail
                    </label>
                    <label className="flex items-center gap-1.5">
                      <input type="checkbox" checked={entry?.replyId === working.id} onChange={(event) => setDefault(account.id, 'replyId', event.target.checked)} />
                      Replies and forwards
                    </label>
                  </div>
                );
              })}
            </div>
          )}
          <p className={`${noteClass} mt-2`}>While writing a message you can still pick another signature, or none.</p>
          <div className="mt-3 flex items-center justify-between">
            <span role="status" className={noteClass}>{saved ? 'Saved' : 'Changes are saved as you make them.'}</span>
            <Button variant="ghost" className="text-danger!" onClick={() => void remove()}>
              <IconTrash size={16} /> Delete signature
            </Button>
          </div>
        </div>
      )}
      <ErrorLine text={error} />
    </div>
  );
}
