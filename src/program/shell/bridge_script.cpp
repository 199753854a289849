#include "program/shell/page_view.h"

namespace larkpost::shell {

// Runs at document start in the top frame of our own pages only. It keeps its own reference to
// the message channel, so nothing the page does later can redirect its calls. Events arrive
// through __LARKPOST_DELIVER__ with the payload's JSON text as an argument.
const char* const kBridgeScript = R"JS((() => {
  const channel = window.webkit.messageHandlers.larkpost;
  const listeners = new Map();
  let nextId = 1;
  const plainText = (reason) => (reason instanceof Error ? reason.message : String(reason));
  const bridge = Object.freeze({
    invoke(name, args) {
      return channel
        .postMessage({ name: String(name), args: JSON.stringify(args === undefined ? {} : args) })
        .then((text) => JSON.parse(text), (reason) => Promise.reject(plainText(reason)));
    },
    listen(event, handler) {
      const id = nextId++;
      listeners.set(id, { event: String(event), handler });
      return id;
    },
    unlisten(id) {
      listeners.delete(id);
    },
  });
  const deliver = (event, payloadJson) => {
    const payload = JSON.parse(payloadJson);
    for (const listener of [...listeners.values()]) {
      if (listener.event !== event) continue;
      try {
        listener.handler(payload);
      } catch (failure) {
        console.error(failure);
      }
    }
  };
  Object.defineProperty(window, '__LARKPOST_IPC__', { value: bridge });
  Object.defineProperty(window, '__LARKPOST_DELIVER__', { value: deliver });
})();
)JS";

}  // namespace larkpost::shell
