/*
 * Runs a loopback update endpoint for the check tests by driving a Python server script through a
 * private temporary folder. The constructor starts the script with the folder and a TLS mode, then
 * waits for it to write a ready file holding its ports. route() writes one JSON answer per route
 * name into the folder's routes directory. requests() reads requests.log back, one JSON object per
 * line. The server lives as long as its standard input pipe: destruction closes the pipe and
 * deletes the folder, and the free functions build the environment, settings, manifest and
 * one-shot check the tests share.
 */
#include "check_test_support.hpp"

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "base/try.hpp"
#include "updater/headers.hpp"

namespace tarnwick::updater::testing {
namespace {

// Keeps drawing random names under the system temp folder until create_directory reports a new
// folder, so two servers never share one; a name already taken makes it return false and loop
// again, while other filesystem failures throw.
std::filesystem::path make_private_folder() {
    std::random_device random;
    for (;;) {
        auto path = std::filesystem::temp_directory_path() / ("tarnwick-check-" + std::to_string(random()));
        if (std::filesystem::create_directory(path)) return path;
    }
}

// Reads the whole file as raw bytes; both the ready file and requests.log are read through it.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Gives the word the server script takes as its last argument; Tls::None falls out of the switch
// to plain.
std::string_view tls_mode(Tls tls) {
    switch (tls) {
        case Tls::SelfSigned: return "self-signed";
        case Tls::WrongHost: return "wrong-host";
        case Tls::None: break;
    }
    return "plain";
}

}  // namespace

// Scans in stored order, so with duplicate names the first value wins; count() is what reveals the
// duplicates this hides.
std::string ReceivedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (header_name_equals(key, name)) return value;
    return {};
}

int ReceivedRequest::count(std::string_view name) const {
    int found = 0;
    for (const auto& entry : headers) found += header_name_equals(entry.first, name) ? 1 : 0;
    return found;
}

// Any TLS mode gives the https scheme. exec replaces the shell, so the pipe's reader is the script
// itself and closing the pipe reaches it directly.
EndpointServer::EndpointServer(Tls tls) : folder_(make_private_folder()), scheme_(tls == Tls::None ? "http" : "https") {
    std::string command = std::string("exec python3 '") + TARNWICK_FIXTURES_DIR + "/update_endpoint_server.py' '" +
                          folder_.string() + "' " + std::string(tls_mode(tls));
    // The server runs until its standard input, this pipe, closes; "e" keeps the pipe out of every other
    // child (a web view's helper processes would otherwise hold it open).
    pipe_ = popen(command.c_str(), "we");
    if (!pipe_) throw std::runtime_error("cannot start the endpoint server");
    auto ready = folder_ / "ready";
    // Polls every 50 ms, at most 300 times (about 15 seconds), for the ready file; its JSON then
    // supplies the listening, closed and mute ports and the certificate authority.
    for (int i = 0; i < 300 && !std::filesystem::exists(ready); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!std::filesystem::exists(ready)) throw std::runtime_error("the endpoint server did not start");
    auto info = base::Json::parse(read_text(ready));
    port_ = info["port"].get<std::uint16_t>();
    closed_port_ = info["closed_port"].get<std::uint16_t>();
    mute_port_ = info["mute_port"].get<std::uint16_t>();
    authority_ = info["ca"].get<std::string>();
}

// pclose closes the server's input and waits for the process, so the folder is removed only after
// the server has gone; removal errors are ignored.
EndpointServer::~EndpointServer() {
    if (pipe_) pclose(pipe_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

// Headers become two-element arrays and switch_protocols is stored under the key switch. The JSON
// goes to a .tmp file that is then renamed to routes/<name>.json, so the server sees either the
// old route or the whole new one, never a partial file.
void EndpointServer::route(const std::string& name, const Route& answer) const {
    base::Json route = {{"status", answer.status},
                        {"body", answer.body},
                        {"headers", base::Json::array()},
                        {"stall", answer.stall},
                        {"short_body", answer.short_body},
                        {"silent_ms", answer.silent_ms},
                        {"close_delimited", answer.close_delimited},
                        {"trickle_body_ms", answer.trickle_body_ms},
                        {"trickle_head_ms", answer.trickle_head_ms},
                        {"switch", answer.switch_protocols}};
    for (const auto& [header, value] : answer.headers) route["headers"].push_back({header, value});
    auto file = folder_ / "routes" / (name + ".json");
    {
        std::ofstream out(file.string() + ".tmp", std::ios::binary);
        out << route.dump();
    }
    std::filesystem::rename(file.string() + ".tmp", file);
}

void EndpointServer::route_json(const std::string& name, const base::Json& manifest) const {
    route(name, Route{.body = manifest.dump()});
}

std::string EndpointServer::url(std::string_view path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + "/" + std::string(path);
}

std::string EndpointServer::closed_url(std::string_view path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(closed_port_) + "/" + std::string(path);
}

std::string EndpointServer::mute_url(std::string_view path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(mute_port_) + "/" + std::string(path);
}

// Rereads the whole log on each call, so every call returns all requests since the server started,
// not just new ones.
std::vector<ReceivedRequest> EndpointServer::requests() const {
    std::vector<ReceivedRequest> out;
    std::istringstream log(read_text(folder_ / "requests.log"));
    for (std::string line; std::getline(log, line);) {
        auto entry = base::Json::parse(line);
        ReceivedRequest request{entry["target"].get<std::string>(), {}};
        for (const auto& pair : entry["headers"]) request.headers.emplace_back(pair[0], pair[1]);
        out.push_back(std::move(request));
    }
    return out;
}

CheckerEnvironment test_environment(std::string_view version) {
    auto parsed = base::Version::parse(version);
    if (!parsed) throw std::runtime_error(parsed.error());
    return CheckerEnvironment{
        .app_name = "Tarnwick",
        .current_version = *parsed,
        .args = {"/opt/tarnwick/tarnwick"},
        .before_exit = [] {},
        .current_exe = [] { return std::expected<std::filesystem::path, std::string>("/opt/tarnwick/tarnwick"); },
        .ca_bundle = std::nullopt,
    };
}

// The pubkey is the fixed text k, and settings the parser refuses throw instead of returning an
// error.
UpdaterSettings test_settings(const std::vector<std::string>& endpoints) {
    base::Json object = {{"pubkey", "k"}, {"endpoints", endpoints}, {"dangerousInsecureTransportProtocol", true}};
    auto settings = parse_updater_settings(object);
    if (!settings) throw std::runtime_error(settings.error());
    return *settings;
}

// The checker is built before any request is made, and a build refusal comes back as the same
// string error a failed check uses, which is what the refusal tests read.
std::expected<std::optional<PendingUpdate>, std::string> run_check(const UpdaterSettings& settings,
                                                                   const CheckerEnvironment& environment,
                                                                   CheckArgs args) {
    const Checker checker = TARNWICK_TRY(build_checker(settings, environment, std::move(args)));
    return check_for_update(checker);
}

// Only the version varies between manifests; the other fields are fixed text.
base::Json manifest_for(std::string_view version) {
    return {{"version", version},
            {"notes", "notes"},
            {"pub_date", "2020-06-22T19:25:57Z"},
            {"url", "https://downloads.example/tarnwick.exe"},
            {"signature", "sig"}};
}

}  // namespace tarnwick::updater::testing
