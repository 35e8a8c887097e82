#include "platform/port_owner.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "base/try.hpp"
#include "platform/posix_error.hpp"
#include "platform/process_tree_linux.hpp"
#include "platform/unique_dir.hpp"

namespace tarnwick::platform {
namespace {

using Address = std::array<unsigned char, 16>;

// The states of /proc/net/tcp that hold a port for new connections: listening, and bound but not
// connected (CLOSE). Connections in other states came to the port; they do not take new ones.
constexpr unsigned kListen = 0x0A;
constexpr unsigned kClose = 0x07;

// "0100007F:1F90" as the kernel prints it: each 32-bit word of the address in this machine's byte
// order, then the port. The address's bytes come out in network order.
bool parse_endpoint(const std::string& text, Address& address, std::size_t& size, std::uint16_t& port) {
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon % 8 != 0 || colon == 0 || colon > 32) return false;
    size = colon / 2;
    for (std::size_t word = 0; word < colon / 8; ++word) {
        const std::uint32_t value = static_cast<std::uint32_t>(std::stoul(text.substr(word * 8, 8), nullptr, 16));
        std::memcpy(address.data() + word * 4, &value, 4);
    }
    port = static_cast<std::uint16_t>(std::stoul(text.substr(colon + 1), nullptr, 16));
    return true;
}

// Whether a socket bound to `bound` (4 or 16 bytes) would take connections to `target`.
bool covers(const Address& bound, std::size_t bound_size, const Address& target, std::size_t target_size) {
    static const Address zero{};
    if (std::memcmp(bound.data(), zero.data(), bound_size) == 0) {
        // A wildcard: of its own family, or an IPv6 one that may take IPv4 too.
        return bound_size == target_size || bound_size == 16;
    }
    if (bound_size == target_size) return std::memcmp(bound.data(), target.data(), bound_size) == 0;
    // An IPv4-mapped IPv6 address (::ffff:a.b.c.d) takes the IPv4 address it maps.
    static const unsigned char mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return bound_size == 16 && target_size == 4 && std::memcmp(bound.data(), mapped_prefix, 12) == 0 &&
           std::memcmp(bound.data() + 12, target.data(), 4) == 0;
}

// The holders listed in one of /proc/net/tcp and /proc/net/tcp6; none when the file is missing (a
// system without that family).
std::expected<void, std::string> read_table(const char* file, const Address& target, std::size_t target_size,
                                            std::uint16_t port, std::vector<PortHolder>& holders) {
    std::ifstream table(file);
    if (!table) {
        if (errno == ENOENT) return {};
        return std::unexpected(std::string("cannot read ") + file + ": " + posix::errno_text(errno));
    }
    std::string line;
    std::getline(table, line);  // the column titles
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        std::uint64_t inode = 0;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
            continue;
        Address bound{};
        std::size_t size = 0;
        std::uint16_t bound_port = 0;
        if (!parse_endpoint(local, bound, size, bound_port) || bound_port != port || inode == 0) continue;
        const unsigned st = static_cast<unsigned>(std::stoul(state, nullptr, 16));
        if ((st == kListen || st == kClose) && covers(bound, size, target, target_size)) holders.push_back({inode});
    }
    return {};
}

// The socket inodes among the open descriptors of the process.
void add_socket_inodes(pid_t pid, std::set<std::uint64_t>& inodes) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    const posix::UniqueDir dir = posix::open_dir(folder.c_str());
    if (!dir) return;
    while (dirent* entry = ::readdir(dir.get())) {
        char target[64];
        const std::string link = folder + "/" + entry->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        unsigned long long inode = 0;
        if (std::sscanf(target, "socket:[%llu]", &inode) == 1) inodes.insert(inode);
    }
}

}  // namespace

std::expected<std::vector<PortHolder>, std::string> tcp_port_holders(std::string_view loopback, std::uint16_t port) {
    Address target{};
    const std::string host(loopback);
    const bool v6 = host.find(':') != std::string::npos;
    if (::inet_pton(v6 ? AF_INET6 : AF_INET, host.c_str(), target.data()) != 1)
        return std::unexpected("invalid loopback address: " + host);
    std::vector<PortHolder> holders;
    // An IPv6 socket can take IPv4 connections, never the other way round.
    if (!v6) {
        TARNWICK_TRY(read_table("/proc/net/tcp", target, 4, port, holders));
    }
    TARNWICK_TRY(read_table("/proc/net/tcp6", target, v6 ? 16 : 4, port, holders));
    return holders;
}

std::expected<bool, std::string> held_by_tree(const std::vector<PortHolder>& holders, const ChildProcess& root) {
    const auto root_pid = static_cast<pid_t>(root.id());
    // The tree: the child, what it started further down, and the members of the group it leads.
    const auto table = posix::scan_processes();
    std::set<pid_t> tree{root_pid};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, entry] : table) {
            if (!tree.contains(pid) && (tree.contains(entry.ppid) || entry.pgrp == root_pid)) {
                tree.insert(pid);
                grew = true;
            }
        }
    }
    std::set<std::uint64_t> inodes;
    for (pid_t pid : tree) add_socket_inodes(pid, inodes);
    for (const auto& holder : holders) {
        if (!inodes.contains(holder.id)) return false;
    }
    return true;
}

}  // namespace tarnwick::platform
