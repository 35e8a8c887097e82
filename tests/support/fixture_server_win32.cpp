// A stand-in web server for the Windows suite, the counterpart of fixture_server.py.
//
// Usage: fixture_server [behaviour options] --port N [-c CHARACTER]
//
// The launcher appends "--port N" and, with a character, "-c CHARACTER"; the behaviour options come
// first (the fixed arguments of the test's launch description). Started as the bundled interpreter
// (server\python.exe), it also receives the interpreter's fixed "-I -B -m tarnwick.web.server", which
// it ignores. Options can also come from the file beside the program with its name and the extension
// ".options" (one argument per line), for a server whose fixed arguments the test cannot choose.
//
// Behaviour options:
//   --report FILE          write what the process received (its command line and environment) and its
//                          process id as JSON to FILE before anything else
//   --report-dir DIR       the same report, written to DIR\<port>.json
//   --listen-after S       listen on 127.0.0.1:N after S seconds (default: at once)
//   --never-listen         never listen; sleep until stopped
//   --hang-with-character  with -c, never listen
//   --exit CODE            exit at once with CODE (decimal or 0x hexadecimal)
//   --grandchild FILE      start a child (this program, never listening) and write its pid to FILE
//   --heartbeat FILE       append a line to FILE every 50 ms while alive (the grandchild too, to FILE.child)
//   --ignore-term          nothing (a server of the POSIX fixture that ignores SIGTERM; Windows has none)
//   --                     the arguments after it are only reported (a program that stands in for another
//                          one, such as an installer, gets arguments of its own)
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <process.h>

#include <nlohmann/json.hpp>

#include "platform/command_line.hpp"
#include "platform/fs.hpp"
#include "platform/net.hpp"
#include "platform/process.hpp"

extern "C" {
extern wchar_t** _wenviron;
}

namespace {

namespace fs = std::filesystem;
using tarnwick::platform::path_from_utf8;

[[noreturn]] void sleep_for_ever() {
    for (;;) std::this_thread::sleep_for(std::chrono::minutes(1));
}

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string utf8(const std::wstring& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

void write_atomically(const fs::path& file, const std::string& text) {
    fs::path tmp = file;
    tmp += ".tmp";
    std::ofstream(tmp, std::ios::binary) << text;
    fs::rename(tmp, file);
}

void write_report(const fs::path& file, const std::vector<std::string>& argv) {
    // The wide environment is filled once a wide environment function has been used.
    (void)_wgetenv(L"PATH");
    nlohmann::json env = nlohmann::json::array();
    for (wchar_t** e = _wenviron; e && *e; ++e) env.push_back(utf8(*e));
    const nlohmann::json report = {{"argv", argv}, {"env", env}, {"pid", ::_getpid()}};
    write_atomically(file, report.dump());
}

void heartbeat(fs::path file) {
    std::thread([file = std::move(file)] {
        for (;;) {
            std::ofstream(file, std::ios::app) << "beat\n";
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }).detach();
}

}  // namespace

int main() {
    const std::vector<std::string> argv = tarnwick::platform::command_line();
    std::vector<std::string> args(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
    if (auto exe = tarnwick::platform::current_exe()) {
        fs::path options = *exe;
        options.replace_extension(".options");
        std::ifstream in(options);
        std::vector<std::string> extra;
        for (std::string line; std::getline(in, line);) extra.push_back(line);
        args.insert(args.begin(), extra.begin(), extra.end());
    }

    std::map<std::string, std::string> opts;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-I" || arg == "-B") continue;
        if (arg == "--") break;
        if (arg == "--never-listen" || arg == "--hang-with-character" || arg == "--sleep" || arg == "--ignore-term") {
            opts[arg] = "";
        } else if (i + 1 < args.size()) {
            opts[arg] = args[++i];
        } else {
            return 64;
        }
    }
    const auto has = [&](const char* name) { return opts.contains(name); };
    if (has("--report")) write_report(path_from_utf8(opts["--report"]), argv);
    if (has("--report-dir") && has("--port"))
        write_report(path_from_utf8(opts["--report-dir"]) / (opts["--port"] + ".json"), argv);
    if (has("--heartbeat")) heartbeat(path_from_utf8(opts["--heartbeat"]));
    if (has("--sleep")) sleep_for_ever();
    if (has("--grandchild")) {
        tarnwick::platform::Command command;
        command.program = tarnwick::platform::current_exe().value();
        command.args = {"--sleep"};
        if (has("--heartbeat")) {
            command.args.insert(command.args.begin(), {"--heartbeat", opts["--heartbeat"] + ".child"});
        }
        command.no_window = true;
        auto child = tarnwick::platform::spawn(command);
        if (!child) return 65;
        write_atomically(path_from_utf8(opts["--grandchild"]), std::to_string(child->id()));
    }
    if (has("--exit")) return static_cast<int>(std::stoul(opts["--exit"], nullptr, 0));
    if (has("--never-listen") || (has("--hang-with-character") && has("-c"))) sleep_for_ever();
    if (has("--listen-after"))
        std::this_thread::sleep_for(std::chrono::duration<double>(std::stod(opts["--listen-after"])));
    if (!has("--port")) return 64;
    auto listener = tarnwick::platform::tcp_listen("127.0.0.1", static_cast<std::uint16_t>(std::stoi(opts["--port"])));
    if (!listener) return 66;
    sleep_for_ever();
}
