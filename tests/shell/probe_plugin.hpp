#pragma once
// A test plug-in named "probe" whose commands show each way a receiver can answer.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "shell/app.hpp"

namespace tarnwick::shell::testing {

// What the task of the "slow" command did: a test waits for its start and reads whether it ended.
struct SlowTaskTrace {
    std::promise<void> started;
    std::atomic<bool> finished{false};
};

class ProbePlugin final : public Plugin {
public:
    explicit ProbePlugin(base::Json* seen_settings = nullptr, std::shared_ptr<SlowTaskTrace> slow_trace = nullptr)
        : seen_settings_(seen_settings), slow_trace_(std::move(slow_trace)) {}
    std::string name() const override { return "probe"; }

    std::expected<void, std::string> initialize(AppHandle& app, const base::Json& settings) override {
        app_ = &app;
        if (seen_settings_) *seen_settings_ = settings;
        if (settings.is_object() && settings.contains("fail"))
            return std::unexpected(settings["fail"].get<std::string>());
        return {};
    }

    // A task the pool refuses releases its responder unanswered, which rejects the call.
    bool extend_api(const std::string& command, CommandRequest request) override {
        if (command == "echo") {
            request.responder.resolve_json(std::get<base::Json>(request.message.payload));
            return true;
        }
        if (command == "later") {
            (void)app_->spawn_task([responder = std::move(request.responder)]() mutable { responder.resolve_json("later"); });
            return true;
        }
        if (command == "progress") {
            auto channel = Channel::from_json(std::get<base::Json>(request.message.payload)["onProgress"],
                                              request.message.webview);
            if (!channel) {
                request.responder.reject("no channel");
                return true;
            }
            (void)app_->spawn_task([channel = *channel, responder = std::move(request.responder)]() mutable {
                for (int i = 0; i < 50; ++i) channel.send(base::Json{{"step", i}});
                responder.resolve_json("finished");
            });
            return true;
        }
        if (command == "slow") {
            (void)app_->spawn_task([responder = std::move(request.responder), trace = slow_trace_]() mutable {
                if (trace) trace->started.set_value();
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                responder.resolve_json("slow");
                if (trace) trace->finished = true;
            });
            return true;
        }
        if (command == "drop") return true;  // handled, yet never answered
        return false;                        // "silent" and every other name
    }

private:
    AppHandle* app_ = nullptr;
    base::Json* seen_settings_;
    std::shared_ptr<SlowTaskTrace> slow_trace_;
};

}  // namespace tarnwick::shell::testing
