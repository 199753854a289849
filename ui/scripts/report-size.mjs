// Prints the size of the production build that the back end embeds.
import { readdirSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';

const root = new URL('../dist/', import.meta.url).pathname;
const files = [];
const walk = (dir) => {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    // .vite/ holds the build's notes for itself (the bundled licences), which are not embedded.
    if (statSync(path).isDirectory()) {
      if (name !== '.vite') walk(path);
    } else files.push({ path: relative(root, path), size: statSync(path).size });
  }
};
walk(root);
const kib = (bytes) => `${(bytes / 1024).toFixed(1)} KiB`;
const total = files.reduce((sum, file) => sum + file.size, 0);
const byKind = new Map();
for (const file of files) {
  const kind = file.path.split('.').pop();
  byKind.set(kind, (byKind.get(kind) ?? 0) + file.size);
}
const kinds = [...byKind].sort((a, b) => b[1] - a[1]).map(([kind, size]) => `${kind} ${kib(size)}`).join(', ');
console.log(`dist/: ${files.length} files, ${kib(total)} (${kinds})`);
