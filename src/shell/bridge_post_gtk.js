// The bridge's transport in the GTK web view: the message handler registered only in the shell's
// own script world; its promise settles with the program's reply.
(() => {
  const handler = window.webkit.messageHandlers["@HANDLER@"];
  return handler.postMessage.bind(handler);
})()
