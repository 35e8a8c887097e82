"""A small local web server that the Tarnwick launcher shows in its window.

Run as ``python -m tarnwick.web.server --port N [-c CHARACTER]``. It serves one page on
127.0.0.1:N from which a person can start, list and stop further server instances through the
launcher's page API (``window.tarnwick.invoke``). Standard library only.
"""

import argparse
import html
import json
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PAGE = """<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Tarnwick</title>
<style>
  body { font: 15px/1.45 system-ui, sans-serif; margin: 0; background: #f4f1ea; color: #2b2a27; }
  header { background: #36454f; color: #fff; padding: 18px 28px; }
  header h1 { margin: 0; font-size: 22px; }
  header p { margin: 4px 0 0; opacity: .8; }
  main { padding: 20px 28px; max-width: 900px; }
  section { background: #fff; border-radius: 8px; padding: 16px 20px; margin-bottom: 16px;
            box-shadow: 0 1px 3px rgba(0,0,0,.12); }
  h2 { margin: 0 0 10px; font-size: 17px; }
  input { padding: 6px 8px; font: inherit; width: 240px; }
  button { padding: 6px 14px; font: inherit; cursor: pointer; border-radius: 5px;
           border: 1px solid #36454f; background: #36454f; color: #fff; }
  button.stop { background: #fff; color: #9b2c2c; border-color: #9b2c2c; }
  button:disabled { opacity: .35; cursor: default; }
  table { border-collapse: collapse; width: 100%%; }
  td, th { text-align: left; padding: 6px 8px; border-bottom: 1px solid #e6e2d8; }
  code { background: #eee9dd; padding: 1px 5px; border-radius: 3px; }
  #message { min-height: 1.4em; color: #9b2c2c; }
  .character { font-size: 28px; margin: 0; }
</style>
</head>
<body>
<header>
  <h1>Tarnwick</h1>
  <p>Server on port %(port)d</p>
</header>
<main>
  <section>
    <h2>Character</h2>
    %(character_html)s
  </section>
  <section>
    <h2>Start another server</h2>
    <input id="character" placeholder="character (optional)">
    <button id="start">Start</button>
    <p id="message"></p>
  </section>
  <section>
    <h2>Running servers <button id="refresh">Refresh</button></h2>
    <table>
      <thead><tr><th>Port</th><th>Address</th><th></th></tr></thead>
      <tbody id="servers"><tr><td colspan="3">…</td></tr></tbody>
    </table>
    <p>Server program: <code id="binary">…</code></p>
  </section>
</main>
<script>
"use strict";
const THIS_PORT = %(port)d;
const api = window.tarnwick;
const message = document.getElementById("message");

function show(text) { message.textContent = text; }

function call(command, args) {
  if (!api || typeof api.invoke !== "function") {
    return Promise.reject("This page must be shown in the Tarnwick window.");
  }
  return api.invoke(command, args);
}

function row(port) {
  const tr = document.createElement("tr");
  const portCell = document.createElement("td");
  portCell.textContent = port === THIS_PORT ? port + " (this page)" : String(port);
  const link = document.createElement("a");
  link.href = "http://localhost:" + port;
  link.textContent = link.href;
  const linkCell = document.createElement("td");
  linkCell.appendChild(link);
  const stop = document.createElement("button");
  stop.className = "stop";
  stop.textContent = "Stop";
  stop.disabled = port === THIS_PORT;
  stop.addEventListener("click", () => {
    call("kill_server", { port }).then(refresh, show);
  });
  const stopCell = document.createElement("td");
  stopCell.appendChild(stop);
  tr.append(portCell, linkCell, stopCell);
  return tr;
}

function refresh() {
  return call("list_servers").then((ports) => {
    const body = document.getElementById("servers");
    body.replaceChildren(...ports.slice().sort((a, b) => a - b).map(row));
  }, show);
}

document.getElementById("start").addEventListener("click", () => {
  const text = document.getElementById("character").value;
  const args = text === "" ? {} : { character: text };
  show("Starting…");
  call("spawn_server", args).then((info) => {
    show("Started " + info.url);
    return refresh();
  }, show);
});
document.getElementById("refresh").addEventListener("click", refresh);

call("get_binary_path").then((path) => {
  document.getElementById("binary").textContent = path;
}, show);
refresh();
</script>
</body>
</html>
"""


def render_page(port, character):
    """The page for this server, with the character (escaped) when one was given."""
    if character is None:
        character_html = "<p>No character chosen for this server.</p>"
    else:
        character_html = '<p class="character" id="shown-character">%s</p>' % html.escape(character)
    return PAGE % {"port": port, "character_html": character_html}


def make_handler(port, character):
    page = render_page(port, character).encode("utf-8")
    status = json.dumps({"port": port, "character": character}).encode("utf-8")

    class Handler(BaseHTTPRequestHandler):
        def do_GET(self):
            if self.path in ("/", "/index.html"):
                self._send(200, "text/html; charset=utf-8", page)
            elif self.path == "/status.json":
                self._send(200, "application/json", status)
            else:
                self._send(404, "text/plain; charset=utf-8", b"not found\n")

        def _send(self, code, content_type, body):
            self.send_response(code)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, format, *args):
            pass

    return Handler


def parse_args(argv):
    parser = argparse.ArgumentParser(prog="tarnwick.web.server")
    parser.add_argument("--port", type=int, required=True, help="loopback port to listen on")
    parser.add_argument("-c", "--character", default=None, help="character shown on the page")
    return parser.parse_args(argv)


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    try:
        server = ThreadingHTTPServer(("127.0.0.1", args.port), make_handler(args.port, args.character))
    except OSError as error:
        print("tarnwick.web.server: cannot listen on 127.0.0.1:%d: %s" % (args.port, error), file=sys.stderr)
        return 2
    server.daemon_threads = True
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
