import { StrictMode } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { App, applyStoredLook } from './App';
import { useAppStore } from './store/useAppStore';

// The first list's calls go out at once, and the window is drawn when their answers are in (or
// have failed): drawing the empty frame before them cost about as much as drawing it again with
// them, and the first list came that much later.
const started = useAppStore.getState().init();
const root = createRoot(document.getElementById('root')!);
let drawn = false;
const draw = () => {
  if (drawn) return;
  drawn = true;
  stopWaiting();
  // The look comes before the first drawing: set after it, the list measured its rows in the
  // wrong size and the window was laid out twice before it showed.
  applyStoredLook();
  flushSync(() =>
    root.render(
      <StrictMode>
        <App />
      </StrictMode>,
    ),
  );
};
const stopWaiting = useAppStore.subscribe((state) => {
  if (state.ready) draw();
});
void started.finally(draw);
