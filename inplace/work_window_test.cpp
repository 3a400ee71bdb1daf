#include "inplace/work_window.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

/// A source of numbered items and a record of what the window did with them. The items are
/// the numbers 0 to count - 1; a slot holds the number of the item in it.
struct Source {
  std::size_t count = 0;
  std::vector<std::size_t> slots;
  std::mutex lock;  // guards what the workers record
  std::size_t taken = 0;
  std::size_t takesAfterEnd = 0;
  int ended = 0;
  std::vector<unsigned char> busy;  ///< By slot: its item is not yet handed back.
  int slotReused = 0;               ///< An item was put in a slot still busy.
  std::vector<std::size_t> order;
  std::set<std::size_t> worked;
  std::map<std::size_t, std::set<std::thread::id>> threadsOfWorker;
  std::set<std::size_t> workers;
  std::thread::id caller = std::this_thread::get_id();
  int handedBackElsewhere = 0;
  /// Set, the source ends at the next take.
  std::atomic<int> stop{0};
  /// The item whose work sets stop; count when none.
  std::size_t stopsAt = static_cast<std::size_t>(-1);
  /// The item that waits until slowWaitsFor other items were worked on (or a long time).
  std::size_t slow = static_cast<std::size_t>(-1);
  std::size_t slowWaitsFor = 0;
  std::condition_variable workedOne;
  int slowTimedOut = 0;
};

int take(void* context, std::size_t slot) {
  Source* s = static_cast<Source*>(context);
  if (s->ended) {
    ++s->takesAfterEnd;
    return 0;
  }
  if (s->taken == s->count || s->stop.load() != 0) {
    s->ended = 1;
    return 0;
  }
  const std::lock_guard<std::mutex> guard(s->lock);
  if (s->busy[slot])
    s->slotReused = 1;
  s->busy[slot] = 1;
  s->slots[slot] = s->taken++;
  return 1;
}

void work(void* context, std::size_t slot, std::size_t worker) {
  Source* s = static_cast<Source*>(context);
  const std::size_t item = s->slots[slot];
  std::unique_lock<std::mutex> guard(s->lock);
  if (item == s->slow) {
    const auto enough = [&] { return s->worked.size() >= s->slowWaitsFor; };
    s->slowTimedOut = !s->workedOne.wait_for(guard, std::chrono::seconds(20), enough);
  }
  s->worked.insert(item);
  s->workers.insert(worker);
  s->threadsOfWorker[worker].insert(std::this_thread::get_id());
  s->workedOne.notify_all();
  if (item == s->stopsAt)
    s->stop = 1;
}

void handBack(void* context, std::size_t slot) {
  Source* s = static_cast<Source*>(context);
  const std::lock_guard<std::mutex> guard(s->lock);
  if (std::this_thread::get_id() != s->caller)
    s->handedBackElsewhere = 1;
  EXPECT_EQ(s->worked.count(s->slots[slot]), 1U) << "handed back before it was worked on";
  s->order.push_back(s->slots[slot]);
  s->busy[slot] = 0;
}

/// Runs a window over source, returning the threads it started.
std::size_t run(Source* source, std::size_t slots, std::size_t jobs) {
  source->slots.assign(std::max<std::size_t>(1, slots), 0);
  source->busy.assign(source->slots.size(), 0);
  WindowWork w;
  w.context = source;
  w.take = take;
  w.work = work;
  w.handBack = handBack;
  return runWorkWindow(w, slots, jobs);
}

void expectAllInOrder(const Source& s, std::size_t n) {
  ASSERT_EQ(s.order.size(), n);
  for (std::size_t i = 0; i < n; ++i)
    ASSERT_EQ(s.order[i], i) << "handed back out of order";
  EXPECT_EQ(s.takesAfterEnd, 0U) << "taken from a source that had ended";
  EXPECT_FALSE(s.slotReused) << "more items out than the window holds";
  EXPECT_FALSE(s.handedBackElsewhere) << "handed back on a thread other than the caller's";
}

TEST(WorkWindowTest, HandsEveryItemBackInOrderWithinTheWindow) {
  struct Case {
    std::size_t items, slots, jobs;
  };
  for (const Case& c : {Case{0, 4, 1}, Case{1, 1, 1}, Case{500, 1, 1}, Case{500, 1, 4},
                        Case{500, 3, 2}, Case{2000, 8, 8}, Case{2000, 64, 3}}) {
    SCOPED_TRACE(testing::Message()
                 << c.items << " items, " << c.slots << " slots, " << c.jobs << " jobs");
    Source s;
    s.count = c.items;
    const std::size_t started = run(&s, c.slots, c.jobs);
    expectAllInOrder(s, c.items);
    EXPECT_LT(started, c.jobs);
    for (const std::size_t worker : s.workers) {
      EXPECT_LE(worker, started);
      EXPECT_EQ(s.threadsOfWorker[worker].size(), 1U) << "worker " << worker << " on two threads";
    }
    // The calling thread works only where it is the one worker.
    if (started > 0) {
      EXPECT_EQ(s.workers.count(0), 0U);
    } else if (c.items > 0) {
      EXPECT_EQ(s.workers, std::set<std::size_t>{0});
    }
  }
}

TEST(WorkWindowTest, OtherItemsGoOnWhileOneIsSlowAndTheWindowStillBoundsThem) {
  // The first worker takes the slow item with up to kTakenAtOnce - 1 after it; the other
  // workers fill the rest of the window and wait there.
  const std::size_t slots = 16;
  Source s;
  s.count = 200;
  s.slow = 0;
  s.slowWaitsFor = slots - kTakenAtOnce;
  run(&s, slots, 4);
  EXPECT_FALSE(s.slowTimedOut) << "the other workers waited on the slow item";
  expectAllInOrder(s, s.count);
}

TEST(WorkWindowTest, ASourceThatEndsEarlyHasWhatWasTakenHandedBackAndNothingMoreTaken) {
  // A stop (or the walk's memory running out) ends the source while items are worked on:
  // what was taken is handed back, and the source is not asked again.
  for (const std::size_t jobs : {1, 4}) {
    SCOPED_TRACE(testing::Message() << jobs << " jobs");
    Source s;
    s.count = 10000;
    s.stopsAt = 5;
    run(&s, 8, jobs);
    expectAllInOrder(s, s.taken);
    EXPECT_GT(s.taken, 5U);
    // Before item 5 is done nothing after it is handed back: the window holds at most 8.
    EXPECT_LE(s.taken, 5U + 8U) << "taken on past the stop";
  }
}

}  // namespace
