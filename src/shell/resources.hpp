#pragma once
// What a page refers to by number: per-web-view resource tables and the page's message channels.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>

#include "base/json.hpp"
#include "shell/ipc.hpp"

namespace tarnwick::shell {

// Per-web-view resource tables: ids handed to pages.
class ResourceTable {
public:
    std::uint32_t add(std::shared_ptr<void> value, std::type_index type);
    template <class T>
    std::uint32_t add(std::shared_ptr<T> value) {
        return add(std::static_pointer_cast<void>(std::move(value)), typeid(T));
    }
    // Nothing when the id names no entry or an entry of another type.
    template <class T>
    std::shared_ptr<T> get(std::uint32_t id) const {
        return std::static_pointer_cast<T>(get(id, typeid(T)));
    }
    std::shared_ptr<void> get(std::uint32_t id, std::type_index type) const;
    bool remove(std::uint32_t id);
    void clear();

private:
    mutable std::mutex mutex_;
    std::uint32_t next_id_ = 1;
    std::unordered_map<std::uint32_t, std::pair<std::type_index, std::shared_ptr<void>>> entries_;
};
// "The resource id {} is invalid."
std::string invalid_resource_id_text(std::uint32_t id);

// A page's channel: messages sent in order to a callback the page created.
class Channel {
public:
    // Reads a channel argument as the page API serialises it; nothing when the value is not one.
    static std::optional<Channel> from_json(const base::Json& value, WebviewRef webview);
    // Queues one message for the page; failures to deliver are ignored.
    void send(const base::Json& message) const;
    std::uint32_t id() const noexcept { return id_; }

private:
    std::uint32_t id_ = 0;
    WebviewRef webview_;
};

}  // namespace tarnwick::shell
