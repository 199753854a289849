// The document settings that follow the user's appearance choices. Every size
// in the interface is in rem, so the root font size scales the whole window.

export type FontChoice = 'inter' | 'nunito' | 'system';
export type Theme = 'system' | 'light' | 'dark';
export type Density = 'cozy' | 'compact' | 'roomy';

export interface SystemFont {
  family: string;
  light: boolean;
}

export const textSizes: ReadonlyArray<{ value: string; label: string }> = [
  { value: '14', label: 'Small' },
  { value: '15', label: 'Medium' },
  { value: '16', label: 'Large' },
  { value: '17', label: 'Larger' },
];

export function fontChoice(setting: string | null | undefined): FontChoice {
  return setting === 'nunito' || setting === 'system' ? setting : 'inter';
}

const FALLBACK = 'system-ui, sans-serif';

/** The CSS font list of a choice; the message frame uses it too. */
export function fontStack(choice: FontChoice, systemFamily: string): string {
  if (choice === 'inter') return `"Inter Variable", ${FALLBACK}`;
  if (choice === 'nunito') return `"Nunito Variable", ${FALLBACK}`;
  return systemFamily !== '' ? `"${systemFamily}", ${FALLBACK}` : FALLBACK;
}

export interface DocumentSettings {
  font: FontChoice;
  systemFont: SystemFont;
  textSize: string;
  theme: Theme;
  density: Density;
}

/** The look before the settings have loaded: Inter, medium text, theme after the system, cozy rows. */
export const defaultDocumentSettings: DocumentSettings = {
  font: 'inter',
  systemFont: { family: '', light: false },
  textSize: '15',
  theme: 'system',
  density: 'cozy',
};

export function applyDocumentSettings(root: HTMLElement, settings: DocumentSettings): void {
  // A stored size outside the offered choices falls back to Medium rather than break the layout.
  const size = Number(textSizes.some((choice) => choice.value === settings.textSize) ? settings.textSize : '15');
  root.style.setProperty('--font-sans', fontStack(settings.font, settings.systemFont.family));
  root.style.setProperty('--body-weight', settings.font === 'system' && settings.systemFont.light ? '300' : '400');
  root.style.setProperty('--text-size', `${size}px`);
  root.style.fontSize = `${size + 2}px`;
  if (settings.theme === 'system') root.removeAttribute('data-theme');
  else root.setAttribute('data-theme', settings.theme);
  root.setAttribute('data-density', settings.density);
}
