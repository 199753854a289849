import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, render, screen } from '@testing-library/react';
import { noRelease, type Release } from '../../store/state';
import { useAppStore } from '../../store/useAppStore';
import type { UpdateStatus } from '../../lib/types';
import { UpdatePanel } from './AboutSettings';

// The panel offers only what the build was given: a check needs a manifest, the download button
// a download page.
describe('the update panel', () => {
  afterEach(() => {
    cleanup();
    useAppStore.setState({ release: noRelease, update: null });
  });
  const show = (release: Partial<Release>, update: UpdateStatus | null = null) => {
    useAppStore.setState({ release: { ...noRelease, ...release }, update });
    render(<UpdatePanel version="0.1.12" />);
  };
  const apt = 'sudo apt update && sudo apt install --only-upgrade larkpost';

  it.each([
    [{ package: '' }, 'This build does not look for new versions.'],
    [{ package: 'appimage' }, 'This build does not look for new versions.'],
    [{ package: 'deb' }, `This build does not look for new versions: they come with your system's package manager, with ${apt}.`],
  ])('without a manifest, %j says in one sentence how it is updated, and offers no check', (release, sentence) => {
    show(release);
    expect(screen.getByText((_, element) => element?.tagName === 'P' && element.textContent === sentence)).toBeTruthy();
    expect(screen.queryByRole('button')).toBeNull();
  });

  it('with a manifest offers the check', () => {
    show({ package: 'deb', updateCheck: true });
    expect(screen.getByText('Larkpost looks for a new version a few times a day.')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Check now' })).toBeTruthy();
  });

  it.each([
    ['', 0],
    ['https://example.org/download', 1],
  ])('an update to download offers the download page %j %i times', (download, buttons) => {
    show({ updateCheck: true, links: { ...noRelease.links, download } }, { version: '0.2.0', notes: '', how: 'download', package: '' });
    expect(screen.getByText('Version 0.2.0 is available')).toBeTruthy();
    expect(screen.queryAllByRole('button', { name: 'Open the download page' })).toHaveLength(buttons);
  });
});
