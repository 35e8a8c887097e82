#pragma once
// A mutual-exclusion lock with a poison flag. A guard released while an exception unwinds through
// it (that was not unwinding when the lock was taken) poisons the lock for good. Not re-entrant.
#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

namespace tarnwick::platform {

template <class T>
class PoisonMutex {
public:
    class Guard {
    public:
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)),
              unwinding_at_lock_(other.unwinding_at_lock_),
              poisoned_at_lock_(other.poisoned_at_lock_) {}
        ~Guard() { unlock(); }

        // Whether the lock was already poisoned when this guard took it.
        bool poisoned() const noexcept { return poisoned_at_lock_; }
        T& operator*() const noexcept { return owner_->value_; }
        T* operator->() const noexcept { return &owner_->value_; }

        // Releases the lock early; the guard is empty afterwards.
        void unlock() noexcept {
            if (!owner_) return;
            if (std::uncaught_exceptions() > unwinding_at_lock_) owner_->poisoned_ = true;
            owner_->mutex_.unlock();
            owner_ = nullptr;
        }

    private:
        friend class PoisonMutex;
        explicit Guard(PoisonMutex& owner)
            : owner_(&owner), unwinding_at_lock_(std::uncaught_exceptions()), poisoned_at_lock_(owner.poisoned_) {}
        PoisonMutex* owner_;
        int unwinding_at_lock_;
        bool poisoned_at_lock_ = false;
    };

    template <class... Args>
    explicit PoisonMutex(Args&&... args) : value_(std::forward<Args>(args)...) {}

    // Waits until the lock is free; always returns a guard, which says whether the lock is poisoned.
    Guard lock() {
        mutex_.lock();
        return Guard(*this);
    }

    bool is_poisoned() const noexcept { return poisoned_; }
    // The guarded value without the lock, for an owner that has the value to itself (destruction).
    T& get_unguarded() noexcept { return value_; }

private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    T value_;
};

inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";

}  // namespace tarnwick::platform
