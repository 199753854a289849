// Records exchanged with the back end. Keys and shapes are those the command
// dispatcher writes and reads; an absent value is null, never a missing key.

/** The project's outside pages as the build knows them; an empty text is a page this build has not. */
export interface AppLinks {
  home: string;
  code: string;
  changelog: string;
  download: string;
  privacy: string;
  sponsor: string;
}

export interface AppInfo {
  version: string;
  schemaVersion: number;
  dataDir: string;
  cipher: string;
  systemFont: string;
  systemFontLight: boolean;
  /** The package kind: "deb", "appimage" or "" for a build from source. */
  package: string;
  /** The build has an update manifest to look at. */
  updateCheck: boolean;
  /** The build has a usage-count endpoint to send to. */
  usageCount: boolean;
  links: AppLinks;
}

export type AccountKind = 'gmail' | 'imap';

export interface AccountInfo {
  id: number;
  address: string;
  displayName: string;
  kind: AccountKind;
  authServer: string | null;
}

export type Security = 'tls' | 'starttls' | 'none';

export interface ServerSettings {
  host: string;
  port: number;
  security: Security;
  username: string;
}

export interface NewAccount {
  address: string;
  displayName: string;
  password: string;
  imap: ServerSettings | null;
  smtp: ServerSettings | null;
}

export type FolderRole = 'inbox' | 'drafts' | 'sent' | 'trash' | 'junk' | 'archive' | 'custom';

export interface FolderInfo {
  id: number;
  accountId: number;
  name: string;
  role: FolderRole;
  favorite: boolean;
  unread: number;
}

/** One message in one folder: a message in two folders gives two summaries. */
export interface MessageSummary {
  id: number;
  accountId: number;
  folderId: number;
  folderName: string;
  accountAddress: string;
  fromName: string;
  fromAddress: string;
  to: string;
  subject: string;
  preview: string;
  date: number;
  unread: boolean;
  flagged: boolean;
  pinned: boolean;
  focused: boolean;
  hasAttachment: boolean;
  categories: string[];
  snoozedUntil: number | null;
  auth: string | null;
}

export interface AttachmentInfo {
  name: string;
  mimeType: string;
  size: number;
}

export type UnsubscribeKind = 'one-click' | 'mail' | 'link';

export interface MessageDetail extends MessageSummary {
  cc: string;
  html: string | null;
  plain: string;
  attachments: AttachmentInfo[];
  messageIdHeader: string | null;
  references: string | null;
  toAddresses: string;
  ccAddresses: string;
  unsubscribe: UnsubscribeKind | null;
  unsubscribeTo: string | null;
}

export interface ContactSuggestion {
  name: string;
  address: string;
}

export interface StoredDraft {
  id: number;
  accountId: number;
  /** The draft as JSON text, passed through unparsed. */
  content: string;
  updatedAt: number;
}

export type SignatureLayout = 'text' | 'left' | 'above';

export interface Signature {
  id: number;
  name: string;
  html: string;
  layout: SignatureLayout;
  /** The picture as a data URL; empty when there is none. */
  image: string;
}

export interface SignatureDefaults {
  accountId: number;
  newId: number | null;
  replyId: number | null;
}

export type SyncPhase = 'folders' | 'headers' | 'bodies' | 'idle' | 'error';

export interface SyncProgress {
  accountId: number;
  phase: SyncPhase;
  done: number;
  total: number;
  message: string;
}

export interface SendFailedPayload {
  id: number;
  subject: string;
  error: string;
}

export interface UpdateStatus {
  version: string;
  notes: string;
  how: 'install' | 'system' | 'download';
  package: string;
}

export type DateFilter = 'any' | 'past-year' | 'older-1y' | 'older-2y' | 'custom' | '';

export interface SearchFilters {
  accountId: number | null;
  hasAttachment: boolean;
  date: DateFilter;
  after: number | null;
  before: number | null;
}

export interface Rule {
  id: number;
  name: string;
  enabled: boolean;
  fromContains: string;
  subjectContains: string;
  action: string;
  target: string;
}

export interface ForwardedFiles {
  messageId: number;
  indexes: number[];
}

export interface InlineImage {
  cid: string;
  dataUrl: string;
}

export interface OutgoingDraft {
  accountId: number;
  to: string;
  cc: string;
  bcc: string;
  subject: string;
  html: string;
  inReplyTo: string | null;
  references: string | null;
  attachments: string[];
  forwarded: ForwardedFiles | null;
  inlineImages: InlineImage[];
  sendAt: number;
}

export type UnsubscribeOutcome = 'posted' | 'mailed' | 'opened';
