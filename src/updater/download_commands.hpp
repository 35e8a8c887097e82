#pragma once
// The download and installation commands of the update checker. Each runs on a worker thread of
// the shell (never the main thread), never takes the AppState lock, and answers exactly once
// through the request's responder. The calling web view is request.message.webview; its
// resource table holds the PendingUpdate (updater/pending_update.hpp) that a check stored.
#include "shell/ipc.hpp"

namespace tarnwick::updater {

// "download": {"rid", "onEvent", "headers"?, "timeout"?} -> the DownloadedPackage's resource id.
void handle_download(shell::CommandRequest request);
// "install": {"updateRid", "bytesRid"} -> null (the process ends before answering on success).
void handle_install(shell::CommandRequest request);
// "download_and_install": as download, then install.
void handle_download_and_install(shell::CommandRequest request);

}  // namespace tarnwick::updater
