import { createBridgeApi, type Api } from './commands';
import { createDemoApi } from './demoApi';

/**
 * The page's only way to the back end, chosen once when the page loads: the
 * desktop program's bridge when the shell provides it, else the browser preview.
 */
export const api: Api = window.__LARKPOST_IPC__
  ? createBridgeApi(window.__LARKPOST_IPC__)
  : createDemoApi({ query: window.location.search });
