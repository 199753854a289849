#include "program/shell/page_view.h"

namespace larkpost::shell {

// Runs at document start in the main frame of our own pages only. A call goes as a message that
// the window posts to itself; the channel's script, in its own world, takes it to the back end and
// posts the answer back the same way. Events arrive through __LARKPOST_DELIVER__ with the
// payload's JSON text as an argument.
const char* const kBridgeScript = R"JS((() => {
  const post = window.postMessage.bind(window);
  const waiting = new Map();
  const listeners = new Map();
  let nextCall = 1;
  let nextId = 1;
  window.addEventListener('message', (event) => {
    const answer = event.data && event.data.larkpostAnswer;
    if (!answer || event.source !== window || !event.isTrusted) return;
    const call = waiting.get(answer.id);
    if (!call) return;
    waiting.delete(answer.id);
    if (answer.ok) call.resolve(answer.text);
    else call.reject(answer.text);
  });
  const bridge = Object.freeze({
    invoke(name, args) {
      const id = nextCall++;
      const text = JSON.stringify(args === undefined ? {} : args);
      return new Promise((resolve, reject) => {
        waiting.set(id, { resolve, reject });
        post({ larkpostCall: { id, name: String(name), args: text } }, '*');
      }).then((answer) => JSON.parse(answer));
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

// Runs in the channel's world, in the main frame of our own pages only. It takes only messages
// that this very window posted (a frame's message has that frame as its source), and keeps its
// own reference to the channel.
const char* const kChannelScript = R"JS((() => {
  const channel = window.webkit.messageHandlers.larkpost;
  const post = window.postMessage.bind(window);
  const plainText = (reason) => (reason instanceof Error ? reason.message : String(reason));
  window.addEventListener('message', (event) => {
    const call = event.data && event.data.larkpostCall;
    if (!call || event.source !== window || !event.isTrusted) return;
    const answer = (ok, text) => post({ larkpostAnswer: { id: call.id, ok, text: String(text) } }, '*');
    channel.postMessage({ name: String(call.name), args: String(call.args) }).then(
      (text) => answer(true, text),
      (reason) => answer(false, plainText(reason)),
    );
  });
})();
)JS";

}  // namespace larkpost::shell
