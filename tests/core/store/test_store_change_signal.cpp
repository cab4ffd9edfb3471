// The store's change signal: one notice per burst until the listener rearms, nothing
// after unsubscribing, and the store's writers ringing it.
#include "store/store_change_signal.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "store/data_store.h"

namespace kv3 {
namespace {

TEST(StoreChangeSignal, OneNoticePerBurstUntilRearmed) {
  StoreChangeSignal signal;
  int calls = 0;
  signal.subscribe([&] { ++calls; });
  signal.notify();
  signal.notify();
  signal.notify();
  EXPECT_EQ(calls, 1);
  signal.rearm();
  signal.notify();
  EXPECT_EQ(calls, 2);
}

TEST(StoreChangeSignal, AListenerGoneHearsNothingAndANewOneHearsTheNextChange) {
  StoreChangeSignal signal;
  int first = 0, second = 0;
  const auto id = signal.subscribe([&] { ++first; });
  signal.notify();  // pending from now on
  signal.unsubscribe(id);
  signal.notify();
  signal.subscribe([&] { ++second; });
  signal.notify();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
}

TEST(StoreChangeSignal, AFailingListenerDoesNotStopTheOthers) {
  StoreChangeSignal signal;
  int calls = 0;
  signal.subscribe([] { throw 1; });
  signal.subscribe([&] { ++calls; });
  signal.notify();
  EXPECT_EQ(calls, 1);
}

TEST(StoreChangeSignal, TheStoreRingsItForRecordsAndTheBoatIdWithItsLockReleased) {
  ChannelCatalogue catalogue;
  ExpeditionDataStore store{catalogue};
  int calls = 0;
  store.changes().subscribe([&] {
    ++calls;
    store.get_status();  // would deadlock if the store's lock were held
    store.changes().rearm();
  });
  store.update_channel_string("BSP", "7.0");
  store.set_boat_id("NZL 7");
  store.rename_channel("BSP", "Speed");
  store.update_all_alt_channels();
  EXPECT_EQ(calls, 4);
  store.set_depth_settings(true);
  EXPECT_EQ(calls, 4) << "settings change no record";
}

TEST(StoreChangeSignal, ABatchTellsOnceAtItsEndAndOnlyForItsOwnThread) {
  StoreChangeSignal signal;
  std::atomic<int> calls{0};
  signal.subscribe([&] {
    ++calls;
    signal.rearm();  // a listener that reads every notice
  });
  {
    const StoreChangeBatch batch(signal);
    signal.notify();
    {
      const StoreChangeBatch inner(signal);  // nested: passes through to the outer one
      signal.notify();
    }
    EXPECT_EQ(calls, 0);
    std::thread other([&] { signal.notify(); });  // another writer is not held
    other.join();
    EXPECT_EQ(calls, 1);
  }
  EXPECT_EQ(calls, 2);
  { const StoreChangeBatch quiet(signal); }
  EXPECT_EQ(calls, 2) << "a batch without a change tells nothing";
  signal.notify();
  EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace kv3
