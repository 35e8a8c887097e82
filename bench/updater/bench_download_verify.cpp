// Prints the time to download and verify a signed package over loopback, as a ratio to
// `curl -o /dev/null` followed by `minisign -V` on the same file, and the peak memory of our download.
// A bare anchor shows what neither peer pays: writing the package's size of fresh memory once, as any
// download kept in memory must (in a process of its own, plain allocation and copy).
// The rounds alternate which side goes first, and the machine is left idle before each side runs:
// back to back, a download would find its memory already handed out and its caches warm, which a
// user's download never does.
//
// Usage: bench_download_verify [size in MiB, default 256] [rounds, default 7] [idle seconds, default 5]
// (internally also: bench_download_verify --child URL PUBKEY_FILE SIGNATURE_FILE, and --fill MIB)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/tempdir.hpp"
#include "updater/base64.hpp"
#include "updater/download.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

void run(const std::string& command) {
    if (std::system((command + " </dev/null >/dev/null 2>&1").c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The peak resident set of this process, from the kernel's own accounting.
long peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return -1;
}

// One download plus verification in a process of its own, so that its peak memory is its own.
int child(const std::string& url, const fs::path& pubkey_file, const fs::path& signature_file) {
    tarnwick::updater::PendingUpdate update;
    update.download_url = *tarnwick::base::Url::parse(url);
    update.settings.pubkey = tarnwick::updater::base64_encode(read_file(pubkey_file));
    update.signature = tarnwick::updater::base64_encode(read_file(signature_file));
    const long before = peak_rss_kib();
    const auto start = Clock::now();
    std::size_t messages = 0;
    double received = 0;
    auto result = tarnwick::updater::download_package(update, [&](const tarnwick::base::Json& message) {
        ++messages;
        if (message.size() == 1) received = seconds_since(start);  // Finished: the last byte is in
    });
    const double elapsed = seconds_since(start);
    if (!result) {
        std::fprintf(stderr, "download failed: %s\n", result.error().c_str());
        return 1;
    }
    std::printf("%.6f %.6f %ld %ld %zu %zu\n", elapsed, received, before, peak_rss_kib(), result->bytes.size(),
                messages);
    return 0;
}

// Writes `mib` MiB of fresh memory in the pieces a download receives; prints the seconds it took.
int fill(std::size_t mib) {
    static std::uint8_t piece[512 * 1024];
    std::fill(std::begin(piece), std::end(piece), std::uint8_t{7});
    const auto start = Clock::now();
    auto* block = static_cast<std::uint8_t*>(std::malloc(mib << 20));
    if (block == nullptr) return 1;
    for (std::size_t at = 0; at < mib << 20; at += sizeof piece)
        std::copy(std::begin(piece), std::end(piece), block + at);
    const double elapsed = seconds_since(start);
    const int sum = block[(mib << 20) - 1];
    std::free(block);
    std::printf("%.6f\n", elapsed);
    return sum == 7 ? 0 : 1;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--child") return child(argv[2], argv[3], argv[4]);
    if (argc == 3 && std::string(argv[1]) == "--fill") return fill(std::stoul(argv[2]));
    const std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 256;
    const int runs = argc > 2 ? std::stoi(argv[2]) : 7;
    const double idle = argc > 3 ? std::stod(argv[3]) : 5.0;
    const auto rest = [idle] { std::this_thread::sleep_for(std::chrono::duration<double>(idle)); };

    auto folder = tarnwick::platform::make_private_dir(fs::temp_directory_path(), "tarnwick-bench-");
    if (!folder) return 1;
    const fs::path dir = *folder;
    {
        std::ofstream out(dir / "pkg", std::ios::binary);
        std::mt19937_64 random(7);
        std::vector<std::uint64_t> block(1 << 17);
        for (std::size_t written = 0; written < mib << 20; written += block.size() * 8) {
            for (auto& word : block) word = random();
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
        }
    }
    run("minisign -G -W -f -p " + quote((dir / "key.pub").string()) + " -s " + quote((dir / "key.sec").string()));
    run("minisign -S -s " + quote((dir / "key.sec").string()) + " -m " + quote((dir / "pkg").string()));

    const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    std::FILE* server =
        ::popen(("exec " + python + " " + quote(TARNWICK_PACKAGE_SERVER) + " " + quote(dir.string())).c_str(), "w");
    while (!fs::exists(dir / "port")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string url = "http://127.0.0.1:" + read_file(dir / "port") + "/files/pkg";

    std::vector<double> ours, ours_received, curl, verify, ratios, fills;
    std::size_t chunks = 0;
    long peak = 0, baseline = 0;
    const auto run_ours = [&]() -> bool {
        rest();
        const std::string command = quote(argv[0]) + " --child " + quote(url) + " " +
                                    quote((dir / "key.pub").string()) + " " + quote((dir / "pkg.minisig").string());
        std::FILE* out = ::popen(command.c_str(), "r");
        double elapsed = 0, received = 0;
        long before = 0, after = 0;
        std::size_t size = 0, messages = 0;
        if (out == nullptr ||
            std::fscanf(out, "%lf %lf %ld %ld %zu %zu", &elapsed, &received, &before, &after, &size, &messages) != 6)
            return false;
        if (::pclose(out) != 0 || size != mib << 20) return false;
        ours.push_back(elapsed);
        ours_received.push_back(received);
        chunks = messages - 2;  // Started and Finished
        peak = std::max(peak, after);
        baseline = before;
        return true;
    };
    const auto run_peers = [&] {
        rest();
        auto start = Clock::now();
        run("curl -s -o /dev/null " + quote(url));
        curl.push_back(seconds_since(start));
        start = Clock::now();
        run("minisign -V -p " + quote((dir / "key.pub").string()) + " -m " + quote((dir / "pkg").string()));
        verify.push_back(seconds_since(start));
        rest();
        std::FILE* out = ::popen((quote(argv[0]) + " --fill " + std::to_string(mib)).c_str(), "r");
        double filled = 0;
        if (out == nullptr || std::fscanf(out, "%lf", &filled) != 1 || ::pclose(out) != 0) std::exit(1);
        fills.push_back(filled);
    };
    for (int i = 0; i < runs; ++i) {
        if (i % 2 == 0) {
            if (!run_ours()) return 1;
            run_peers();
        } else {
            run_peers();
            if (!run_ours()) return 1;
        }
        ratios.push_back(ours.back() / (curl.back() + verify.back()));
        fmt::print(
            stderr,
            "round {:2}: ours {:.3f} s, curl {:.3f} s + minisign {:.3f} s, ratio {:.2f}; fresh memory {:.3f} s\n",
            i + 1, ours.back(), curl.back(), verify.back(), ratios.back(), fills.back());
    }
    ::pclose(server);
    fs::remove_all(dir);

    const double ours_s = median(ours), peer_s = median(curl) + median(verify);
    fmt::print("package: {} MiB, pre-hashed signature, {} interleaved rounds, {:.0f} s idle before each side (medians)\n",
               mib, runs, idle);
    fmt::print("ours: download + verify            {:8.3f} s  ({:.0f} MiB/s)\n", ours_s,
               static_cast<double>(mib) / ours_s);
    fmt::print("ours: of which until the last byte {:8.3f} s  ({} chunks)\n", median(ours_received), chunks);
    fmt::print("peer: curl -o /dev/null            {:8.3f} s\n", median(curl));
    fmt::print("peer: minisign -V                  {:8.3f} s\n", median(verify));
    fmt::print(
        "anchor: {} MiB of fresh memory written {:6.3f} s  (paid by any download kept in memory, by neither peer)\n",
        mib, median(fills));
    fmt::print("ratio ours / (curl + minisign)     {:8.2f}  (median of the rounds' ratios {:.2f})\n", ours_s / peer_s,
               median(ratios));
    fmt::print("peak memory of our download        {:8.1f} MiB (process before download: {:.1f} MiB; package {} MiB)\n",
               static_cast<double>(peak) / 1024, static_cast<double>(baseline) / 1024, mib);
    return 0;
}
