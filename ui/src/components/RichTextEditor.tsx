import { useRef, type ReactNode } from 'react';
import { EditorContent, useEditor, useEditorState, type Editor } from '@tiptap/react';
import StarterKit from '@tiptap/starter-kit';
import { IconBold, IconItalic, IconLink, IconList, IconListNumbers, IconUnderline } from '@tabler/icons-react';
import { IconButton } from './controls';
import { Toolbar } from './focus';

/** Only these may become a link from the Link prompt. */
const linkSchemes = /^(?:https?|mailto):/i;

/** Whether an answer of the Link prompt may become a link. */
export function linkAllowed(answer: string | null): answer is string {
  return answer !== null && answer !== '' && linkSchemes.test(answer);
}

/**
 * A click on a link in text being written edits it and goes nowhere, whatever button or
 * modifier: links leave the program only through the store's openLink.
 */
function keepLinkClosed(_view: unknown, event: Event): boolean {
  if (event.target instanceof Element && event.target.closest('a')) event.preventDefault();
  return false;
}

interface FormatButton {
  label: string;
  icon: ReactNode;
  active: (editor: Editor) => boolean;
  toggle: (editor: Editor) => void;
}

function toggleLink(editor: Editor): void {
  if (editor.isActive('link')) {
    editor.chain().focus().extendMarkRange('link').unsetLink().run();
    return;
  }
  const answer = window.prompt('Link address', 'https://');
  if (linkAllowed(answer)) editor.chain().focus().extendMarkRange('link').setLink({ href: answer }).run();
  else editor.commands.focus();
}

const formatButtons: FormatButton[] = [
  { label: 'Bold', icon: <IconBold size={18} />, active: (e) => e.isActive('bold'), toggle: (e) => e.chain().focus().toggleBold().run() },
  { label: 'Italic', icon: <IconItalic size={18} />, active: (e) => e.isActive('italic'), toggle: (e) => e.chain().focus().toggleItalic().run() },
  { label: 'Underline', icon: <IconUnderline size={18} />, active: (e) => e.isActive('underline'), toggle: (e) => e.chain().focus().toggleUnderline().run() },
  { label: 'Bulleted list', icon: <IconList size={18} />, active: (e) => e.isActive('bulletList'), toggle: (e) => e.chain().focus().toggleBulletList().run() },
  { label: 'Numbered list', icon: <IconListNumbers size={18} />, active: (e) => e.isActive('orderedList'), toggle: (e) => e.chain().focus().toggleOrderedList().run() },
  { label: 'Link', icon: <IconLink size={18} />, active: (e) => e.isActive('link'), toggle: toggleLink },
];

/**
 * The rich-text editor of the composer and the signature page. `initial` is read once, when the
 * editor is made; every change reports the document's HTML, or "" when it is empty.
 */
export function RichTextEditor({ initial, onChange, label, autoFocus = false, className = '', toolbarEnd }: {
  initial: string;
  onChange: (html: string) => void;
  label: string;
  autoFocus?: boolean;
  className?: string;
  toolbarEnd?: ReactNode;
}) {
  const report = useRef(onChange);
  report.current = onChange;
  const editor = useEditor({
    extensions: [StarterKit.configure({ link: { openOnClick: false } })],
    content: initial,
    autofocus: autoFocus ? 'start' : false,
    editorProps: {
      attributes: {
        'aria-label': label,
        'aria-multiline': 'true',
        role: 'textbox',
        class: 'rich selectable min-h-full px-4 py-3 outline-none focus-visible:outline-none',
      },
      handleDOMEvents: { click: keepLinkClosed, auxclick: keepLinkClosed },
    },
    onUpdate: ({ editor: changed }) => report.current(changed.isEmpty ? '' : changed.getHTML()),
  });
  const active = useEditorState({
    editor,
    selector: ({ editor: current }) => formatButtons.map((button) => button.active(current)),
  });

  return (
    <div className={`flex min-h-0 flex-col ${className}`}>
      <Toolbar label="Formatting" className="flex items-center gap-0.5 border-b border-edge px-3 py-1">
        {formatButtons.map((button, at) => (
          <IconButton
            key={button.label}
            label={button.label}
            active={active[at]}
            onMouseDown={(event) => event.preventDefault()}
            onClick={() => button.toggle(editor)}
          >
            {button.icon}
          </IconButton>
        ))}
        <div className="ml-auto flex items-center gap-1">{toolbarEnd}</div>
      </Toolbar>
      <EditorContent editor={editor} className="min-h-0 flex-1 cursor-text overflow-y-auto" />
    </div>
  );
}
