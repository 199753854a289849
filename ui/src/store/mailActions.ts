import type { StoreApi } from 'zustand';
import { domainOf } from '../lib/brandLogos';
import { errorText, type Api } from '../lib/commands';
import {
  countText, escapeHtml, forwardHtml, hasSignatureImage, longDate, parseMailto, quoteHtml, signatureHtml,
  signatureImageCid, withPrefix,
} from '../lib/format';
import type { MessageDetail, MessageSummary, OutgoingDraft } from '../lib/types';
import {
  currentFolder, undoSeconds, visibleList, type AppStore, type ComposeDraft, type MailActions,
} from './state';

// The actions that change mail or write it. They share one style: the screen changes at once,
// the command follows, and a failure restores the truth by reloading.

type Set = StoreApi<AppStore>['setState'];
type Get = StoreApi<AppStore>['getState'];

const nowSeconds = () => Math.floor(Date.now() / 1000);

/** Blank pieces between runs of two or more line breaks, each an escaped paragraph. */
export function textParagraphs(text: string, keepBlank: boolean): string {
  return text
    .split(/(?:\r\n|\r|\n){2,}/)
    .filter((piece) => keepBlank || piece.trim() !== '')
    .map((piece) => `<p>${escapeHtml(piece).replace(/\r\n|\r|\n/g, '<br>')}</p>`)
    .join('');
}

/** "Name <address>", or the bare address when the name adds nothing. */
function senderEntry(message: MessageDetail): string {
  if (message.fromName === '' || message.fromName === message.fromAddress) return message.fromAddress;
  return `${message.fromName.replace(/[,;<>"]/g, ' ')} <${message.fromAddress}>`;
}

/** Address entries without the account's own address. */
function othersOnly(entries: string, ownAddress: string): string[] {
  const own = ownAddress.toLowerCase();
  return entries
    .split(',')
    .map((entry) => entry.trim())
    .filter((entry) => entry !== '' && (own === '' || !entry.toLowerCase().includes(own)));
}

/** A draft with every field empty; stored drafts take these for the fields they lack. */
export const emptyDraft = (accountId: number): ComposeDraft => ({
  accountId, to: '', cc: '', bcc: '', subject: '', html: '', quote: '', inReplyTo: null, references: null,
  attachments: [], isReply: false,
});

export function mailActions(api: Api, set: Set, get: Get): MailActions {
  const ignore = () => undefined;
  const refresh = () => get().refresh().catch(ignore);

  /** The list entry with an id, else the open message. */
  const messageOf = (id: number): MessageSummary | null => {
    const state = get();
    return visibleList(state).find((message) => message.id === id) ?? (state.detail?.id === id ? state.detail : null);
  };

  /**
   * The folder the messages are shown in, so the back end moves the copy the user acted on when a
   * message is filed in several folders; none when the rows of those ids stand in several folders.
   */
  const viewedFolder = (ids: number[]): number | null => {
    const wanted = new Set(ids);
    const folders = new Set(visibleList(get()).filter((message) => wanted.has(message.id)).map((m) => m.folderId));
    return folders.size === 1 ? [...folders][0] : null;
  };

  const undoAction = (ops: number[]) => ({
    label: 'Undo',
    run: () => {
      api.undoMoves(ops).then((undone) => {
        get().showToast(undone === ops.length
          ? 'Undone'
          : 'Too late to undo: the change has already reached the mail server.');
        void refresh();
      }, ignore);
    },
  });

  const optimisticMove = async (ids: number[], verb: string, command: () => Promise<number[]>) => {
    if (ids.length === 0) return;
    get().removeFromList(ids);
    let ops: number[];
    try {
      ops = await command();
    } catch (error) {
      get().showToast(errorText(error));
      await refresh();
      return;
    }
    get().showToast(`${countText(ids.length, 'message')} ${verb}`, ops.length > 0 ? undoAction(ops) : null);
  };

  const storeDraft = async (draft: ComposeDraft): Promise<number> => {
    const { id, messageId, ...content } = draft;
    const stored = await api.saveDraft(id ?? null, draft.accountId, JSON.stringify(content), messageId ?? null);
    const entry = { ...draft, id: stored, updatedAt: nowSeconds() };
    set((state) => ({ drafts: [entry, ...state.drafts.filter((other) => other.id !== stored)] }));
    return stored;
  };

  const actions: MailActions = {
    async setFlags(id, changes) {
      get().patchMessage(id, changes);
      try {
        await api.setFlags(id, changes);
      } catch (error) {
        console.error('set_flags failed', error);
        await refresh();
      }
    },

    moveMessages(ids, destination) {
      const verb = destination.role === 'archive' ? 'archived' : 'moved';
      const viewed = viewedFolder(ids);
      return optimisticMove(ids, verb, () => api.moveMessages(ids, destination, viewed));
    },

    deleteMessages(ids) {
      const viewed = viewedFolder(ids);
      return optimisticMove(ids, 'deleted', () => api.deleteMessages(ids, viewed));
    },

    sweep(id) {
      const sender = messageOf(id)?.fromAddress;
      const matching = sender === undefined
        ? []
        : visibleList(get()).filter((message) => message.fromAddress === sender).map((message) => message.id);
      const ids = matching.length > 0 ? [...new Set(matching)] : [id];
      const viewed = viewedFolder([id]);
      return optimisticMove(ids, 'deleted', () => api.sweep(id, viewed));
    },

    async setCategories(id, names) {
      get().patchMessage(id, { categories: names });
      await api.setCategories(id, names);
    },

    async snooze(id, until) {
      await api.snooze(id, until);
      if (until === null) return;
      get().removeFromList([id]);
      get().showToast('Snoozed. It returns to the top of the folder, unread.', {
        label: 'Undo',
        run: () => void api.snooze(id, null).then(refresh, ignore),
      });
    },

    async blockSender(id, wholeDomain) {
      const message = messageOf(id);
      if (!message) return;
      const domain = domainOf(message.fromAddress);
      const name = wholeDomain ? `everyone at ${domain}` : message.fromAddress;
      const state = get();
      if (state.folders.find((folder) => folder.id === message.folderId)?.role === 'inbox') {
        const address = message.fromAddress.toLowerCase();
        const matches = (entry: MessageSummary) => {
          if (!wholeDomain) return entry.fromAddress.toLowerCase() === address;
          const senderDomain = domainOf(entry.fromAddress);
          return senderDomain === domain || senderDomain.endsWith(`.${domain}`);
        };
        get().removeFromList(visibleList(state).filter(matches).map((entry) => entry.id));
      }
      let ops: number[];
      try {
        ops = await api.blockSender(id, wholeDomain);
      } catch (error) {
        get().showToast(errorText(error));
        await refresh();
        return;
      }
      await get().loadPreferences().catch(ignore);
      await refresh();
      get().showToast(
        `Blocked ${name}. Their mail now goes to Junk. Unblock in Settings, Privacy.`,
        ops.length > 0
          ? { label: 'Undo move', run: () => void api.undoMoves(ops).then(refresh, ignore) }
          : null,
      );
    },

    async setSenderFocus(id, focused) {
      await api.setSenderFocus(id, focused);
      get().showToast(`Mail from this sender now goes to ${focused ? 'Focused' : 'Other'}.`);
      await refresh();
    },

    async toggleFavorite(folder) {
      const favorite = !folder.favorite;
      set((state) => ({
        folders: state.folders.map((entry) => (entry.id === folder.id ? { ...entry, favorite } : entry)),
      }));
      try {
        await api.setFavorite(folder.id, favorite);
      } catch (error) {
        get().showToast(errorText(error));
        await refresh();
      }
    },

    async markFolderRead(folder) {
      try {
        await api.markFolderRead(folder.id);
      } catch (error) {
        get().showToast(errorText(error));
        return;
      }
      get().showToast(`Everything in ${folder.name} is marked as read.`);
      await refresh();
    },

    async syncNow() {
      try {
        await api.syncNow();
      } catch (error) {
        get().showToast(errorText(error));
      }
    },

    async unsubscribe() {
      const { detail } = get();
      if (!detail) return;
      const sender = detail.fromName || detail.fromAddress;
      try {
        const outcome = await api.unsubscribe(detail.id);
        if (outcome === 'posted') get().showToast(`Unsubscribe request sent to ${sender}.`);
        else if (outcome === 'mailed') get().showToast(`An unsubscribe message is on its way to ${sender}.`);
        else get().showToast("The sender's unsubscribe page is open in your browser.");
      } catch (error) {
        get().showToast(errorText(error));
      }
    },

    compose(fields = {}) {
      const state = get();
      const folder = currentFolder(state);
      const account = state.accounts.find((entry) => folder !== null && entry.id === folder.accountId) ?? state.accounts[0];
      if (!account) {
        set({ dialog: 'add-account' });
        return;
      }
      set({ draft: { ...emptyDraft(account.id), ...fields } });
    },

    async openLink(address) {
      const mail = parseMailto(address);
      if (!mail) {
        try {
          await api.openLink(address);
        } catch (error) {
          get().showToast(errorText(error));
        }
        return;
      }
      const { detail } = get();
      get().compose({
        to: mail.to,
        cc: mail.cc,
        subject: mail.subject,
        html: textParagraphs(mail.body, false),
        ...(detail ? { accountId: detail.accountId } : {}),
      });
    },

    reply(kind, typedHtml = '') {
      const { detail, accounts } = get();
      if (!detail) return;
      const common = { accountId: detail.accountId, isReply: true, html: typedHtml };
      if (kind === 'forward') {
        get().compose({
          ...common,
          subject: withPrefix('Fw', detail.subject),
          html: (typedHtml || '<p></p>') + forwardHtml(detail),
          ...(detail.attachments.length > 0
            ? {
              forwarded: {
                messageId: detail.id,
                items: detail.attachments.map((file, index) => ({ index, name: file.name, size: file.size })),
              },
            }
            : {}),
        });
        return;
      }
      const references = [detail.references, detail.messageIdHeader].filter((part) => part).join(' ');
      const own = accounts.find((account) => account.id === detail.accountId)?.address ?? '';
      const to = kind === 'reply-all'
        ? othersOnly(`${senderEntry(detail)}, ${detail.toAddresses}`, own)
        : [senderEntry(detail)];
      get().compose({
        ...common,
        to: to.join(', '),
        cc: kind === 'reply-all' ? othersOnly(detail.ccAddresses, own).join(', ') : '',
        subject: withPrefix('Re', detail.subject),
        quote: quoteHtml(detail),
        inReplyTo: detail.messageIdHeader,
        references: references === '' ? null : references,
      });
    },

    async quickReply(text) {
      const { detail, signatures, signatureDefaults } = get();
      if (!detail || text.trim() === '') return;
      get().reply('reply', textParagraphs(text.trim(), true));
      const draft = get().draft;
      if (!draft) return;
      const replyId = signatureDefaults.find((entry) => entry.accountId === detail.accountId)?.replyId ?? null;
      await get().send(draft, signatures.find((signature) => signature.id === replyId) ?? null);
    },

    editDraft() {
      const { detail } = get();
      if (!detail) return;
      get().compose({
        accountId: detail.accountId,
        to: detail.toAddresses,
        cc: detail.ccAddresses,
        subject: detail.subject,
        html: detail.html ?? `<p>${escapeHtml(detail.plain).replace(/\r\n|\r|\n/g, '<br>')}</p>`,
        messageId: detail.attachments.length === 0 ? detail.messageIdHeader : null,
      });
    },

    closeCompose() {
      set({ draft: null });
    },

    saveDraft: storeDraft,

    async deleteDraft(id) {
      set((state) => ({ drafts: state.drafts.filter((draft) => draft.id !== id) }));
      await api.deleteDraft(id);
    },

    openDraft(id) {
      const draft = get().drafts.find((entry) => entry.id === id);
      if (!draft) return;
      set({ draft, messageId: null, selected: [], detail: null, detailError: null, thread: [] });
    },

    async send(draft, signature = null, sendAt = null) {
      const seconds = undoSeconds(get().settings);
      const when = sendAt ?? nowSeconds() + seconds;
      const block = signature
        ? signatureHtml(signature, hasSignatureImage(signature) ? `cid:${signatureImageCid}` : signature.image)
        : '';
      let html = draft.html;
      if (block !== '') html += `<br><div>${block}</div>`;
      if (draft.quote !== '') html += `<br>${draft.quote}`;
      const outgoing: OutgoingDraft = {
        accountId: draft.accountId,
        to: draft.to,
        cc: draft.cc,
        bcc: draft.bcc,
        subject: draft.subject,
        html,
        inReplyTo: draft.inReplyTo,
        references: draft.references,
        attachments: draft.attachments,
        forwarded: draft.forwarded && draft.forwarded.items.length > 0
          ? { messageId: draft.forwarded.messageId, indexes: draft.forwarded.items.map((item) => item.index) }
          : null,
        inlineImages: signature && hasSignatureImage(signature) ? [{ cid: signatureImageCid, dataUrl: signature.image }] : [],
        sendAt: when,
      };
      const outboxId = await api.sendMessage(outgoing);
      set({ draft: null });
      if (draft.id !== undefined) await get().deleteDraft(draft.id);
      const cancel = {
        label: sendAt !== null ? 'Cancel' : 'Undo',
        run: () => {
          api.cancelSend(outboxId).then(async (withdrawn) => {
            if (!withdrawn) {
              get().showToast('Too late: the message has already been sent.');
              return;
            }
            const { id: _stored, ...unsent } = draft;
            // The message has left the outbox: when it cannot be stored, it still comes back to
            // the composer, whose autosave stores it with the next change.
            let id: number | undefined;
            try {
              id = await storeDraft(unsent);
            } catch (error) {
              get().showToast(errorText(error));
            }
            set({ draft: id === undefined ? unsent : { ...unsent, id } });
          }, (error: unknown) => get().showToast(errorText(error)));
        },
      };
      if (sendAt !== null) {
        get().showToast(`Scheduled for ${longDate(sendAt)}. Larkpost must be running then.`, cancel);
      } else if (seconds > 0) {
        get().showToast(`Sending in ${seconds} seconds`, cancel, when * 1000);
      } else {
        get().showToast('Sending…', cancel);
      }
    },
  };
  return actions;
}
