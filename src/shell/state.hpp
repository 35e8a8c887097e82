#pragma once
// Managed state: one value per type, registered once and looked up by type from any thread.
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

#include "platform/fatal.hpp"
#include "shell/type_name.hpp"

namespace tarnwick::shell {

class StateManager {
public:
    // False, and the value is destroyed, when a value of that type is already managed.
    template <class T>
    bool manage(T value) {
        std::lock_guard lock(mutex_);
        auto [it, inserted] = states_.try_emplace(std::type_index(typeid(T)));
        if (!inserted) return false;
        it->second = std::make_shared<T>(std::move(value));
        return true;
    }
    template <class T>
    T* try_get() const {
        std::lock_guard lock(mutex_);
        auto it = states_.find(std::type_index(typeid(T)));
        return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
    }
    // A missing state is a fatal error: "state() called before manage() for {}".
    template <class T>
    T& get() const {
        if (T* value = try_get<T>()) return *value;
        platform::fatal("state() called before manage() for " + demangled_type_name(typeid(T)));
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace tarnwick::shell
