#pragma once
// Which downloads a web view may save: those a document of the application's own servers starts, of
// an address that those servers serve or that such a document made.
#include <optional>
#include <string>

#include "shell/admission.hpp"

namespace tarnwick::shell {

// What the web view tells of a download as it starts.
struct DownloadStart {
    // The address it fetches.
    std::string address;
    // The address of the document that started it, as its request names it (the referrer); nothing
    // when the request names none (blob: and data: addresses never do).
    std::optional<std::string> starter;
    // The address of the web view's top document.
    std::string top_document;
    // Whether a frame of another origin than an own server's has loaded into the top document.
    bool foreign_frames = false;
};

// The document that started the download as the refusal line names it: the starter, the origin
// that made a blob: address, else "a page without an address".
std::string download_starter_text(const DownloadStart& start);

// Saved when the starting document is one of our servers' and the address is one of our servers',
// or a blob: address one of their documents made, or a data: address in a top document of ours
// that holds no foreign frame (a data: address names neither its maker nor its starter).
bool download_allowed(const DownloadStart& start, const OwnServerCheck& own_server);

// Whether a document loaded into a frame below the top document is foreign: not an own server's, nor
// a blob: address of theirs; about: and data: documents count as their parent frame's, judged on its own.
bool foreign_frame(const std::string& frame_address, const OwnServerCheck& own_server);

// "Refused a download started by {}: only pages of the launcher's own servers may save files".
std::string download_refused_text(const DownloadStart& start);

}  // namespace tarnwick::shell
