#ifndef EOLMORPH_INPLACE_WORK_WINDOW_H_
#define EOLMORPH_INPLACE_WORK_WINDOW_H_

// A bounded window of work: items taken in order from a source, worked on by several
// threads at once, and handed back in the order they were taken. At most slots items are
// taken and not yet handed back, however many the source holds and however long one item
// takes, so that what waits stays bounded. The window knows nothing of files: its caller
// says, by slot number, how to take, work on and hand back an item.

#include <cstddef>

/// The caller's side of a window. Each item lives in a slot of the caller's, numbered from
/// 0 to slots - 1, reused once the item in it is handed back.
struct WindowWork {
  void* context = nullptr;
  /// Puts the source's next item in slot; returns 0, putting none, at its end (or once it
  /// is to end: a stop, memory run out). Called under the window's lock, never two at once.
  int (*take)(void* context, std::size_t slot) = nullptr;
  /// Works on the item in slot, on the thread numbered worker (0: the calling one; each
  /// thread's number is its own for as long as the window runs), beside other workers.
  void (*work)(void* context, std::size_t slot, std::size_t worker) = nullptr;
  /// Hands the item in slot back, on the calling thread, in the order the items were taken.
  void (*handBack)(void* context, std::size_t slot) = nullptr;
};

/// Items a worker takes at once, at most: a tree of small files would otherwise have every
/// worker queue for the lock twice a file.
constexpr std::size_t kTakenAtOnce = 4;

/// Runs work through a window of slots (at least 1) with jobs threads (at least 1),
/// returning once the source ended and every item taken was handed back. The calling
/// thread hands the items back; it works on them too only when it is the one worker (jobs
/// is 1, or the system started none of the other threads). Returns the threads started
/// beside the calling one.
std::size_t runWorkWindow(const WindowWork& work, std::size_t slots, std::size_t jobs);

#endif  // EOLMORPH_INPLACE_WORK_WINDOW_H_
