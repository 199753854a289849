import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

// The back end serves dist/ from larkpost://localhost/ under a strict content
// security policy (default-src 'self'): no inline script, nothing from the network.
export default defineConfig({
  base: '/',
  plugins: [react(), tailwindcss()],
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
