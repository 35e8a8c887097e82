/*
 * ResourceTable maps ids from a counter to typed shared values under a mutex, and every removal
 * lets the released values be destroyed after the lock is given up. Channel reads the page API's
 * one-key channel object and forwards sends to the application's implementation for its web view.
 */
#include "shell/resources.hpp"

#include <fmt/format.h>

#include "shell/app_impl.hpp"

namespace tarnwick::shell {

std::uint32_t ResourceTable::add(std::shared_ptr<void> value, std::type_index type) {
    std::lock_guard lock(mutex_);
    // Ids are never reused within a table, so a stale id can only miss.
    const std::uint32_t id = next_id_++;
    entries_.emplace(id, std::make_pair(type, std::move(value)));
    return id;
}

std::shared_ptr<void> ResourceTable::get(std::uint32_t id, std::type_index type) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end() || it->second.first != type) return nullptr;
    return it->second.second;
}

bool ResourceTable::remove(std::uint32_t id) {
    std::shared_ptr<void> released;  // destroyed after the lock is given up
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return false;
    released = std::move(it->second.second);
    entries_.erase(it);
    return true;
}

void ResourceTable::clear() {
    // Values are destroyed when this local dies, after the lock is released, so no value's
    // destructor runs while the mutex is held.
    decltype(entries_) released;
    {
        std::lock_guard lock(mutex_);
        released.swap(entries_);
    }
}

std::string invalid_resource_id_text(std::uint32_t id) { return fmt::format("The resource id {} is invalid.", id); }

std::optional<Channel> Channel::from_json(const base::Json& value, WebviewRef webview) {
    static constexpr const char* kChannelKey = "__tarnwickChannel";
    // The object must hold exactly one key, the channel key.
    if (!value.is_object() || value.size() != 1) return std::nullopt;
    auto it = value.find(kChannelKey);
    if (it == value.end() || !it->is_number_integer()) return std::nullopt;
    // Ids must fit 32 bits: 7 becomes id 7, while -1 and 4294967296 give nothing.
    if (it->is_number_unsigned() ? it->get<std::uint64_t>() > UINT32_MAX
                                 : it->get<std::int64_t>() < 0 || it->get<std::int64_t>() > INT64_C(4294967295))
        return std::nullopt;
    Channel channel;
    channel.id_ = static_cast<std::uint32_t>(it->get<std::uint64_t>());
    channel.webview_ = std::move(webview);
    return channel;
}

void Channel::send(const base::Json& message) const {
    // A channel without an application, such as a default one, sends nothing.
    if (!webview_.app) return;
    webview_.app->impl_->send_channel_message(webview_.webview_label, id_, message);
}

}  // namespace tarnwick::shell
