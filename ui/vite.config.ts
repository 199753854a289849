import * as icons from 'simple-icons';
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

// The brand logos the page names come with only what it draws, their colour and path, in one JSON
// text: the icon collection's own objects (each with its title, links, licence and an svg getter)
// took the page's first script about a tenth of a second longer to read, on every start. The
// collection stays a module of the build, so its licence is listed with the others.
function compactBrandIcons(): Plugin {
  const importOfIcons = /import\s*\{([^}]*)\}\s*from\s*'simple-icons';/;
  const named = new Set<string>();
  return {
    name: 'larkpost-compact-brand-icons',
    apply: 'build',
    enforce: 'pre',
    transform(code, id) {
      const found = id.includes('node_modules') ? null : importOfIcons.exec(code);
      for (const name of found ? found[1].split(',') : []) if (name.trim() !== '') named.add(name.trim());
      return null;
    },
    load(id) {
      if (!/node_modules\/simple-icons\/index\.mjs$/.test(id)) return null;
      const all = icons as unknown as Record<string, { hex: string; path: string } | undefined>;
      const compact: Record<string, { hex: string; path: string }> = {};
      for (const name of named) {
        const icon = all[name];
        if (!icon) throw new Error(`simple-icons has no ${name}`);
        compact[name] = { hex: icon.hex, path: icon.path };
      }
      const exports = [...named].map((name) => `export const ${name} = icons.${name};`).join('\n');
      return `const icons = JSON.parse(${JSON.stringify(JSON.stringify(compact))});\n${exports}\n`;
    },
  };
}

export default defineConfig({
  base: '/',
  plugins: [react(), tailwindcss(), preloadPageFont(), compactBrandIcons()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    modulePreload: { polyfill: false },
    sourcemap: false,
    chunkSizeWarningLimit: 1024,
    // No imported constant is copied into the places that use it: the public-suffix list's 69 KB
    // of label text stood in the main script three times.
    rolldownOptions: { optimization: { inlineConst: false } },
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
