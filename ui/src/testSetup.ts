// jsdom lays nothing out and has no ResizeObserver; the page watches sizes with one, which then
// never reports.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver;
