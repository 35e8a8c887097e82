#!/usr/bin/env python3
"""Serves the pages of the web-view tests on two loopback ports and records what the pages report.

    page_server.py --port-file PATH --report-file PATH

The first server (host 127.0.0.1) serves "/" (the main page), "/bench" and "/oversize"; the second one, reached as
"localhost" on another port and so cross-origin, serves "/frame". Two more stand for other programs'
servers on loopback: one on 127.0.0.2 and one on ::1 (port 0 when the machine has no IPv6 loopback).
Every server serves "/trust" (a page that tries commands and downloads the files named in its query)
and "/file/<name>" (a download). Each POST to "/report" appends its body as one line to the report
file. The ports are written as "main frame v4 v6" to the port file.
"""
import argparse
import http.server
import os
import socket
import threading
import time

MAIN_PAGE = """<!doctype html>
<html><head><title>loading</title></head><body>
<iframe id="frame" src="http://localhost:{frame_port}/frame"></iframe>
<script>
async function attempt(call) {{
  try {{ return {{ok: await call()}}; }} catch (error) {{ return {{error: error}}; }}
}}
(async () => {{
  const results = {{api: typeof window.tarnwick}};
  results.mainWorldHandler = typeof (window.webkit && window.webkit.messageHandlers &&
                                     window.webkit.messageHandlers.tarnwick);
  results.echo = await attempt(() => window.tarnwick.invoke("echo", {{text: "h\\u00e9llo \\"q\\"", list: [1, 2]}}));
  results.defaultArgs = await attempt(() => window.tarnwick.invoke("echo"));
  results.unknown = await attempt(() => window.tarnwick.invoke("unknown_command"));
  results.plugin = await attempt(() => window.tarnwick.invoke("plugin:window|title"));
  results.bytes = await attempt(() => window.tarnwick.invoke("bytes", new Uint8Array([1, 2, 250])));
  const steps = [];
  const channel = new window.tarnwick.Channel((message) => steps.push(message));
  results.count = await attempt(() => window.tarnwick.invoke("count", {{onStep: channel, n: 20}}));
  results.steps = steps;
  // Requests the program cannot read or will not take: each is answered, none reaches a command.
  const half = "\\ud83d\\ude00".slice(0, 1);
  results.loneInCommand = await attempt(() => window.tarnwick.invoke("echo" + half));
  results.loneInKey = await attempt(() => window.tarnwick.invoke("echo", {{["k" + half]: 1}}));
  results.loneInValue = await attempt(() => window.tarnwick.invoke("echo", {{list: ["\\ude00"]}}));
  let deep = [];
  for (let i = 0; i < 200; ++i) deep = [deep];
  results.nested = await attempt(() => window.tarnwick.invoke("echo", {{deep}}));
  results.oversizeText = await attempt(() => window.tarnwick.invoke("echo", {{text: "x".repeat(17 * 1024 * 1024)}}));
  results.oversizeBytes = await attempt(() => window.tarnwick.invoke("bytes", new Uint8Array(9 * 1024 * 1024)));
  // Calls made in one turn cross together and come back together: each still gets its own answer.
  const together = [];
  for (let n = 0; n < 300; ++n) together.push(window.tarnwick.invoke("echo", {{n}}));
  together.push(window.tarnwick.invoke("unknown_command"));
  together.push(window.tarnwick.invoke("echo" + half));
  together.push(window.tarnwick.invoke("echo", {{text: "y".repeat(17 * 1024 * 1024)}}));
  const settled = await Promise.allSettled(together);
  results.together = {{
    echoes: settled.slice(0, 300).every((s, n) => s.status === "fulfilled" && s.value.n === n),
    rest: settled.slice(300).map((s) => s.status === "fulfilled" ? "ok" : String(s.reason).slice(0, 20)),
  }};
  results.rawUnpaired = await new Promise((resolve) => {{
    const id = 999999999;
    const listener = (event) => {{
      const message = JSON.parse(event.detail).find((answer) => answer.id === id);
      if (!message) return;
      document.removeEventListener("tarnwick:answer", listener);
      resolve(message.answer);
    }};
    document.addEventListener("tarnwick:answer", listener);
    const detail = '{{"id":' + id + ',"cmd":"echo' + half + '","bytes":false,"args":{{}}}}';
    document.dispatchEvent(new CustomEvent("tarnwick:invoke", {{detail}}));
    setTimeout(() => resolve("no answer"), 5000);
  }});
  await fetch("/report", {{method: "POST", body: JSON.stringify({{from: "main", results}})}});
  document.title = "done";
}})();
</script></body></html>
"""

FRAME_PAGE = """<!doctype html>
<html><body><script>
(async () => {
  const tries = {api: typeof window.tarnwick};
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tarnwick;
  tries.handler = typeof handler;
  const detail = (cmd) => JSON.stringify({id: 1, cmd, bytes: false, args: {from: "frame"}});
  for (const cmd of ["spawn_server", "list_servers", "get_binary_path", "kill_server", "echo"]) {
    try { parent.tarnwick.invoke(cmd, {from: "frame"}); tries["parent:" + cmd] = "called"; }
    catch (e) { tries["parent:" + cmd] = "blocked"; }
    try { top.document.dispatchEvent(new CustomEvent("tarnwick:invoke", {detail: detail(cmd)})); tries["top:" + cmd] = "sent"; }
    catch (e) { tries["top:" + cmd] = "blocked"; }
    document.dispatchEvent(new CustomEvent("tarnwick:invoke", {detail: detail(cmd)}));
    if (handler) {
      try { await handler.postMessage(JSON.stringify({key: "", url: location.href, cmd, args: {from: "frame"}})); }
      catch (e) {}
    }
  }
  await new Promise((resolve) => setTimeout(resolve, 300));
  await fetch("/report", {method: "POST", body: JSON.stringify({from: "frame", tries})});
})();
</script></body></html>
"""

BENCH_PAGE = """<!doctype html>
<html><head><title>loading</title></head><body><script>
// The same calls through the shell's page API, or ("via=anchor") through a bare message handler named
// "anchor" in the page's own world: 200 calls to warm up, then `calls` one after another, then a burst
// of `burst` calls made at once. The report goes back through the same road, as its last call.
(async () => {
  const query = new URLSearchParams(location.search);
  const calls = Number(query.get("calls") || "2000");
  const burst = Number(query.get("burst") || "10000");
  const handler = query.get("via") === "anchor" ? window.webkit.messageHandlers.anchor : null;
  const call = handler ? () => handler.postMessage("list_servers") : () => window.tarnwick.invoke("list_servers");
  // The program times these by their arrivals: the page's clock counts whole milliseconds.
  for (let i = 0; i < 200 + calls; ++i) await call();
  const start = performance.now();
  const all = [];
  for (let i = 0; i < burst; ++i) all.push(call());
  const settled = await Promise.allSettled(all);
  const burstMs = performance.now() - start;
  const right = (value) => (handler ? value === "[]" : Array.isArray(value) && value.length === 0);
  const answered = settled.filter((s) => s.status === "fulfilled" && right(s.value)).length;
  const report = JSON.stringify({burstMs, answered});
  if (handler) handler.postMessage("done:" + report); else window.tarnwick.invoke("bench_done", {report});
})();
</script></body></html>
"""


TRUST_PAGE = """<!doctype html>
<html><head><title>trust</title></head><body><script>
(async () => {
  const query = new URLSearchParams(location.search);
  const from = query.get("from");
  async function attempt(call) {
    try { return {ok: await call()}; } catch (error) { return {error: error}; }
  }
  const results = {};
  results.echo = await attempt(() => window.tarnwick.invoke("echo", {from}));
  results.title = await attempt(() => window.tarnwick.invoke("plugin:window|title"));
  for (const name of (query.get("files") || "").split(",").filter(Boolean)) {
    const link = document.createElement("a");
    link.href = "/file/" + name;
    link.download = name;
    document.body.append(link);
    link.click();
    await new Promise((resolve) => setTimeout(resolve, 400));
  }
  await fetch("/report", {method: "POST", body: JSON.stringify({from, results})});
})();
</script></body></html>
"""


# Our page's downloads and those of another program's frame inside it: each saves a link, a blob: and
# a data: address; the frame also saves our server's file and navigates itself to an attachment; at
# the end our page reports and sends the top window to the other program's attachment.
DOWNLOADS_PAGE = """<!doctype html>
<html><head><title>downloads</title></head><body>
<script>
SAVE_SCRIPT
const query = new URLSearchParams(location.search);
const other = "http://127.0.0.2:" + query.get("v4");
(async () => {
  const frameDone = new Promise((resolve) => addEventListener("message", (event) => {
    if (event.data === "frame done") resolve();
  }));
  await saveAll("own");
  const frame = document.createElement("iframe");
  const ourBlob = URL.createObjectURL(new Blob(["our blob"]));
  frame.src = other + "/stranger-downloads?main=" + location.port + "&blob=" + encodeURIComponent(ourBlob);
  document.body.append(frame);
  await frameDone;
  await fetch("/report", {method: "POST", body: JSON.stringify({from: "downloads"})});
  location.href = other + "/file/top-navigation.txt";
})();
</script></body></html>
"""

STRANGER_DOWNLOADS_PAGE = """<!doctype html>
<html><body><script>
SAVE_SCRIPT
(async () => {
  await saveAll("frame");
  const query = new URLSearchParams(location.search);
  save("http://127.0.0.1:" + query.get("main") + "/file/frame-ours.txt", "frame-ours.txt");
  await pause();
  save(query.get("blob"), "frame-our-blob.txt");
  await pause();
  location.href = "/file/frame-navigation.txt";
  await pause();
  parent.postMessage("frame done", "*");
})();
</script></body></html>
"""

SAVE_SCRIPT = """
const pause = () => new Promise((resolve) => setTimeout(resolve, 400));
function save(href, name) {
  const link = document.createElement("a");
  link.href = href;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
}
async function saveAll(who) {
  save("/file/" + who + "-link.txt", who + "-link.txt");
  await pause();
  save(URL.createObjectURL(new Blob([who + " blob"])), who + "-blob.txt");
  await pause();
  save("data:text/plain," + who + "%20data", who + "-data.txt");
  await pause();
}
"""

OVERSIZE_PAGE = """<!doctype html>
<html><head><title>loading</title></head><body><script>
(async () => {
  const mb = Number(new URLSearchParams(location.search).get("mb") || "50");
  async function timed(call) {
    const start = performance.now();
    let answer;
    try { await call(); answer = "answered"; } catch (error) { answer = String(error); }
    return {ms: performance.now() - start, answer};
  }
  const bytes = await timed(() => window.tarnwick.invoke("echo", new Uint8Array(mb * 1024 * 1024)));
  const text = await timed(() => window.tarnwick.invoke("echo", {text: "x".repeat(15 * 1024 * 1024)}));
  await fetch("/report", {method: "POST", body: JSON.stringify({from: "oversize", mb, bytes, text})});
})();
</script></body></html>
"""


class Ipv6Server(http.server.ThreadingHTTPServer):
    address_family = socket.AF_INET6


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--report-file", required=True)
    options = parser.parse_args()
    lock = threading.Lock()
    ports = {}

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def send_text(self, body, kind="text/html; charset=utf-8"):
            data = body.encode()
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(data)

        def do_GET(self):
            path = self.path.split("?")[0]
            if path == "/":
                self.send_text(MAIN_PAGE.format(frame_port=ports["frame"]))
            elif path == "/frame":
                self.send_text(FRAME_PAGE)
            elif path == "/bench":
                self.send_text(BENCH_PAGE)
            elif path == "/downloads":
                self.send_text(DOWNLOADS_PAGE.replace("SAVE_SCRIPT", SAVE_SCRIPT))
            elif path == "/stranger-downloads":
                self.send_text(STRANGER_DOWNLOADS_PAGE.replace("SAVE_SCRIPT", SAVE_SCRIPT))
            elif path == "/oversize":
                self.send_text(OVERSIZE_PAGE)
            elif path == "/trust":
                self.send_text(TRUST_PAGE)
            elif path.startswith("/file/"):
                name = path[len("/file/"):]
                data = ("content of " + name).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Disposition", 'attachment; filename="%s"' % name)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)
            else:
                self.send_error(404)

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length).decode()
            with lock, open(options.report_file, "a", encoding="utf-8") as out:
                out.write(body.replace("\n", " ") + "\n")
            self.send_text("ok", "text/plain")

    # The test that started this server may die without stopping it: leave with it.
    parent = os.getppid()

    def watch_parent():
        while os.getppid() == parent:
            time.sleep(0.2)
        os._exit(0)

    threading.Thread(target=watch_parent, daemon=True).start()
    main_server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    frame_server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    v4_server = http.server.ThreadingHTTPServer(("127.0.0.2", 0), Handler)
    try:
        v6_server = Ipv6Server(("::1", 0), Handler)
    except OSError:
        v6_server = None
    ports["main"] = main_server.server_address[1]
    ports["frame"] = frame_server.server_address[1]
    ports["v4"] = v4_server.server_address[1]
    ports["v6"] = v6_server.server_address[1] if v6_server else 0
    for server in (frame_server, v4_server, v6_server):
        if server:
            threading.Thread(target=server.serve_forever, daemon=True).start()
    temp = options.port_file + ".tmp"
    with open(temp, "w") as out:
        out.write(f"{ports['main']} {ports['frame']} {ports['v4']} {ports['v6']}\n")
    os.replace(temp, options.port_file)
    main_server.serve_forever()


if __name__ == "__main__":
    main()
