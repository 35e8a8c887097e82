// The page bridge, run in the shell's own script world of the top document only. Page scripts cannot
// read this world's variables, so the run's key stays here, and the document's address is read from
// this world's own `location`, which page scripts cannot replace.
//
// This part is the request/answer protocol, the same for every web view. `post` is the back-end's
// transport, a part of its own put in when the script is made: it hands one message to the program
// and returns a promise of the program's reply text, or of nothing when the program drops it.
//
// The bridge does not read the request: it passes the page API's text on as it is, so the program
// reads it once and answers every request it cannot read. Only a text over the size limit is left
// behind here, with its length, and a text that is not well-formed UTF-16 is only reported.
(() => {
  "use strict";
  const KEY = "@REQUEST_KEY@";
  const LIMIT = @REQUEST_LIMIT@;
  const post = @POST@;
  // The page API writes every request as {"id":<call id>,...}; the id routes the answer back.
  const ID = /^\{"id":([0-9]{1,15})[,}]/;

  document.addEventListener("tarnwick:invoke", (event) => {
    const text = event.detail;
    if (typeof text !== "string") return;
    const found = ID.exec(text.slice(0, 24));
    if (found === null) return;
    const id = Number(found[1]);
    const message = {key: KEY, url: location.href};
    if (text.length > LIMIT) {
      message.size = text.length;
    } else if (!text.isWellFormed()) {
      message.unpaired = true;
    } else {
      message.request = text;
    }
    // A request the program drops is never answered: a failed post is left without a reply too.
    post(message).then((reply) => {
      if (typeof reply !== "string") return;
      document.dispatchEvent(
          new CustomEvent("tarnwick:answer", {detail: '{"id":' + id + ',"answer":' + reply + "}"}));
    }, () => {});
  });
})();
