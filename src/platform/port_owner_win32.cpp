#include "platform/port_owner.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
// After the sockets headers, which it needs.
#include <iphlpapi.h>
#include <tlhelp32.h>

#include <cstring>
#include <set>
#include <vector>

#include "base/try.hpp"
#include "platform/win32.hpp"

namespace tarnwick::platform {
namespace {

// The system's table of listening TCP sockets of one family, with their owners' process ids.
std::expected<std::vector<unsigned char>, std::string> listener_table(ULONG family) {
    std::vector<unsigned char> buffer;
    DWORD size = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const DWORD r = ::GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, family,
                                              TCP_TABLE_OWNER_PID_LISTENER, 0);
        if (r == NO_ERROR) return buffer;
        // The table grows between the two calls when sockets open meanwhile: ask again.
        if (r != ERROR_INSUFFICIENT_BUFFER) return std::unexpected(win32::error_text(r));
        buffer.resize(size);
    }
    return std::unexpected(win32::error_text(ERROR_INSUFFICIENT_BUFFER));
}

}  // namespace

std::expected<std::vector<PortHolder>, std::string> tcp_port_holders(std::string_view loopback, std::uint16_t port) {
    const std::string host(loopback);
    const bool v6 = host.find(':') != std::string::npos;
    std::vector<PortHolder> holders;
    if (!v6) {
        IN_ADDR target{};
        if (::inet_pton(AF_INET, host.c_str(), &target) != 1)
            return std::unexpected("invalid loopback address: " + host);
        const auto table = TARNWICK_TRY(listener_table(AF_INET));
        if (!table.empty()) {
            const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
            for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
                const auto& row = rows->table[i];
                if (::ntohs(static_cast<u_short>(row.dwLocalPort)) != port) continue;
                if (row.dwLocalAddr == INADDR_ANY || row.dwLocalAddr == target.S_un.S_addr)
                    holders.push_back({row.dwOwningPid});
            }
        }
    }
    IN6_ADDR target6{};
    if (v6 && ::inet_pton(AF_INET6, host.c_str(), &target6) != 1)
        return std::unexpected("invalid loopback address: " + host);
    // A machine without IPv6 has no such table; nothing can hold an IPv6 port there.
    auto table6 = listener_table(AF_INET6);
    if (!table6) return holders;
    if (!table6->empty()) {
        static const IN6_ADDR any{};
        const auto* rows = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(table6->data());
        for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
            const auto& row = rows->table[i];
            if (::ntohs(static_cast<u_short>(row.dwLocalPort)) != port) continue;
            // The IPv6 wildcard may take IPv4 connections too; a specific IPv6 address only its own.
            const bool wildcard = std::memcmp(row.ucLocalAddr, &any, 16) == 0;
            if (wildcard || (v6 && std::memcmp(row.ucLocalAddr, &target6, 16) == 0))
                holders.push_back({row.dwOwningPid});
        }
    }
    return holders;
}

std::expected<bool, std::string> held_by_tree(const std::vector<PortHolder>& holders, const ChildProcess& root) {
    win32::UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return std::unexpected(win32::error_text(::GetLastError()));
    std::vector<std::pair<DWORD, DWORD>> links;  // (process, parent)
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry))
        links.emplace_back(entry.th32ProcessID, entry.th32ParentProcessID);
    // The child and what it started further down. A parent id may outlive its process and be reused;
    // the root is held open by its record, so its own id is not.
    std::set<DWORD> tree{root.id()};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, parent] : links) {
            if (!tree.contains(pid) && tree.contains(parent)) {
                tree.insert(pid);
                grew = true;
            }
        }
    }
    for (const auto& holder : holders) {
        // Process id 0 is no program's: the table names no owner (Wine's does so for every socket). Such a
        // holder cannot be judged and is left to the readiness wait; Windows itself names every owner.
        if (holder.id == 0) continue;
        if (!tree.contains(static_cast<DWORD>(holder.id))) return false;
    }
    return true;
}

}  // namespace tarnwick::platform
