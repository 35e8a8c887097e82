#include <fmt/format.h>

#include "shell/app.hpp"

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
    decltype(entries_) released;
    {
        std::lock_guard lock(mutex_);
        released.swap(entries_);
    }
}

std::string invalid_resource_id_text(std::uint32_t id) { return fmt::format("The resource id {} is invalid.", id); }

}  // namespace tarnwick::shell
