#pragma once
// Handing an installer to the system.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::platform {

// Starts `program` with the one parameter text, as the system's "open" action does, and does not wait.
// Windows: ShellExecuteW(no owner, "open", program, parameters, no folder, SW_SHOW); its outcome is
// not examined. POSIX stand-in: the program (searched on PATH when it has no "/") is started in a
// session of its own, with `parameters` split by split_windows_parameters and only the standard
// streams inherited; a start that fails writes "Could not start the installer <program>: <system
// text>" on standard error. Nothing is returned, as the caller does not examine the outcome.
void shell_execute_open(const std::string& program, const std::string& parameters) noexcept;

// Whether shell_execute_open can start this file as a program. POSIX: the file may be executed by
// this process (its execute permission). Windows: the "open" action runs any program file.
bool can_start_program(const std::filesystem::path& file);

// Splits a parameter text the way the Windows command-line splitter treats the text after the program
// name: blanks separate arguments outside quotes; 2n backslashes before a quote give n backslashes and
// the quote toggles quoting, 2n+1 give n backslashes and a literal quote; inside quotes "" gives a
// literal quote and ends the quoting; other backslashes are literal.
std::vector<std::string> split_windows_parameters(std::string_view parameters);

}  // namespace tarnwick::platform
