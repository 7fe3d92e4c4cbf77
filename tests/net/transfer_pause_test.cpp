/*
 * Checks that a paused transfer's clock stops and that a waiting thread is let go by a resume or a
 * stop. The tests run on real time, so their bounds leave slack.
 */
#include "net/transfer_pause.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace net {
namespace {

using namespace std::chrono_literals;

TEST(TransferPause, ClockStandsStillWhilePaused) {
  TransferPause pause;
  const auto before = pause.ActiveNow();
  pause.Pause();
  pause.Pause();  // a second press changes nothing
  std::this_thread::sleep_for(200ms);
  const auto paused = pause.ActiveNow();
  EXPECT_LT(paused - before, 100ms);
  pause.Resume();
  std::this_thread::sleep_for(100ms);
  // The 200 ms paused stay left out; the time after the pause counts.
  EXPECT_GE(pause.ActiveNow() - paused, 100ms);
  // About 300 ms have passed in real time; counting the pause would break this bound.
  EXPECT_LT(pause.ActiveNow() - before, 250ms);
}

TEST(TransferPause, WaitEndsOnResumeOrOnStop) {
  TransferPause pause;
  std::stop_source stop;
  EXPECT_TRUE(pause.WaitUntilResumed(stop.get_token()));  // not paused: at once

  pause.Pause();
  // An empty token can never request a stop, so only Resume can end this wait.
  auto resumed = std::async(std::launch::async, [&] { return pause.WaitUntilResumed({}); });
  EXPECT_EQ(resumed.wait_for(100ms), std::future_status::timeout);
  pause.Resume();
  EXPECT_TRUE(resumed.get());

  pause.Pause();
  auto stopped =
      std::async(std::launch::async, [&] { return pause.WaitUntilResumed(stop.get_token()); });
  EXPECT_EQ(stopped.wait_for(100ms), std::future_status::timeout);
  stop.request_stop();
  EXPECT_FALSE(stopped.get());
  // The stop ends the wait, not the pause.
  EXPECT_TRUE(pause.paused());
}

}  // namespace
}  // namespace net
