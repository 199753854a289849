import { describe, expect, it } from 'vitest';
import { applyDocumentSettings, defaultDocumentSettings, fontChoice, fontStack } from './theme';

describe('document settings', () => {
  it.each([
    ['inter', 'inter'], ['nunito', 'nunito'], ['system', 'system'], ['comic', 'inter'], [null, 'inter'],
  ])('fontChoice(%s)', (setting, choice) => {
    expect(fontChoice(setting)).toBe(choice);
  });

  it.each([
    ['inter', 'Ubuntu', '"Inter Variable", system-ui, sans-serif'],
    ['nunito', '', '"Nunito Variable", system-ui, sans-serif'],
    ['system', 'Cantarell', '"Cantarell", system-ui, sans-serif'],
    ['system', '', 'system-ui, sans-serif'],
  ] as const)('fontStack(%s, %s)', (choice, family, stack) => {
    expect(fontStack(choice, family)).toBe(stack);
  });

  it('sets the root font two pixels above the text size, the theme attribute and the density', () => {
    const root = document.createElement('html');
    applyDocumentSettings(root, { ...defaultDocumentSettings, textSize: '17', theme: 'dark', density: 'compact' });
    expect(root.style.fontSize).toBe('19px');
    expect(root.style.getPropertyValue('--text-size')).toBe('17px');
    expect(root.getAttribute('data-theme')).toBe('dark');
    expect(root.getAttribute('data-density')).toBe('compact');
    applyDocumentSettings(root, defaultDocumentSettings);
    expect(root.style.fontSize).toBe('17px');
    expect(root.hasAttribute('data-theme')).toBe(false);
  });

  it('uses a light weight only for a light system font', () => {
    const root = document.createElement('html');
    applyDocumentSettings(root, { ...defaultDocumentSettings, font: 'system', systemFont: { family: 'Segoe UI Light', light: true } });
    expect(root.style.getPropertyValue('--body-weight')).toBe('300');
    expect(root.style.getPropertyValue('--font-sans')).toBe('"Segoe UI Light", system-ui, sans-serif');
    applyDocumentSettings(root, { ...defaultDocumentSettings, systemFont: { family: 'X', light: true } });
    expect(root.style.getPropertyValue('--body-weight')).toBe('400');
  });

  it('treats a stored size outside the choices as Medium', () => {
    const root = document.createElement('html');
    applyDocumentSettings(root, { ...defaultDocumentSettings, textSize: 'huge' });
    expect(root.style.fontSize).toBe('17px');
  });
});
