// The worker pool: tasks start at once up to the thread cap, the rest are refused with a reason, and
// freed threads take later tasks.
#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <future>
#include <string>
#include <thread>

#include "shell/worker_pool.hpp"

namespace tarnwick::shell {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPool, tasks_past_the_cap_are_refused_and_a_freed_thread_takes_the_next) {
    WorkerPool pool(2);
    std::promise<void> release_first, release_second;
    std::shared_future<void> first = release_first.get_future().share(), second = release_second.get_future().share();
    std::promise<void> first_done;
    ASSERT_TRUE(pool.spawn([first, &first_done] {
        first.wait();
        first_done.set_value();
    }));
    ASSERT_TRUE(pool.spawn([second] { second.wait(); }));
    // Both threads are held: the third task is refused at once and never runs.
    bool ran = false;
    auto refused = pool.spawn([&ran] { ran = true; });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "all 2 task threads are busy");

    release_first.set_value();
    ASSERT_EQ(first_done.get_future().wait_for(5s), std::future_status::ready);
    // The freed thread may still be on its way back; it takes the next task once it is idle.
    std::promise<void> later;
    std::expected<void, std::string> accepted = std::unexpected(std::string());
    for (int i = 0; i < 100 && !accepted; ++i) {
        accepted = pool.spawn([&later] { later.set_value(); });
        if (!accepted) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(accepted) << accepted.error();
    EXPECT_EQ(later.get_future().wait_for(5s), std::future_status::ready);
    release_second.set_value();
    pool.shutdown();
    EXPECT_FALSE(ran);
    auto after = pool.spawn([] {});
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error(), "the application is quitting");
}

}  // namespace
}  // namespace tarnwick::shell
