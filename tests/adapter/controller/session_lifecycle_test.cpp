// Where a session stands, alone: each rule the controller asks of it, over the orders in which a
// client, the server and the workspace listing can drive it.
#include "adapter/controller/session_lifecycle.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace controllertest {
namespace {

using Step = std::function<void(SessionLifecycle&)>;

const Step initialize = [](SessionLifecycle& l) { l.Initialize(); };
const Step configured = [](SessionLifecycle& l) { l.ConfigurationDone(); };
const Step beginLaunch = [](SessionLifecycle& l) { l.BeginLaunch(); };
const Step endLaunch = [](SessionLifecycle& l) { l.EndLaunch(); };
const Step replaySession = [](SessionLifecycle& l) {
    l.NewSession(false);
    l.AwaitEntry();
};
const Step liveSession = [](SessionLifecycle& l) { l.NewSession(false); };
const Step listing = [](SessionLifecycle& l) { l.ListingStarted(); };
const Step listed = [](SessionLifecycle& l) { l.ListingFinished(); };
const Step finish = [](SessionLifecycle& l) { l.BeginFinish(); };
const Step succeeded = [](SessionLifecycle& l) { l.LaunchAnswered(true); };
const Step failed = [](SessionLifecycle& l) { l.LaunchAnswered(false); };

SessionLifecycle After(const std::vector<Step>& steps) {
    SessionLifecycle lifecycle;
    for (const Step& step : steps)
        step(lifecycle);
    return lifecycle;
}

// The entry stop is owed once, and only when the launch is answered, the configuration done and
// the workspace listed, in whichever order those come.
TEST(SessionLifecycleTest, TheEntryStopIsDueOnceWhenAllItWaitsForHasCome) {
    const struct {
        const char* what;
        std::vector<Step> steps;
        bool due;
    } cases[] = {
        {"a replay, all done",
         {beginLaunch, replaySession, listing, endLaunch, configured, listed},
         true},
        {"listed before configured",
         {beginLaunch, replaySession, listing, listed, endLaunch, configured},
         true},
        {"configured before the launch",
         {configured, beginLaunch, replaySession, listing, listed, endLaunch},
         true},
        {"still launching", {configured, beginLaunch, replaySession, listing, listed}, false},
        {"not configured", {beginLaunch, replaySession, listing, listed, endLaunch}, false},
        {"a new client configures again",
         {configured, beginLaunch, replaySession, listing, listed, endLaunch, initialize},
         false},
        {"still listing", {configured, beginLaunch, replaySession, listing, endLaunch}, false},
        {"a live session owes none",
         {configured, beginLaunch, liveSession, listing, listed, endLaunch},
         false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        SessionLifecycle lifecycle = After(k.steps);
        EXPECT_EQ(lifecycle.TakeEntryStop(), k.due);
        EXPECT_FALSE(lifecycle.TakeEntryStop()); // once
    }
}

// The text that the configuration is complete is due once per configurationDone, when a launch
// has succeeded, in whichever order the two come; never for a launch that failed.
TEST(SessionLifecycleTest, TheConfigurationIsSaidCompleteOnlyAfterALaunchThatSucceeded) {
    const struct {
        const char* what;
        std::vector<Step> steps;
        bool due;
    } cases[] = {
        {"configured after the launch", {beginLaunch, succeeded, endLaunch, configured}, true},
        {"configured during the launch", {beginLaunch, configured, succeeded, endLaunch}, true},
        {"configured before the launch", {configured, beginLaunch, succeeded, endLaunch}, true},
        {"still launching", {configured, beginLaunch, succeeded}, false},
        {"configured during a launch that failed",
         {beginLaunch, configured, failed, endLaunch},
         false},
        {"configured after a launch that failed", {beginLaunch, failed, endLaunch, configured}, false},
        {"configured before a launch that failed", {configured, beginLaunch, failed, endLaunch}, false},
        {"a failed launch after one that succeeded",
         {beginLaunch, succeeded, endLaunch, beginLaunch, failed, endLaunch, configured},
         false},
        {"not configured", {beginLaunch, succeeded, endLaunch}, false},
        {"a new client configures again",
         {configured, beginLaunch, succeeded, endLaunch, initialize},
         false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        SessionLifecycle lifecycle = After(k.steps);
        EXPECT_EQ(lifecycle.TakeConfiguredNotice(), k.due);
        EXPECT_FALSE(lifecycle.TakeConfiguredNotice()); // once
    }
}

// What the end of the server's connection does, and when an end held back by the launch runs.
TEST(SessionLifecycleTest, AConnectionEndEndsNowWaitsForTheLaunchOrIsIgnored) {
    using End = SessionLifecycle::ConnectionEnd;
    const struct {
        const char* what;
        std::vector<Step> steps;
        End end;
        bool finishAfterLaunch; // a finish is then due once the launch has ended
    } cases[] = {
        {"before any launch", {}, End::Ignored, false},
        {"while the session runs", {beginLaunch, liveSession, endLaunch}, End::EndsNow, false},
        {"during the launch", {beginLaunch, liveSession}, End::Deferred, true},
        {"after the finish step", {beginLaunch, endLaunch, finish}, End::Ignored, false},
        {"while a replaced run's signals are delivered",
         {beginLaunch, [](SessionLifecycle& l) { l.IgnoreConnectionEnds(true); }},
         End::Ignored,
         false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        SessionLifecycle lifecycle = After(k.steps);
        EXPECT_EQ(lifecycle.ConnectionEnded(), k.end);
        // Nothing is due while a launch runs.
        EXPECT_FALSE(lifecycle.IsLaunching() && lifecycle.TakeDeferredFinish());
        lifecycle.EndLaunch();
        EXPECT_EQ(lifecycle.TakeDeferredFinish(), k.finishAfterLaunch);
        EXPECT_FALSE(lifecycle.TakeDeferredFinish()); // once
    }
}

// One finish step per launch, and none before the first; a web client run without debugging
// ends with its launch, and a new launch forgets an end owed by the one before.
TEST(SessionLifecycleTest, OneFinishPerLaunchAndEndsOwedByTheLaunch) {
    SessionLifecycle lifecycle;
    EXPECT_TRUE(lifecycle.IsFinished());
    EXPECT_FALSE(lifecycle.BeginFinish());
    lifecycle.BeginLaunch();
    EXPECT_FALSE(lifecycle.IsFinished());
    lifecycle.FinishAfterLaunch();
    EXPECT_FALSE(lifecycle.TakeDeferredFinish()); // the launch has not been answered
    lifecycle.EndLaunch();
    EXPECT_TRUE(lifecycle.TakeDeferredFinish());
    EXPECT_TRUE(lifecycle.BeginFinish());
    EXPECT_FALSE(lifecycle.BeginFinish());

    lifecycle.BeginLaunch();
    lifecycle.ConnectionEnded(); // deferred
    lifecycle.BeginLaunch();     // a launch after it starts clean
    lifecycle.EndLaunch();
    EXPECT_FALSE(lifecycle.TakeDeferredFinish());
    EXPECT_TRUE(lifecycle.BeginFinish());
}

// A session's program counts as started only once it has reached the server or its client has
// started, and as stopped once a stop was shown; the next session starts with neither, and with
// or without debugging as launched.
TEST(SessionLifecycleTest, ANewSessionForgetsTheProgramAndTheEntryOfTheLastOne) {
    SessionLifecycle lifecycle;
    lifecycle.NewSession(true);
    EXPECT_TRUE(lifecycle.IsNoDebug());
    EXPECT_FALSE(lifecycle.HasProgramStarted());
    EXPECT_FALSE(lifecycle.HasStopped());
    lifecycle.ProgramStarted();
    lifecycle.Stopped();
    EXPECT_TRUE(lifecycle.HasStopped());
    lifecycle.AwaitEntry();
    lifecycle.NewSession(false);
    EXPECT_FALSE(lifecycle.IsNoDebug());
    EXPECT_FALSE(lifecycle.HasProgramStarted());
    EXPECT_FALSE(lifecycle.HasStopped());
    lifecycle.ConfigurationDone();
    lifecycle.ListingFinished();
    EXPECT_FALSE(lifecycle.TakeEntryStop());
}

} // namespace
} // namespace controllertest
