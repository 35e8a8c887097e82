#pragma once
// Plug-ins: named extensions initialised with their settings and answering their own commands.
#include <expected>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "shell/ipc.hpp"

namespace tarnwick::shell {

class AppHandle;

class Plugin {
public:
    virtual ~Plugin() = default;
    virtual std::string name() const = 0;
    // The plug-in's part of the page API, injected after the shell's own scripts wherever the page API
    // is; empty when the plug-in has none.
    virtual std::string_view page_script() const { return {}; }
    // Called once while the application is built, with the plug-in's settings (null when absent).
    // An error ends the build with the shell's configuration-error text.
    [[nodiscard]] virtual std::expected<void, std::string> initialize(AppHandle& app, const base::Json& settings);
    // One admitted command for this plug-in (the name after "plugin:<name>|"). Returns false, without
    // answering, for a name it does not know. May answer later from another thread.
    virtual bool extend_api(const std::string& command, CommandRequest request);
};

}  // namespace tarnwick::shell
