// The shell's page API: the global `window.tarnwick` with `invoke` and `Channel`. It runs in the page's
// own script world of the top document and talks to the shell's bridge through DOM events, one each way
// for the calls of one turn, so it never holds the run's request key.
(() => {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "tarnwick")) return;

  const CHANNEL_KEY = "__tarnwickChannel";
  const pending = new Map();
  const channels = new Map();
  let nextCallId = 1;
  let nextChannelId = 1;

  // The bridge answers in batches: a JSON array of {"id": <call id>, "answer": {"ok": ..., "value": ...}}.
  document.addEventListener("@ANSWER_EVENT@", (event) => {
    let answers;
    try {
      answers = JSON.parse(event.detail);
    } catch {
      return;
    }
    if (!Array.isArray(answers)) return;
    for (const message of answers) {
      const entry = message && pending.get(message.id);
      if (!entry || typeof message.answer !== "object" || message.answer === null) continue;
      pending.delete(message.id);
      if (message.answer.ok === true) {
        entry.resolve(message.answer.value);
      } else {
        entry.reject(message.answer.value);
      }
    }
  });

  // The requests made in one turn of the page's scripts cross to the bridge together, one per line, in
  // one event; a batch is sent early rather than grow past the bridge's size limit.
  const BATCH_LIMIT = 16 * 1024 * 1024;
  const later = window.queueMicrotask.bind(window);
  let outgoing = [];
  let outgoingLength = 0;
  function send() {
    if (outgoing.length === 0) return;
    const detail = outgoing.length === 1 ? outgoing[0] : outgoing.join("\n");
    outgoing = [];
    outgoingLength = 0;
    document.dispatchEvent(new CustomEvent("@INVOKE_EVENT@", {detail}));
  }
  function queue(detail) {
    if (outgoingLength + detail.length > BATCH_LIMIT) send();
    outgoingLength += detail.length;
    if (outgoing.push(detail) === 1) later(send);
  }

  document.addEventListener("@CHANNEL_EVENT@", (event) => {
    let message;
    try {
      message = JSON.parse(event.detail);
    } catch {
      return;
    }
    const channel = message && channels.get(message.id);
    if (channel) channel._receive(message.index, message.message);
  });

  // A channel for progress messages of one call: messages reach `onmessage` in the order sent.
  class Channel {
    #id;
    #next = 0;
    #early = new Map();
    #onmessage;

    constructor(onmessage) {
      this.#id = nextChannelId++;
      this.#onmessage = typeof onmessage === "function" ? onmessage : () => {};
      channels.set(this.#id, this);
    }

    get id() {
      return this.#id;
    }

    get onmessage() {
      return this.#onmessage;
    }

    set onmessage(handler) {
      this.#onmessage = typeof handler === "function" ? handler : () => {};
    }

    _receive(index, message) {
      if (!Number.isSafeInteger(index) || index < this.#next) return;
      this.#early.set(index, message);
      while (this.#early.has(this.#next)) {
        const next = this.#early.get(this.#next);
        this.#early.delete(this.#next);
        this.#next += 1;
        try {
          this.#onmessage(next);
        } catch (error) {
          setTimeout(() => {
            throw error;
          });
        }
      }
    }

    toJSON() {
      return {[CHANNEL_KEY]: this.#id};
    }
  }

  function asBytes(args) {
    if (args instanceof ArrayBuffer) return Array.from(new Uint8Array(args));
    if (ArrayBuffer.isView(args)) return Array.from(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
    if (Array.isArray(args)) {
      if (!args.every((b) => Number.isInteger(b) && b >= 0 && b <= 255)) {
        throw new TypeError("an array of arguments must hold bytes (integers from 0 to 255)");
      }
      return args.slice();
    }
    return null;
  }

  // Calls a command of the program: resolves with the parsed JSON answer, rejects with the parsed error.
  // The options are accepted for call sites that pass them; the shell carries none of them.
  function invoke(cmd, args = {}, options = undefined) {
    void options;
    return new Promise((resolve, reject) => {
      let detail;
      const id = nextCallId++;
      try {
        const bytes = asBytes(args);
        detail = JSON.stringify({id, cmd: String(cmd), bytes: bytes !== null, args: bytes !== null ? bytes : args});
      } catch (error) {
        reject(String(error && error.message ? error.message : error));
        return;
      }
      pending.set(id, {resolve, reject});
      queue(detail);
    });
  }

  const api = {};
  Object.defineProperty(api, "invoke", {value: invoke, enumerable: true});
  Object.defineProperty(api, "Channel", {value: Channel, enumerable: true});
  Object.defineProperty(window, "tarnwick", {value: api, enumerable: true});
})();
