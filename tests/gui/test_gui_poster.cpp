// Posting to the GUI thread: order, other threads, and dropping once closed.

#include <atomic>
#include <thread>

#include "gui/gui_poster.h"
#include "gui_test_support.h"

namespace kv3 {
namespace {

using test::pump_posted;

// Posts tasks from this and other threads and runs them with pump_posted, which stands in for the
// event loop. Tasks wait in the order posted until the loop runs them on the GUI thread, and
// close() discards those still waiting and makes later posts return false.
TEST(GuiPoster, TasksRunOnTheGuiThreadInTheOrderPosted) {
  GuiPoster poster;
  std::vector<int> order;
  const auto gui_thread = std::this_thread::get_id();
  bool on_gui_thread = true;
  std::thread other([&] {
    for (int i = 0; i < 100; ++i) {
      poster.post([&, i] {
        order.push_back(i);
        on_gui_thread = on_gui_thread && std::this_thread::get_id() == gui_thread;
      });
    }
  });
  other.join();
  EXPECT_TRUE(order.empty());  // nothing runs until the loop does
  pump_posted();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(on_gui_thread);
}

TEST(GuiPoster, CloseDropsPendingAndLaterTasks) {
  GuiPoster poster;
  int ran = 0;
  EXPECT_TRUE(poster.post([&] { ++ran; }));
  poster.close();
  EXPECT_FALSE(poster.is_open());
  EXPECT_FALSE(poster.post([&] { ++ran; }));
  pump_posted();
  EXPECT_EQ(ran, 0);
  poster.close();  // twice is fine
}

TEST(GuiPoster, ClosingWhileThreadsPostIsSafe) {
  for (int round = 0; round < 20; ++round) {
    auto poster = std::make_unique<GuiPoster>();
    std::atomic<bool> go{true};
    std::atomic<int> ran{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 3000 && go; ++i) poster->post([&] { ++ran; });
      });
    }
    pump_posted();
    poster->close();
    // From here on the count must stand still, although the threads may still be posting to the
    // closed poster.
    const int after_close = ran;
    pump_posted();
    EXPECT_EQ(ran, after_close);
    go = false;
    // The threads use the poster, go and ran by reference, so they must end before the poster is
    // destroyed.
    for (auto& t : threads) t.join();
    poster.reset();
  }
}

}  // namespace
}  // namespace kv3
