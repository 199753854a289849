import './styles.css';
import { askEarly } from './lib/earlyAnswers';
import { firstCalls } from './store/state';

// The page's first script is small: it sends the first screen's calls, and only then asks for the
// main script, which takes a while to arrive and be read; the back end answers meanwhile. The
// page's style comes with it, so that the page is never drawn without it.
if (window.__LARKPOST_IPC__) askEarly(window.__LARKPOST_IPC__, firstCalls);
void import('./main');
