#include "engine/parallel_convert.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "engine/kernels.h"
#include "platform/page_buffer.h"
#include "platform/process.h"

// A chunk's first byte (its first code unit, in text of units) is the only one whose meaning
// depends on the chunk before it (is the byte before it a CR?). A worker scans or converts the rest
// of its chunk from the state that its own first byte leaves, and the calling thread, which knows
// the state the chunk before left, steps through the first byte itself and puts its output in
// front. So no byte is read twice, and the result depends only on the bytes each read returned.
//
// The chunks are claimed in order, each by whichever thread is free, into a pool of slots,
// chunk k into slot k % slots and only once the slot is free; the calling
// thread hands them on in order, freeing each slot for the chunk that many further on.
// While the chunk it must hand on next is not ready, the calling thread converts the next
// unclaimed chunk itself: on a busy machine, where a worker may wait long for a CPU, the
// work still moves on, at worst at one thread's speed. A scan goes the same way, with only
// the state to hand on: fixed stretches, one a thread, made a scan on two CPUs no faster
// than on one, since it ended only when the thread that got the least time did.
//
// With readAhead, the workers only read: the calling thread converts each chunk whole,
// continuing from the state the chunk before left, as one pass does.
//
// Waking a sleeping thread costs more than a chunk's work on a virtual machine (a wake-up
// between processors), so a thread that must wait looks again a few times before it
// sleeps, and a thread that changes what another waits for wakes it only if it sleeps.

namespace {

/// The workers' default count: six and eight were slower than four on a busy AMD EPYC.
constexpr unsigned kDefaultWorkers = 4;

/// The address space a worker's stack takes.
constexpr std::size_t kWorkerStack = std::size_t{256} << 10;

/// Slots beyond one for each converting thread: chunks converted ahead, waiting to be
/// handed on.
constexpr std::size_t kSpareSlots = 3;

/// Slots of a scan, which hold only what became of a chunk (each thread reads into a
/// buffer of its own): so many that a worker that waits long for a CPU, holding one chunk,
/// holds the other threads up only 32 MiB later.
constexpr std::size_t kScanSlots = 512;

/// Room before a chunk's output for its first byte's, which is at most two units; it also
/// puts the output half a page from the input, so that the kernel's stores do not fall a
/// whole number of pages after the loads that follow them.
constexpr std::size_t kHeadroom = 2048;

/// Times a waiting thread looks again before it sleeps: a few microseconds. Longer only
/// takes CPU time from the threads it waits for on a busy machine.
constexpr int kSpins = 300;

inline void relax() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  __builtin_ia32_pause();
#elif defined(__GNUC__) && defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}

/// Where threads wait for what others change.
struct Gate {
  std::mutex lock;
  std::condition_variable wake;
  std::atomic<int> sleepers{0};
};

/// Waits until ready() holds: first looking again a few times, then asleep until opened.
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

/// Wakes one thread (or all) sleeping at gate, after what they wait for has changed.
void open(Gate* gate, int all) {
  if (gate->sleepers.load() == 0)
    return;
  { const std::lock_guard<std::mutex> hold(gate->lock); }
  if (all)
    gate->wake.notify_all();
  else
    gate->wake.notify_one();
}

/// What became of one chunk.
struct Piece {
  std::size_t got = 0;    ///< Bytes read.
  std::size_t whole = 0;  ///< Of them, the bytes of whole units.
  int ended = 0;          ///< The source ended after them.
  int failed = 0;         ///< Reading failed after them, with code.
  int code = 0;
  unsigned char first[4] = {};  ///< The first unit read.
  ScanState state;              ///< What the bytes after the first hold, from what it leaves.
  LineCounts counts;            ///< Their line endings, when the job counts them.
};

/// One chunk's buffers (converting) and what became of the chunk last read into them.
struct Slot {
  unsigned char* in = nullptr;         ///< Converting: a chunk's bytes, at a page.
  unsigned char* out = nullptr;        ///< maxConvertedSize of a chunk, kHeadroom after a page.
  std::atomic<std::uint64_t> turn{0};  ///< The chunk that may be claimed into it next.
  std::atomic<std::uint64_t> done{0};  ///< One more than the last chunk converted in it.
  Piece piece;
  const unsigned char* output = nullptr;  ///< The conversion of in[1, piece.got).
  std::size_t outputSize = 0;
};

/// What the workers and the calling thread share.
struct Shared {
  const ParallelJob* job = nullptr;
  unsigned workers = 0;
  std::uint64_t chunks = 0;
  Slot* slots = nullptr;
  std::size_t slotCount = 0;
  std::atomic<std::uint64_t> next{0};  ///< The next chunk to claim.
  Gate claims;                         ///< Where workers wait for a chunk to claim.
  Gate handing;                        ///< Where the calling thread waits for a chunk.
  std::atomic<int> stop{0};
  int findNUL = 0;  ///< Whether the scan notes NUL bytes too (ScanState::findNUL).
};

/// Reads the chunk [from, to) into buf (slot's input, converting) and scans it (with convert 0) or
/// converts it into slot's output (with convert 1), all but its first byte. Notes in slot's piece
/// what became of it.
void readPiece(const ParallelJob& job, int findNUL, std::uint64_t from, std::uint64_t to,
               unsigned char* buf, Slot* slot) {
  Piece* const piece = &slot->piece;
  *piece = Piece();
  piece->state.findNUL = findNUL;
  const auto want = static_cast<std::size_t>(to - from);
  std::size_t got = 0;
  while (got < want) {
    int code = 0;
    const long n = job.readAt(job.source, from + got, buf + got, want - got, &code);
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
  piece->got = got;
  const std::size_t w = unitWidth(job.encoding);
  piece->whole = got / w * w;
  if (piece->whole == 0 || job.readAhead)
    return;
  std::memcpy(piece->first, buf, w);
  // The state the first unit leaves: a CR pending, or nothing.
  ScanState first;
  if (w == 1)
    kReferenceKernel.scan(&first, buf, 1);
  else
    kReferenceKernel.scanUnits(job.encoding, &first, buf, w);
  piece->state.pendingCR = first.pendingCR;
  const std::size_t rest = piece->whole - w;
  if (job.counts) {
    // The counting scan leaves the state as the scan or conversion after it does.
    ScanState counting = piece->state;
    countTextRange(job.encoding, &counting, &piece->counts, buf + w, rest);
  }
  if (job.convert)
    slot->output = convertTextRange(job.encoding, &piece->state, job.target, buf + w, rest,
                                    slot->out, &slot->outputSize);
  else
    scanTextRange(job.encoding, &piece->state, buf + w, rest);
}

/// Whether the next chunk may be claimed now: there is one, and its slot is free.
int claimable(const Shared& shared) {
  const std::uint64_t k = shared.next.load();
  return k < shared.chunks && shared.slots[k % shared.slotCount].turn.load() == k;
}

/// Claims the next chunk if it may be claimed now; returns 1 with *k set, else 0.
int claim(Shared* shared, std::uint64_t* k) {
  std::uint64_t n = shared->next.load();
  while (n < shared->chunks && shared->slots[n % shared->slotCount].turn.load() == n) {
    if (shared->next.compare_exchange_weak(n, n + 1)) {
      *k = n;
      return 1;
    }
  }
  return 0;
}

/// Reads and converts (or scans) the claimed chunk k into its slot; a scan reads into buf.
void convertChunk(Shared* shared, std::uint64_t k, unsigned char* buf) {
  const ParallelJob& job = *shared->job;
  Slot* slot = &shared->slots[k % shared->slotCount];
  const std::uint64_t from = job.offset + k * job.chunk;
  const std::uint64_t to = job.end - from < job.chunk ? job.end : from + job.chunk;
  slot->output = nullptr;
  slot->outputSize = 0;
  readPiece(job, shared->findNUL, from, to, slot->in ? slot->in : buf, slot);
  slot->done.store(k + 1);
}

void convertChunks(Shared* shared, unsigned char* buf) {
  for (;;) {
    std::uint64_t k = 0;
    while (!claim(shared, &k)) {
      if (shared->stop.load() || shared->next.load() >= shared->chunks)
        return;
      waitAt(&shared->claims, [shared] {
        return shared->stop.load() || shared->next.load() >= shared->chunks || claimable(*shared);
      });
    }
    convertChunk(shared, k, buf);
    open(&shared->handing, 1);
  }
}

/// One worker thread, and the buffer it scans in.
struct Worker {
  Shared* shared = nullptr;
  unsigned char* buf = nullptr;
  Thread thread;
};

void work(void* context) {
  auto* worker = static_cast<Worker*>(context);
  convertChunks(worker->shared, worker->buf);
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
  if (piece.whole == 0)
    return firstOut;
  const unsigned char* at = firstOut;
  const TextEncoding e = job.encoding;
  const std::size_t w = unitWidth(e);
  const int bytes = e == TextEncoding::BYTES;
  if (job.counts) {
    ScanState counting = *state;
    if (bytes)
      kReferenceKernel.count(&counting, job.counts, piece.first, 1);
    else
      kReferenceKernel.countUnits(e, &counting, job.counts, piece.first, w);
    job.counts->loneCR += piece.counts.loneCR;
    job.counts->loneLF += piece.counts.loneLF;
    job.counts->crlf += piece.counts.crlf;
    job.counts->bytes += piece.counts.bytes;
  }
  if (job.convert)
    at = bytes ? kReferenceKernel.convert(state, job.target, piece.first, 1, firstOut, firstSize)
               : kReferenceKernel.convertUnits(e, state, job.target, piece.first, w, firstOut,
                                               firstSize);
  else if (bytes)
    kReferenceKernel.scan(state, piece.first, 1);
  else
    kReferenceKernel.scanUnits(e, state, piece.first, w);
  state->pendingCR = piece.state.pendingCR;
  state->sawCR |= piece.state.sawCR;
  state->sawLF |= piece.state.sawLF;
  state->sawCRLF |= piece.state.sawCRLF;
  state->sawNUL |= piece.state.sawNUL;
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

/// Scans or converts (and counts) all of the piece that slot's input holds, continuing from
/// *state, the conversion into slot's output; puts the output into *part.
void convertWhole(const ParallelJob& job, Slot* slot, ScanState* state, OutputPart* part) {
  const Piece& piece = slot->piece;
  *part = OutputPart{slot->in, 0};
  if (piece.whole == 0)
    return;
  if (job.counts) {
    ScanState counting = *state;
    countTextRange(job.encoding, &counting, job.counts, slot->in, piece.whole);
  }
  if (job.convert)
    part->data = convertTextRange(job.encoding, state, job.target, slot->in, piece.whole, slot->out,
                                  &part->size);
  else
    scanTextRange(job.encoding, state, slot->in, piece.whole);
}

/// Steps over chunk k, which slot holds, continuing from *state, and puts its output into
/// *part. Returns 1 when the next chunk follows, 0 when the reading ended here (*reached
/// and, on a failure, *error set).
int stepOverChunk(const ParallelJob& job, std::uint64_t k, Slot* slot, ScanState* state,
                  OutputPart* part, std::uint64_t* reached, IoError* error) {
  const std::uint64_t from = job.offset + k * job.chunk;
  if (job.readAhead) {
    convertWhole(job, slot, state, part);
    return !endsHere(slot->piece, from, reached, error);
  }
  unsigned char first[maxConvertedSize(4)];
  std::size_t firstSize = 0;
  const unsigned char* firstAt = stepOver(job, slot->piece, state, first, &firstSize);
  *part = OutputPart{slot->in, 0};
  if (job.convert && slot->piece.whole > 0) {
    // The rest's output is in the slot's own memory, with room before it.
    unsigned char* rest =
        slot->output == slot->out ? slot->out : slot->in + unitWidth(job.encoding);
    unsigned char* const whole = rest - firstSize;
    std::memmove(whole, firstAt, firstSize);
    *part = OutputPart{whole, firstSize + slot->outputSize};
  }
  return !endsHere(slot->piece, from, reached, error);
}

/// The calling thread's part of a conversion: the chunks handed on in order, each as soon
/// as it is ready, with those after it that are ready too (the fewer writes, the fewer
/// times a reader on a pipe is woken); while the next is not ready, the calling thread
/// converts the next unclaimed chunk itself.
void handOnChunks(Shared* shared, unsigned char* buf, ScanState* state, std::uint64_t* reached,
                  IoError* error) {
  const ParallelJob& job = *shared->job;
  const std::size_t most =
      kMostOutputParts < shared->slotCount ? kMostOutputParts : shared->slotCount;
  for (std::uint64_t k = 0; k < shared->chunks;) {
    Slot* slot = &shared->slots[k % shared->slotCount];
    while (slot->done.load() != k + 1) {
      std::uint64_t j = 0;
      if (claim(shared, &j)) {
        convertChunk(shared, j, buf);
        continue;
      }
      waitAt(&shared->handing,
             [shared, slot, k] { return slot->done.load() == k + 1 || claimable(*shared); });
    }
    OutputPart parts[kMostOutputParts];
    // The counts through each part, for a take that fails part-way.
    LineCounts countsThrough[kMostOutputParts];
    std::size_t count = 0;
    int more = 1;
    do {
      more = stepOverChunk(job, k + count, &shared->slots[(k + count) % shared->slotCount], state,
                           &parts[count], reached, error);
      if (job.counts)
        countsThrough[count] = *job.counts;
      ++count;
    } while (more && !(state->findNUL && state->sawNUL) && count < most &&
             k + count < shared->chunks &&
             shared->slots[(k + count) % shared->slotCount].done.load() == k + count + 1);
    int code = 0;
    std::size_t failed = count - 1;
    if (job.convert && !job.take(job.sink, parts, count, &failed, &code)) {
      if (failed >= count)
        failed = count - 1;
      const std::uint64_t last = k + failed;
      *reached = job.offset + last * job.chunk + shared->slots[last % shared->slotCount].piece.got;
      if (job.counts)
        *job.counts = countsThrough[failed];
      fail(error, IoFailure::WRITE, code);
      return;
    }
    if (!more)
      return;
    for (std::size_t i = 0; i < count; ++i, ++k)
      shared->slots[k % shared->slotCount].turn.store(k + shared->slotCount);
    open(&shared->claims, 1);
  }
  *reached = job.end;
}

}  // namespace

unsigned parallelWorkers(const char* setting, unsigned cpus) {
  unsigned threads = kDefaultWorkers + 1;
  if (setting && setting[0] >= '0' && setting[0] <= '9') {
    char* end = nullptr;
    const unsigned long asked = std::strtoul(setting, &end, 10);
    if (*end == '\0' && asked > 0)
      threads = asked < kMostThreads ? static_cast<unsigned>(asked) : kMostThreads;
  }
  if (threads > cpus)
    threads = cpus;
  return threads > 1 ? threads - 1 : 0;
}

int convertInParallel(const ParallelJob& job, ScanState* state, std::uint64_t* reached,
                      IoError* error) {
  *error = IoError();
  *reached = job.offset;
  if (job.noBuffers)
    *job.noBuffers = 0;
  const std::size_t w = unitWidth(job.encoding);
  if (job.chunk == 0 || job.chunk % w != 0 || job.offset % w != 0 ||
      (job.counts && job.counts->firstOffLine == 0 && isConvention(job.counts->target)))
    return fail(error, IoFailure::READ, EINVAL);
  if (job.end <= job.offset)
    return 1;
  Shared shared;
  shared.job = &job;
  shared.findNUL = state->findNUL;
  shared.chunks = (job.end - job.offset + job.chunk - 1) / job.chunk;
  shared.workers = job.workers < kMostWorkers ? job.workers : kMostWorkers;
  // Converting (or reading ahead), a slot holds a chunk and its output; scanning, each thread
  // has a buffer for its chunk, and the slots, after the buffers, only what became of the
  // chunks.
  const int slotsHoldChunks = job.convert || job.readAhead;
  const std::size_t page = pageSize();
  const std::size_t outRoom =
      job.convert ? (kHeadroom + maxConvertedSize(job.chunk) + 2 + page - 1) / page * page : 0;
  const std::size_t room = outRoom + (job.chunk + page - 1) / page * page;
  const std::size_t threads = shared.workers + 1;
  const std::size_t slotCount = slotsHoldChunks ? threads + kSpareSlots : kScanSlots;
  const std::size_t buffers = slotsHoldChunks ? slotCount : threads;
  const std::size_t slotBytes = (slotCount * sizeof(Slot) + page - 1) / page * page;
  unsigned char* const memory = allocatePages(buffers * room + slotBytes);
  if (!memory) {
    if (job.noBuffers)
      *job.noBuffers = 1;
    return fail(error, IoFailure::READ, ENOMEM);
  }
  auto* const slots = reinterpret_cast<Slot*>(memory + buffers * room);
  shared.slots = slots;
  shared.slotCount = slotCount;
  for (std::size_t i = 0; i < slotCount; ++i) {
    new (&slots[i]) Slot();
    if (slotsHoldChunks) {
      slots[i].out = job.convert ? memory + i * room + kHeadroom : nullptr;
      slots[i].in = memory + i * room + outRoom;
    }
    slots[i].turn.store(i);
  }
  // The calling thread scans in the first buffer, worker w in buffer w + 1.
  Worker crew[kMostWorkers];
  unsigned started = 0;
  for (unsigned w = 0; w < shared.workers; ++w) {
    crew[w].shared = &shared;
    crew[w].buf = memory + (w + 1) * room;
    crew[w].thread.run = work;
    crew[w].thread.context = &crew[w];
    // A worker's calls go no deeper than a kernel's: a small stack, which leaves a tight
    // address-space limit room for the threads.
    crew[w].thread.stackBytes = kWorkerStack;
    if (!startThread(&crew[w].thread))
      break;
    ++started;
  }
  handOnChunks(&shared, memory, state, reached, error);
  shared.stop.store(1);
  open(&shared.claims, 1);
  for (unsigned w = 0; w < started; ++w)
    joinThread(&crew[w].thread);
  freePages(memory);
  return error->failure == IoFailure::NONE;
}
