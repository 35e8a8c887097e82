// The update checker's page API: adds `updater` (the Update class and `check`) to the shell's global
// object. It does nothing when the shell's page API is absent.
(() => {
  "use strict";
  const shell = window.tarnwick;
  if (typeof shell !== "object" || shell === null || typeof shell.invoke !== "function") return;
  if (Object.prototype.hasOwnProperty.call(shell, "updater")) return;

  const invoke = shell.invoke;

  // Request headers travel as a list of [name, value] pairs; a Headers object, a Map, a list of pairs or
  // a plain object are accepted.
  function headerPairs(headers) {
    if (headers === undefined || headers === null) return undefined;
    if (typeof Headers !== "undefined" && headers instanceof Headers) return Array.from(headers.entries());
    if (headers instanceof Map || Array.isArray(headers)) {
      return Array.from(headers, ([name, value]) => [String(name), String(value)]);
    }
    return Object.entries(headers).map(([name, value]) => [name, String(value)]);
  }

  function downloadArgs(rid, onEvent, options) {
    const channel = new shell.Channel();
    if (typeof onEvent === "function") channel.onmessage = onEvent;
    const args = {rid, onEvent: channel};
    const headers = headerPairs(options && options.headers);
    if (headers !== undefined) args.headers = headers;
    if (options && options.timeout !== undefined && options.timeout !== null) args.timeout = options.timeout;
    return args;
  }

  // An update announced by a check; its resource id names the pending update kept by the program.
  class Update {
    #bytesRid;

    constructor(info) {
      this.rid = info.rid;
      this.currentVersion = info.currentVersion;
      this.version = info.version;
      this.date = info.date;
      this.body = info.body;
      this.rawJson = info.rawJson;
    }

    // Downloads and verifies the package; `onEvent` receives Started, Progress and Finished messages.
    async download(onEvent, options) {
      this.#bytesRid = await invoke("plugin:updater|download", downloadArgs(this.rid, onEvent, options));
    }

    // Installs the package fetched by `download`.
    async install() {
      if (this.#bytesRid === undefined) throw "Update.install called before Update.download";
      await invoke("plugin:updater|install", {updateRid: this.rid, bytesRid: this.#bytesRid});
      this.#bytesRid = undefined;
    }

    async downloadAndInstall(onEvent, options) {
      await invoke("plugin:updater|download_and_install", downloadArgs(this.rid, onEvent, options));
    }
  }

  // Asks the update endpoints for a newer version: an Update, or null when there is none.
  async function check(options) {
    const args = {};
    if (options) {
      const headers = headerPairs(options.headers);
      if (headers !== undefined) args.headers = headers;
      for (const key of ["timeout", "proxy", "target", "allowDowngrades"]) {
        if (options[key] !== undefined && options[key] !== null) args[key] = options[key];
      }
    }
    const info = await invoke("plugin:updater|check", args);
    return info === null ? null : new Update(info);
  }

  const updater = {};
  Object.defineProperty(updater, "Update", {value: Update, enumerable: true});
  Object.defineProperty(updater, "check", {value: check, enumerable: true});
  Object.defineProperty(shell, "updater", {value: updater, enumerable: true});
})();
