// A build without a window back-end shows no page; a request posted here is dropped.
(() => Promise.reject(new Error("no window back-end")))
