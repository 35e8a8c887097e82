// The context-creation thread: its result reaches the caller; its failure ends the process with 101.
#include "main/context_thread.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "manifest/context_builder.hpp"
#include "platform/fatal.hpp"

namespace tarnwick {
namespace {

// The builder runs the real context builder with no override (std::nullopt) over the embedded
// assets, and the context it makes must come back to this thread whole, with the identifier from
// the generated configuration and an authority set.
TEST(context_thread, hands_the_built_context_to_the_caller) {
    const shell::EmbeddedAssets assets = manifest::embedded_assets();
    shell::AppContext context =
        build_context_on_thread([&] { return manifest::run_context_builder(std::nullopt, assets); });
    EXPECT_EQ(context.config.identifier, "org.tarnwick.app");
    EXPECT_TRUE(context.authority);
}

TEST(context_thread, a_failing_builder_is_reported_by_its_thread_and_ends_the_process_with_101) {
    // The threadsafe style makes the death test re-run the test binary for the statement instead
    // of forking this process, which gtest requires once a statement starts threads of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The expected output is in two parts: first the thread's own report, named after the thread
    // and carrying the builder's message, and then the caller's message as the last line.
    EXPECT_EXIT(build_context_on_thread([]() -> std::optional<shell::AppContext> {
                    platform::fatal("the generated constant does not parse");
                }),
                ::testing::ExitedWithCode(101),
                // Matchers, not a regular expression: the Windows build's simple expressions have no groups.
                ::testing::AllOf(::testing::HasSubstr("thread 'app-context-builder' "),
                                 ::testing::HasSubstr("\nthe generated constant does not parse\n"),
                                 ::testing::EndsWith("\nfailed to create the generated application context\n")));
}

// An empty optional is a failure too, although nothing panicked on the builder's thread.
TEST(context_thread, a_builder_that_gives_nothing_ends_the_process_with_101) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The anchors make the caller's message the whole of standard error: with no fatal call on the
    // builder's thread, no thread report comes before it.
    EXPECT_EXIT(build_context_on_thread([] { return std::optional<shell::AppContext>(); }),
                ::testing::ExitedWithCode(101), "^failed to create the generated application context\n$");
}

}  // namespace
}  // namespace tarnwick
