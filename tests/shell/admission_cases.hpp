#pragma once
// Admission cases shared by the rule's own test and the test through the shell's request path.
#include <cctype>
#include <cstdint>
#include <string>

namespace tarnwick::shell::admission_cases {

// How the request key a page sends relates to the run's key.
enum class KeyForm { Run, UpperCase, TrailingBlank, Empty };

enum class Outcome {
    Drop,      // no answer, one line on standard error
    Reject,    // answered with `text`
    ToPlugin,  // reaches plug-in `plugin` as `name` with `grants` grants
    ToApp,     // reaches the program's dispatcher
};

struct Case {
    const char* name;
    const char* url;
    const char* window;
    KeyForm key;
    const char* command;
    Outcome outcome;
    const char* text = "";    // Reject: the answer
    const char* plugin = "";  // ToPlugin
    const char* plugin_command = "";
    std::size_t grants = 0;
};

inline std::string key_in_form(const std::string& key, KeyForm form) {
    std::string out = key;
    switch (form) {
        case KeyForm::Run: break;
        case KeyForm::UpperCase:
            for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            break;
        case KeyForm::TrailingBlank: out += ' '; break;
        case KeyForm::Empty: out.clear(); break;
    }
    return out;
}

constexpr const char* kOwnPage = "http://127.0.0.1:8100/";
// The ports on which servers of the application run in these cases.
inline bool own_server(std::uint16_t port) { return port == 8100 || port == 8142; }
constexpr const char* kLocalPage = "http://localhost:8100/ui/index.html";

using enum KeyForm;
using enum Outcome;

inline const Case kCases[] = {
    // The window's own page is remote: no plug-in command, every own command.
    {"own page: window title refused", kOwnPage, "main", Run, "plugin:window|title", Reject,
     "Command plugin:window|title not allowed by ACL"},
    {"own page: update check refused", kOwnPage, "main", Run, "plugin:updater|check", Reject,
     "Command plugin:updater|check not allowed by ACL"},
    {"own page: event listen refused", kOwnPage, "main", Run, "plugin:event|listen", Reject,
     "Command plugin:event|listen not allowed by ACL"},
    {"own page: command outside the default sets refused", kOwnPage, "main", Run, "plugin:window|close", Reject,
     "Command plugin:window|close not allowed by ACL"},
    {"own page: spawn_server", kOwnPage, "main", Run, "spawn_server", ToApp},
    {"own page: list_servers", "http://127.0.0.1:8100/index.html?x=1", "main", Run, "list_servers", ToApp},
    {"own page: get_binary_path", kOwnPage, "main", Run, "get_binary_path", ToApp},
    {"own page: kill_server", kOwnPage, "main", Run, "kill_server", ToApp},
    {"own page on another port", "http://127.0.0.1:8142/", "main", Run, "list_servers", ToApp},
    {"unknown own command goes to the dispatcher", kOwnPage, "main", Run, "no_such_command", ToApp},
    {"empty command name goes to the dispatcher", kOwnPage, "main", Run, "", ToApp},
    // Local pages: the front-end location's scheme, host and port, any path, any window.
    {"local page: window title in main", kLocalPage, "main", Run, "plugin:window|title", ToPlugin, "", "window",
     "title", 2},
    {"local page: window title in any window", kLocalPage, "settings-2", Run, "plugin:window|title", ToPlugin, "",
     "window", "title", 2},
    {"local page: a one-grant key", "http://localhost:8100/", "main", Run, "plugin:app|version", ToPlugin, "", "app",
     "version", 1},
    {"local page: update check", "http://localhost:8100/?q#f", "main", Run, "plugin:updater|check", ToPlugin, "",
     "updater", "check", 1},
    {"local page: webview key", kLocalPage, "main", Run, "plugin:webview|webview_size", ToPlugin, "", "webview",
     "webview_size", 2},
    {"local page: own commands too", kLocalPage, "main", Run, "list_servers", ToApp},
    {"asset origin is local", "tarnwick://localhost/index.html", "main", Run, "plugin:path|join", ToPlugin, "", "path",
     "join", 1},
    // Any loopback server answers for a name under localhost: such a name is never the asset origin.
    {"http name of the old asset host is remote", "https://assets.localhost/index.html", "main", Run,
     "plugin:path|join", Reject, "Command plugin:path|join not allowed by ACL"},
    {"asset host on another port is remote", "http://assets.localhost:9000/", "main", Run, "plugin:updater|check",
     Reject, "Command plugin:updater|check not allowed by ACL"},
    {"asset scheme at another host is remote", "tarnwick://assets.localhost/", "main", Run, "plugin:path|join", Reject,
     "Command plugin:path|join not allowed by ACL"},
    {"scheme name as first label is remote", "http://tarnwick.localhost:9000/", "main", Run, "plugin:path|join", Reject,
     "Command plugin:path|join not allowed by ACL"},
    // Remote pages that resemble the front-end location.
    {"other port is remote", "http://localhost:8101/", "main", Run, "plugin:window|title", Reject,
     "Command plugin:window|title not allowed by ACL"},
    {"other scheme is remote", "https://localhost:8100/", "main", Run, "plugin:window|title", Reject,
     "Command plugin:window|title not allowed by ACL"},
    {"default port is remote", "http://localhost/", "main", Run, "plugin:window|title", Reject,
     "Command plugin:window|title not allowed by ACL"},
    {"IPv6 loopback is remote", "http://[::1]:8100/", "main", Run, "plugin:window|title", Reject,
     "Command plugin:window|title not allowed by ACL"},
    // Command texts that are not keys.
    {"plug-in name without a command", kLocalPage, "main", Run, "plugin:window", Reject,
     "Command plugin:window not allowed by ACL"},
    {"key in another case", kLocalPage, "main", Run, "plugin:Window|title", Reject,
     "Command plugin:Window|title not allowed by ACL"},
    {"key with a trailing blank", kLocalPage, "main", Run, "plugin:window|title ", Reject,
     "Command plugin:window|title  not allowed by ACL"},
    {"key with a second bar", kLocalPage, "main", Run, "plugin:window|title|x", Reject,
     "Command plugin:window|title|x not allowed by ACL"},
    {"empty plug-in name", kLocalPage, "main", Run, "plugin:", Reject, "Command plugin: not allowed by ACL"},
    // Request keys: anything but the run's key is dropped without an answer, before any other check.
    {"key in upper case", kOwnPage, "main", UpperCase, "list_servers", Drop},
    {"key with a trailing blank", kLocalPage, "main", TrailingBlank, "plugin:window|title", Drop},
    {"no key", kOwnPage, "main", Empty, "spawn_server", Drop},
    {"wrong key on a refused command", "https://evil.example/", "main", UpperCase, "plugin:window|title", Drop},
    // Own commands answer documents of the application's own servers only.
    {"own command from a remote site", "https://evil.example/", "main", Run, "spawn_server", Reject,
     "Command spawn_server not allowed by ACL"},
    {"own command from a name under localhost", "http://localhost.evil.example:8100/", "main", Run, "kill_server",
     Reject, "Command kill_server not allowed by ACL"},
    {"unknown own command from a remote site", "https://evil.example/", "main", Run, "no_such_command", Reject,
     "Command no_such_command not allowed by ACL"},
    {"own command from a document without a parsable address", "about:blank", "main", Run, "list_servers", Reject,
     "Command list_servers not allowed by ACL"},
    // ... and only documents of servers the application started and still runs.
    {"own command from localhost at an own port", "http://localhost:8142/x", "main", Run, "spawn_server", ToApp},
    {"own command from another loopback server", "http://127.0.0.1:9000/", "main", Run, "spawn_server", Reject,
     "Command spawn_server not allowed by ACL"},
    {"own command from the IPv6 loopback", "http://[::1]:8100/", "main", Run, "list_servers", Reject,
     "Command list_servers not allowed by ACL"},
    {"own command from elsewhere in 127/8", "http://127.0.0.2:8100/", "main", Run, "get_binary_path", Reject,
     "Command get_binary_path not allowed by ACL"},
    {"own command over https", "https://127.0.0.1:8100/", "main", Run, "kill_server", Reject,
     "Command kill_server not allowed by ACL"},
    {"own command from a name under localhost", "http://app.localhost:8100/", "main", Run, "kill_server", Reject,
     "Command kill_server not allowed by ACL"},
};

}  // namespace tarnwick::shell::admission_cases
