/*
 * InvokeResponder keeps its answer and drop callbacks in a mutex-guarded Slot shared by moved
 * copies, and whichever of respond or the destructor first sets the consumed flag takes the
 * callbacks, so exactly one outcome reaches the caller. The callbacks run after the lock is
 * released. The other helpers only build the shell's error texts for reading command arguments.
 */
#include "shell/ipc.hpp"

#include <mutex>

#include <fmt/format.h>

#include "platform/fatal.hpp"

namespace tarnwick::shell {

// The consumed flag decides which path owns the callbacks; it is set exactly once.
struct InvokeResponder::Slot {
    std::mutex mutex;
    AnswerFn answer;
    DropFn on_drop;
    bool consumed = false;
};

InvokeResponder::InvokeResponder(AnswerFn answer) : InvokeResponder(std::move(answer), nullptr) {}

InvokeResponder::InvokeResponder(AnswerFn answer, DropFn on_drop) : slot_(std::make_shared<Slot>()) {
    slot_->answer = std::move(answer);
    slot_->on_drop = std::move(on_drop);
}

InvokeResponder::InvokeResponder(InvokeResponder&&) noexcept = default;

InvokeResponder& InvokeResponder::operator=(InvokeResponder&& other) noexcept {
    if (this != &other) {
        // Moving the current slot into a local makes it be dropped at the end of this block,
        // rejecting an unanswered call before the new slot is taken.
        InvokeResponder old(std::move(*this));
        slot_ = std::move(other.slot_);
    }
    return *this;
}

InvokeResponder::~InvokeResponder() {
    if (!slot_) return;
    AnswerFn answer;
    DropFn on_drop;
    {
        std::lock_guard lock(slot_->mutex);
        // Already answered through respond, so nothing more runs.
        if (slot_->consumed) return;
        slot_->consumed = true;
        answer = std::move(slot_->answer);
        on_drop = std::move(slot_->on_drop);
    }
    try {
        // A drop function replaces the default rejection text; with neither callback set, nothing
        // runs.
        if (on_drop) {
            on_drop();
        } else if (answer) {
            answer(std::unexpected(base::Json(std::string(kUnansweredText))));
        }
    } catch (...) {
        // A destructor must not throw; the answer path already ended the call.
    }
}

void InvokeResponder::respond(InvokeResponse response) {
    AnswerFn answer;
    {
        if (!slot_) platform::fatal("resolver consumed");
        std::lock_guard lock(slot_->mutex);
        if (slot_->consumed) platform::fatal("resolver consumed");
        slot_->consumed = true;
        answer = std::move(slot_->answer);
        // An answered call never runs the drop function, and its captures are released now.
        slot_->on_drop = nullptr;
    }
    if (answer) answer(std::move(response));
}

std::expected<base::Json, std::string> command_arg_value(const InvokeMessage& message, const std::string& key) {
    if (std::holds_alternative<std::vector<std::uint8_t>>(message.payload))
        return std::unexpected(fmt::format(
            "command {} expected a value for key {} but the IPC call used a bytes payload", message.command, key));
    const base::Json& payload = std::get<base::Json>(message.payload);
    // A non-object payload, such as an array, falls through to the missing-key text.
    if (payload.is_object()) {
        if (auto it = payload.find(key); it != payload.end()) return *it;
    }
    return std::unexpected(fmt::format("command {} missing required key {}", message.command, key));
}

std::string invalid_args_text(const std::string& command, const std::string& key, const std::string& reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

}  // namespace tarnwick::shell
