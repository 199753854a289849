import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

// The back end serves dist/ from larkpost://localhost/ under a strict content
// security policy (default-src 'self'): no inline script, nothing from the network.
// The page's font is asked for with the page itself: found only when the first screen is laid
// out, it came after the text had been drawn in a fallback font, which was then drawn again.
function preloadPageFont(): Plugin {
  return {
    name: 'larkpost-preload-page-font',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, context) {
        const font = Object.keys(context.bundle ?? {}).find((name) => /\/inter-latin-wght-normal-[^/]*\.woff2$/.test(name));
        if (!font) throw new Error('the page font (Inter, latin) is missing from the build');
        return [{ tag: 'link', attrs: { rel: 'preload', href: `/${font}`, as: 'font', type: 'font/woff2', crossorigin: '' }, injectTo: 'head' }];
      },
    },
  };
}

export default defineConfig({
  base: '/',
  plugins: [react(), tailwindcss(), preloadPageFont()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    modulePreload: { polyfill: false },
    sourcemap: false,
    chunkSizeWarningLimit: 1024,
    // Every bundled library with its licence, for the program's third-party notices; kept out of
    // the embedded page files (config/CMakeLists.txt).
    license: { fileName: '.vite/licenses.json' },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/testSetup.ts'],
  },
});
