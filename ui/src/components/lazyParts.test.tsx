import { render } from '@testing-library/react';
import { Suspense } from 'react';
import { describe, expect, it } from 'vitest';
import { Welcome, preloadWelcome } from './lazyParts';

const heading = 'Mail that stays yours';

describe('lazy parts', () => {
  it('loads a part on its first use, and draws it at once, in the same frame, once its script has loaded', async () => {
    const early = render(<Suspense fallback={<p>waiting</p>}><Welcome /></Suspense>);
    expect(early.container.textContent).toBe('waiting');
    // The first import also compiles the part for the test, which may take a few seconds.
    expect(await early.findByText(heading, {}, { timeout: 15000 })).toBeTruthy();
    early.unmount();

    await preloadWelcome();
    const late = render(<Suspense fallback={<p>waiting</p>}><Welcome /></Suspense>);
    expect(late.queryByText('waiting')).toBeNull();
    expect(late.getByText(heading)).toBeTruthy();
  }, 30_000);
});
