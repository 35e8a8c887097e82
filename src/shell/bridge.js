// The page bridge, run in the shell's own script world of the top document only. Page scripts cannot
// read this world's variables, so the run's key stays here, and the document's address is read from
// this world's own `location`, which page scripts cannot replace.
(() => {
  "use strict";
  const KEY = "@REQUEST_KEY@";
  const handler = window.webkit.messageHandlers["@HANDLER@"];
  const post = handler.postMessage.bind(handler);
  const parse = JSON.parse;
  const stringify = JSON.stringify;

  document.addEventListener("tarnwick:invoke", (event) => {
    let request;
    try {
      request = parse(event.detail);
    } catch {
      return;
    }
    if (typeof request !== "object" || request === null || !Number.isSafeInteger(request.id) ||
        typeof request.cmd !== "string") {
      return;
    }
    const id = request.id;
    const message = stringify({
      key: KEY,
      url: location.href,
      cmd: request.cmd,
      bytes: request.bytes === true,
      args: request.args === undefined ? null : request.args,
    });
    // A request the program drops is never answered: a failed post is left without a reply too.
    post(message).then((reply) => {
      if (typeof reply !== "string") return;
      document.dispatchEvent(
          new CustomEvent("tarnwick:answer", {detail: '{"id":' + id + ',"answer":' + reply + "}"}));
    }, () => {});
  });
})();
