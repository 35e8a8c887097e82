// A child program for the Windows process tests.
//   win32_child args            prints its own command line, as the system splits it, as a JSON array
//   win32_child env             prints its environment as a JSON object
//   win32_child exit CODE       ends with the code (decimal or 0x hexadecimal)
//   win32_child crash           ends by an access violation
//   win32_child heartbeat FILE  appends a line to FILE every 50 ms for a minute; holds FILE open (without
//                               sharing its removal) until it ends
//   win32_child parent FILE     starts `win32_child heartbeat FILE` and sleeps for a minute
//   win32_child orphan FILE     starts `win32_child heartbeat FILE` through the command interpreter
//                               (not through the launcher's own process code) and ends at once
//   win32_child streams         writes to both streams, reads its input to the end and reports its size
//   win32_child serve [..] PORT listens on 127.0.0.1:PORT for a minute (PORT is the last argument, so
//                               "serve --port N" works as a server's command line)
//   win32_child serve-via-child [..] PORT   starts `win32_child serve PORT` and sleeps for a minute
//   win32_child idle [..]       sleeps for a minute, listening nowhere
// Started under any other file name (a stand-in for a system tool), it appends its command line as a
// JSON array to the file named by TARNWICK_RECORD_FILE and ends with code 0.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/command_line.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/net.hpp"
#include "platform/process.hpp"

extern "C" {
extern char** _environ;
}

namespace {

using tarnwick::platform::command_line;

int record() {
    const auto file = tarnwick::platform::env_var_os("TARNWICK_RECORD_FILE");
    if (!file) return 2;
    std::ofstream(*file, std::ios::app) << nlohmann::json(command_line()).dump() << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const auto exe = tarnwick::platform::current_exe();
    if (!exe || exe->stem() != "win32_child") return record();
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "args") {
        std::cout << nlohmann::json(command_line()).dump() << std::flush;
    } else if (mode == "env") {
        nlohmann::json env = nlohmann::json::object();
        for (char** e = _environ; e && *e; ++e) {
            const std::string entry(*e);
            const auto eq = entry.find('=', 1);
            env[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
        }
        std::cout << env.dump() << std::flush;
    } else if (mode == "exit" && argc > 2) {
        tarnwick::platform::exit_process(static_cast<int>(std::stoul(argv[2], nullptr, 0)));
    } else if (mode == "crash") {
        // The address comes from memory, so the compiler cannot turn the store into a trap of its own.
        volatile std::uintptr_t address = 0;
        *reinterpret_cast<volatile int*>(address) = 1;
    } else if (mode == "heartbeat" && argc > 2) {
        std::ofstream beats(argv[2], std::ios::app);
        for (int i = 0; i < 1200; ++i) {
            beats << "beat\n" << std::flush;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    } else if (mode == "orphan" && argc > 2) {
        const std::string line = "start \"\" /b \"" + exe->string() + "\" heartbeat \"" + argv[2] + "\"";
        return std::system(line.c_str()) == 0 ? 0 : 3;
    } else if (mode == "parent" && argc > 2) {
        tarnwick::platform::Command command;
        command.program = *exe;
        command.args = {"heartbeat", argv[2]};
        command.no_window = true;
        auto grandchild = tarnwick::platform::spawn(command);
        if (!grandchild) return 3;
        std::this_thread::sleep_for(std::chrono::minutes(1));
    } else if (mode == "serve" && argc > 2) {
        auto listener = tarnwick::platform::tcp_listen("127.0.0.1", static_cast<std::uint16_t>(std::stoi(argv[argc - 1])));
        if (!listener) return 4;
        std::this_thread::sleep_for(std::chrono::minutes(1));
    } else if (mode == "serve-via-child" && argc > 2) {
        tarnwick::platform::Command command;
        command.program = *exe;
        command.args = {"serve", argv[argc - 1]};
        command.no_window = true;
        auto server = tarnwick::platform::spawn(command);
        if (!server) return 3;
        std::this_thread::sleep_for(std::chrono::minutes(1));
    } else if (mode == "idle") {
        std::this_thread::sleep_for(std::chrono::minutes(1));
    } else if (mode == "streams") {
        const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
        std::cout << std::string(100000, 'o') << "in=" << input.size() << std::flush;
        std::cerr << std::string(100000, 'e') << std::flush;
        return 7;
    } else {
        return 2;
    }
    return 0;
}
