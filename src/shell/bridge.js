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
  const KEY_LINE = "@REQUEST_KEY@\n";
  const LIMIT = @REQUEST_LIMIT@;
  const post = @POST@;
  // The page API writes every request as {"id":<call id>,...}; the id (up to 15 digits) routes the
  // answer back. Read by hand: a pattern's match would make three more objects for every call.
  const callId = (text) => {
    if (!text.startsWith('{"id":')) return null;
    let end = 6;
    while (end < 22 && text.charCodeAt(end) >= 48 && text.charCodeAt(end) <= 57) ++end;
    const next = text.charCodeAt(end);
    return end > 6 && end < 22 && (next === 44 || next === 125) ? text.slice(6, end) : null;
  };
  const ignore = () => {};

  // Answers that arrive in one turn go back to the page API together, as one JSON array in one event;
  // a batch is sent early rather than grow past the size limit.
  let answers = [];
  let answersLength = 0;
  const deliver = () => {
    if (answers.length === 0) return;
    const detail = "[" + answers.join(",") + "]";
    answers = [];
    answersLength = 0;
    document.dispatchEvent(new CustomEvent("@ANSWER_EVENT@", {detail}));
  };
  const answer = (reply) => {
    if (typeof reply !== "string") return;
    if (answersLength + reply.length > LIMIT) deliver();
    answersLength += reply.length;
    if (answers.push(reply) === 1) queueMicrotask(deliver);
  };

  // Each request crosses to the program as one text, read once there: the key line, the document's
  // address line, the call id's line, then "R" and the request, or "S" and the length of a request over
  // the limit, or "U" for a request that is not well-formed UTF-16. The program's reply is the page
  // API's answer, call id included.
  const forward = (head, text) => {
    const id = callId(text);
    if (id === null) return;
    const message = text.length > LIMIT  ? head + id + "\nS" + text.length
                    : text.isWellFormed() ? head + id + "\nR" + text
                    : head + id + "\nU";
    // A request the program drops is never answered: a failed post is left without a reply too.
    post(message).then(answer, ignore);
  };

  // The page API sends the requests of one turn together, one per line (a request's JSON text holds no
  // line feed).
  document.addEventListener("@INVOKE_EVENT@", (event) => {
    const text = event.detail;
    if (typeof text !== "string") return;
    const head = KEY_LINE + location.href + "\n";
    if (text.indexOf("\n") < 0) {
      forward(head, text);
    } else {
      for (const request of text.split("\n")) forward(head, request);
    }
  });
})();
