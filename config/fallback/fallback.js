// The page the program shows when it was built without the frontend: it proves the bridge works by
// asking for the application information, and tells the back end that the first screen is drawn.
const ipc = window.__LARKPOST_IPC__;
const status = document.getElementById('status');

async function start() {
  if (!ipc) {
    status.textContent = 'This page runs inside the Larkpost program.';
    return;
  }
  try {
    const info = await ipc.invoke('app_info', {});
    document.getElementById('version').textContent = info.version;
    document.getElementById('database').textContent = `schema ${info.schemaVersion}, SQLCipher ${info.cipher || 'unknown'}`;
    document.getElementById('data-dir').textContent = info.dataDir;
    document.getElementById('info').hidden = false;
    status.textContent = 'The frontend is not part of this build; the back end is running.';
  } catch (reason) {
    status.textContent = `Could not reach the back end: ${reason}`;
  }
  await ipc.invoke('mark_ready', {});
}

start();
