#include "engine/parallel_convert.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "engine/kernels.h"
#include "platform/page_buffer.h"
#include "platform/process.h"

// A chunk's first byte is the only one whose meaning depends on the chunk before it (is the
// byte before it a CR?). A worker scans or converts the rest of its chunk from the state
// that its own first byte leaves, and the calling thread, which knows the state the chunk
// before left, steps through the first byte itself and puts its output in front. So no
// byte is read twice, and the result depends only on the bytes each read returned.
//
// Converting, worker w takes chunks w, w + n, w + 2n, ... of n workers, each into the next
// of its own slots, and the calling thread hands them on in order, freeing each slot for
// its worker's next chunk. Only scanning, each worker scans one stretch of the range
// whole, and the calling thread joins the stretches' states at the end.
//
// Waking a sleeping thread costs far more than a chunk's work on a virtual machine (a
// wake-up between processors), so a thread that must wait looks again for a while before
// it sleeps, and a thread that changes what another waits for wakes it only if it sleeps.

namespace {

/// The workers' default count: more read no faster from the page cache.
constexpr unsigned kDefaultWorkers = 4;

/// Slots a worker converts into, in turn: one being filled while one waits to be written.
constexpr std::size_t kSlotsPerWorker = 2;

/// Room before a chunk's output for its first byte's, which is at most two bytes; it also
/// puts the output half a page from the input, so that the kernel's stores do not fall a
/// whole number of pages after the loads that follow them.
constexpr std::size_t kHeadroom = 2048;

/// Times a waiting thread looks again before it sleeps: some tens of microseconds, about
/// what a chunk takes.
constexpr int kSpins = 4000;

inline void relax() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  __builtin_ia32_pause();
#elif defined(__GNUC__) && defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}

/// Where one thread waits for what others change.
struct Gate {
  std::mutex lock;
  std::condition_variable wake;
  std::atomic<int> sleepers{0};
};

/// Waits until ready() holds: first looking again for a while, then asleep until opened.
template <class Ready>
void waitAt(Gate* gate, Ready ready) {
  for (int i = 0; i < kSpins; ++i) {
    if (ready())
      return;
    relax();
  }
  std::unique_lock<std::mutex> hold(gate->lock);
  gate->sleepers.fetch_add(1);
  while (!ready())
    gate->wake.wait(hold);
  gate->sleepers.fetch_sub(1);
}

/// Wakes the thread waiting at gate, if it sleeps, after what it waits for has changed.
void open(Gate* gate) {
  if (gate->sleepers.load() == 0)
    return;
  { const std::lock_guard<std::mutex> hold(gate->lock); }
  gate->wake.notify_all();
}

/// What became of one stretch of the range: a chunk, or a scanned worker's whole stretch.
struct Piece {
  std::size_t got = 0;  ///< Bytes read.
  int ended = 0;        ///< The source ended after them.
  int failed = 0;       ///< Reading failed after them, with code.
  int code = 0;
  unsigned char first = 0;  ///< The first byte read.
  ScanState state;          ///< What the bytes after the first hold, from what it leaves.
};

/// One chunk's buffers and what became of the chunk last read into them.
struct Slot {
  unsigned char* in = nullptr;         ///< A chunk's bytes, at a page.
  unsigned char* out = nullptr;        ///< maxConvertedSize of a chunk, kHeadroom after a page.
  std::atomic<std::uint64_t> turn{0};  ///< The chunk that may use the slot next.
  std::atomic<std::uint64_t> done{0};  ///< One more than the last chunk read into it.
  Piece piece;
  const unsigned char* output = nullptr;  ///< The conversion of in[1, piece.got).
  std::size_t outputSize = 0;
};

struct Shared;

/// One worker thread and what it works in.
struct Worker {
  Shared* shared = nullptr;
  unsigned index = 0;
  Thread thread;
  Gate gate;  ///< Where it waits for a slot to be freed.
  Slot slots[kSlotsPerWorker];
  Piece stretch;  ///< Only scanning: what its stretch held.
};

/// What the workers and the calling thread share.
struct Shared {
  const ParallelJob* job = nullptr;
  unsigned workers = 0;
  std::uint64_t chunks = 0;
  std::uint64_t stretchChunks = 0;  ///< Only scanning: chunks in each worker's stretch.
  Worker* crew = nullptr;
  Gate gate;  ///< Where the calling thread waits for a chunk.
  std::atomic<int> stop{0};
};

/// Reads [from, to) into buf, a chunk at most at a time, and scans it (all of
/// it, with convert 0) or converts it (one chunk, with convert 1) into slot's output, all
/// but its first byte. Notes in *piece what became of it.
void readPiece(const ParallelJob& job, std::uint64_t from, std::uint64_t to, unsigned char* buf,
               Slot* slot, Piece* piece) {
  *piece = Piece();
  for (std::uint64_t at = from; at < to;) {
    const std::size_t want = to - at < job.chunk ? static_cast<std::size_t>(to - at) : job.chunk;
    std::size_t got = 0;
    while (got < want) {
      int code = 0;
      const long n = job.readAt(job.source, at + got, buf + got, want - got, &code);
      if (n < 0) {
        piece->failed = 1;
        piece->code = code != 0 ? code : EIO;
        break;
      }
      if (n == 0) {
        piece->ended = 1;
        break;
      }
      const auto count = static_cast<std::size_t>(n);
      got += count < want - got ? count : want - got;
    }
    std::size_t skip = 0;
    if (got > 0 && piece->got == 0) {
      piece->first = buf[0];
      piece->state.pendingCR = buf[0] == 0x0D;
      skip = 1;
    }
    piece->got += got;
    if (job.convert && slot)
      slot->output = convertRange(&piece->state, job.target, buf + skip, got - skip, slot->out,
                                  &slot->outputSize);
    else
      scanRange(&piece->state, buf + skip, got - skip);
    if (piece->failed || piece->ended)
      return;
    at += got;
  }
}

/// Reads chunk k into slot.
void fillChunk(const ParallelJob& job, std::uint64_t k, Slot* slot) {
  const std::uint64_t from = job.offset + k * job.chunk;
  const std::uint64_t to = job.end - from < job.chunk ? job.end : from + job.chunk;
  slot->output = slot->in + 1;
  slot->outputSize = 0;
  readPiece(job, from, to, slot->in, slot, &slot->piece);
}

void convertChunks(Worker* worker) {
  Shared* shared = worker->shared;
  const std::uint64_t step = shared->workers;
  for (std::uint64_t k = worker->index, turn = 0; k < shared->chunks; k += step, ++turn) {
    Slot* slot = &worker->slots[turn % kSlotsPerWorker];
    waitAt(&worker->gate, [&] { return shared->stop.load() || slot->turn.load() == k; });
    if (shared->stop.load())
      return;
    fillChunk(*shared->job, k, slot);
    slot->done.store(k + 1);
    open(&shared->gate);
  }
}

void scanStretch(Worker* worker, unsigned char* buf) {
  const Shared* shared = worker->shared;
  const ParallelJob& job = *shared->job;
  const std::uint64_t length = shared->stretchChunks * job.chunk;
  const std::uint64_t from = job.offset + worker->index * length;
  if (from >= job.end)
    return;
  const std::uint64_t to = job.end - from < length ? job.end : from + length;
  readPiece(job, from, to, buf, nullptr, &worker->stretch);
}

void work(void* context) {
  auto* worker = static_cast<Worker*>(context);
  if (worker->shared->job->convert)
    convertChunks(worker);
  else
    scanStretch(worker, worker->slots[0].in);
}

int fail(IoError* error, IoFailure failure, int code) {
  error->failure = failure;
  error->code = code != 0 ? code : EIO;
  return 0;
}

/// Continues *state over piece, whose first byte is first (when it has one), converting
/// that byte into *firstOut (maxConvertedSize(1) bytes) when converting.
const unsigned char* stepOver(const ParallelJob& job, const Piece& piece, ScanState* state,
                              unsigned char* firstOut, std::size_t* firstSize) {
  *firstSize = 0;
  if (piece.got == 0)
    return firstOut;
  const unsigned char* at = firstOut;
  if (job.convert)
    at = kReferenceKernel.convert(state, job.target, &piece.first, 1, firstOut, firstSize);
  else
    kReferenceKernel.scan(state, &piece.first, 1);
  state->pendingCR = piece.state.pendingCR;
  state->sawCR |= piece.state.sawCR;
  state->sawLF |= piece.state.sawLF;
  state->sawCRLF |= piece.state.sawCRLF;
  return at;
}

/// Where the reading ended with piece, which starts at from; 0 when the next piece follows.
int endsHere(const Piece& piece, std::uint64_t from, std::uint64_t* reached, IoError* error) {
  if (!piece.failed && !piece.ended)
    return 0;
  *reached = from + piece.got;
  if (piece.failed)
    fail(error, IoFailure::READ, piece.code);
  return 1;
}

/// Hands on chunk k's output, which slot holds, continuing from *state. Returns 1 when the
/// next chunk follows, 0 when the reading ended here (*reached and, on a failure, *error
/// set).
int emitChunk(const ParallelJob& job, std::uint64_t k, Slot* slot, ScanState* state,
              std::uint64_t* reached, IoError* error) {
  const std::uint64_t from = job.offset + k * job.chunk;
  unsigned char first[maxConvertedSize(1)];
  std::size_t firstSize = 0;
  const unsigned char* firstAt = stepOver(job, slot->piece, state, first, &firstSize);
  if (slot->piece.got > 0) {
    // The rest's output is in the slot's own memory, with room before it.
    unsigned char* rest = slot->output == slot->out ? slot->out : slot->in + 1;
    unsigned char* const whole = rest - firstSize;
    std::memmove(whole, firstAt, firstSize);
    int code = 0;
    if (!job.take(job.sink, whole, firstSize + slot->outputSize, &code)) {
      *reached = from + slot->piece.got;
      return fail(error, IoFailure::WRITE, code);
    }
  }
  return !endsHere(slot->piece, from, reached, error);
}

/// The calling thread's part of a conversion: each chunk handed on as soon as it is ready
/// (read by the caller itself when no worker started).
void handOnChunks(Shared* shared, unsigned started, ScanState* state, std::uint64_t* reached,
                  IoError* error) {
  const ParallelJob& job = *shared->job;
  for (std::uint64_t k = 0; k < shared->chunks; ++k) {
    Worker* worker = &shared->crew[started > 0 ? k % shared->workers : 0];
    const std::uint64_t turn = started > 0 ? k / shared->workers : 0;
    Slot* slot = &worker->slots[turn % kSlotsPerWorker];
    if (started == 0)
      fillChunk(job, k, slot);
    else
      waitAt(&shared->gate, [&] { return slot->done.load() == k + 1; });
    if (!emitChunk(job, k, slot, state, reached, error))
      return;
    slot->turn.store(k + std::uint64_t{shared->workers} * kSlotsPerWorker);
    if (started > 0)
      open(&worker->gate);
  }
  *reached = job.end;
}

/// The calling thread's part of a scan: the stretches' states joined in order.
void joinStretches(Shared* shared, ScanState* state, std::uint64_t* reached, IoError* error) {
  const ParallelJob& job = *shared->job;
  const std::uint64_t length = shared->stretchChunks * job.chunk;
  for (unsigned w = 0; w < shared->workers; ++w) {
    const std::uint64_t from = job.offset + w * length;
    if (from >= job.end)
      break;
    unsigned char first[maxConvertedSize(1)];
    std::size_t firstSize = 0;
    stepOver(job, shared->crew[w].stretch, state, first, &firstSize);
    if (endsHere(shared->crew[w].stretch, from, reached, error))
      return;
  }
  *reached = job.end;
}

}  // namespace

unsigned parallelWorkers(const char* setting, unsigned cpus) {
  unsigned wanted = kDefaultWorkers;
  if (setting && setting[0] >= '0' && setting[0] <= '9') {
    char* end = nullptr;
    const unsigned long asked = std::strtoul(setting, &end, 10);
    if (*end == '\0' && asked > 0)
      wanted = asked < kMostWorkers ? static_cast<unsigned>(asked) : kMostWorkers;
  }
  if (wanted > cpus)
    wanted = cpus;
  return wanted > 1 ? wanted : 0;
}

int convertInParallel(const ParallelJob& job, ScanState* state, std::uint64_t* reached,
                      IoError* error) {
  *error = IoError();
  *reached = job.offset;
  if (job.chunk == 0)
    return fail(error, IoFailure::READ, EINVAL);
  if (job.end <= job.offset)
    return 1;
  Shared shared;
  shared.job = &job;
  shared.chunks = (job.end - job.offset + job.chunk - 1) / job.chunk;
  shared.workers = job.workers < kMostWorkers ? job.workers : kMostWorkers;
  if (shared.workers == 0)
    shared.workers = 1;  // the calling thread's own buffers
  shared.stretchChunks = (shared.chunks + shared.workers - 1) / shared.workers;
  // Only scanning needs no output and one buffer a worker.
  const std::size_t page = pageSize();
  const std::size_t outRoom =
      job.convert ? (kHeadroom + maxConvertedSize(job.chunk) + 2 + page - 1) / page * page : 0;
  const std::size_t slotRoom = outRoom + (job.chunk + page - 1) / page * page;
  const std::size_t slotsEach = job.convert ? kSlotsPerWorker : 1;
  unsigned char* const memory = allocatePages(shared.workers * slotsEach * slotRoom);
  if (!memory)
    return fail(error, IoFailure::READ, ENOMEM);
  Worker crew[kMostWorkers];
  shared.crew = crew;
  for (unsigned w = 0; w < shared.workers; ++w) {
    crew[w].shared = &shared;
    crew[w].index = w;
    for (std::size_t s = 0; s < slotsEach; ++s) {
      unsigned char* const base = memory + (w * slotsEach + s) * slotRoom;
      crew[w].slots[s].out = base + kHeadroom;
      crew[w].slots[s].in = base + outRoom;
      crew[w].slots[s].turn.store(w + std::uint64_t{shared.workers} * s);
    }
  }
  unsigned started = 0;
  if (job.workers > 0) {
    for (unsigned w = 0; w < shared.workers; ++w) {
      crew[w].thread.run = work;
      crew[w].thread.context = &crew[w];
      if (!startThread(&crew[w].thread))
        break;
      ++started;
    }
  }
  if (job.convert && started < shared.workers) {
    // Each worker's chunks are its own: without all of them, the calling thread reads every
    // chunk itself.
    shared.stop.store(1);
    for (unsigned w = 0; w < started; ++w) {
      open(&crew[w].gate);
      joinThread(&crew[w].thread);
    }
    started = 0;
  }
  if (job.convert) {
    handOnChunks(&shared, started, state, reached, error);
  } else {
    for (unsigned w = started; w < shared.workers; ++w)
      scanStretch(&crew[w], crew[w].slots[0].in);
    for (unsigned w = 0; w < started; ++w)
      joinThread(&crew[w].thread);
    joinStretches(&shared, state, reached, error);
  }
  shared.stop.store(1);
  for (unsigned w = 0; w < started; ++w) {
    open(&crew[w].gate);
    joinThread(&crew[w].thread);
  }
  freePages(memory);
  return error->failure == IoFailure::NONE;
}
