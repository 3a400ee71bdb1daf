#include "inplace/work_window.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/process.h"

namespace {

/// What the threads of one window share.
struct Window {
  const WindowWork* work = nullptr;
  std::size_t size = 0;
  std::mutex lock;
  /// Signalled, while a worker waits on it, when the window has room or the source ended.
  std::condition_variable room;
  /// Signalled, while the calling thread waits on it, when the item it hands back next is
  /// done or the source ended: not at every item done, which would wake it for nothing.
  std::condition_variable handable;
  std::vector<unsigned char> done;  ///< By slot.
  int sourceEnded = 0;
  std::size_t taken = 0;
  std::size_t handedBack = 0;  ///< In order; the window holds the items from here to taken.
  int workersWaiting = 0;
  int handerWaiting = 0;
};

/// One thread beside the calling one.
struct Worker {
  Window* window = nullptr;
  std::size_t number = 0;
  Thread thread;
};

void notifyHanderLocked(Window* w) {
  if (w->handerWaiting)
    w->handable.notify_one();
}

void notifyWorkersLocked(Window* w) {
  if (w->workersWaiting)
    w->room.notify_all();
}

enum class Took : unsigned char { SOME, WINDOW_FULL, NOTHING_LEFT };

/// Takes up to kTakenAtOnce items, and at most half the room left (shared with the other
/// workers), and works on them. A worker thread (canWait) waits while the window is full;
/// the calling thread, which hands back, does not, and takes one at a time.
Took workOnNext(Window* w, std::size_t worker, int canWait) {
  std::unique_lock<std::mutex> guard(w->lock);
  while (!w->sourceEnded && w->taken >= w->handedBack + w->size) {
    if (!canWait)
      return Took::WINDOW_FULL;
    ++w->workersWaiting;
    w->room.wait(guard);
    --w->workersWaiting;
  }
  if (w->sourceEnded)
    return Took::NOTHING_LEFT;
  const std::size_t room = w->handedBack + w->size - w->taken;
  const std::size_t most = canWait ? std::max<std::size_t>(1, std::min(kTakenAtOnce, room / 2)) : 1;
  const std::size_t first = w->taken;
  while (w->taken - first < most) {
    if (!w->work->take(w->work->context, w->taken % w->size)) {
      w->sourceEnded = 1;
      notifyWorkersLocked(w);
      notifyHanderLocked(w);
      break;
    }
    ++w->taken;
  }
  const std::size_t last = w->taken;
  if (first == last)
    return Took::NOTHING_LEFT;
  // The slots are this worker's until they are done: nobody else reads or writes them.
  guard.unlock();
  for (std::size_t i = first; i < last; ++i)
    w->work->work(w->work->context, i % w->size, worker);
  guard.lock();
  for (std::size_t i = first; i < last; ++i)
    w->done[i % w->size] = 1;
  if (w->handedBack >= first && w->handedBack < last)
    notifyHanderLocked(w);
  return Took::SOME;
}

void workUntilDone(void* context) {
  Worker* worker = static_cast<Worker*>(context);
  while (workOnNext(worker->window, worker->number, 1) == Took::SOME) {
  }
}

}  // namespace

std::size_t runWorkWindow(const WindowWork& work, std::size_t slots, std::size_t jobs) {
  Window w;
  w.work = &work;
  w.size = std::max<std::size_t>(1, slots);
  w.done.assign(w.size, 0);
  std::vector<Worker> workers(std::max<std::size_t>(1, jobs) - 1);
  std::size_t started = 0;
  for (std::size_t i = 0; i < workers.size(); ++i) {
    workers[i].window = &w;
    workers[i].number = started + 1;
    workers[i].thread.run = workUntilDone;
    workers[i].thread.context = &workers[i];
    if (startThread(&workers[i].thread))
      ++started;
  }
  // With workers of its own the calling thread only hands back: one that worked too would
  // let the window fill while it did, and every worker wait on it.
  int callerWorks = started == 0;
  for (;;) {
    std::size_t first = 0;
    std::size_t end = 0;
    {
      std::unique_lock<std::mutex> guard(w.lock);
      for (;;) {
        first = w.handedBack;
        end = first;
        while (end < w.taken && w.done[end % w.size])
          ++end;
        if (end != first)
          break;
        if (w.sourceEnded && w.handedBack == w.taken)
          break;
        // Nothing to hand back: take work while there is some and room for it, else wait.
        if (callerWorks && w.taken < w.handedBack + w.size && !w.sourceEnded)
          break;
        ++w.handerWaiting;
        w.handable.wait(guard);
        --w.handerWaiting;
      }
      if (end == first && w.sourceEnded && w.handedBack == w.taken)
        break;
    }
    // The slots from first to end stay taken until they are handed back.
    for (std::size_t i = first; i < end; ++i)
      work.handBack(work.context, i % w.size);
    if (end != first) {
      const std::lock_guard<std::mutex> guard(w.lock);
      for (std::size_t i = first; i < end; ++i)
        w.done[i % w.size] = 0;
      w.handedBack = end;
      notifyWorkersLocked(&w);  // room in the window
    }
    if (callerWorks && workOnNext(&w, 0, 0) == Took::NOTHING_LEFT)
      callerWorks = 0;
  }
  for (Worker& worker : workers)
    if (worker.thread.started)
      joinThread(&worker.thread);
  return started;
}
