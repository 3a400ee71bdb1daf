/*
 * Runs a kernel and kReferenceKernel over the same input, cut into the same ranges, and stops at
 * the first disagreement. The kernel under test gets a copy of each range that ends at an
 * unreadable page, while the reference reads the caller's bytes directly. Each side carries its
 * own state from range to range, so a line ending split by a cut is tested too. Conversions
 * compare output and state after a range, scans compare state, and counting passes compare state
 * and counts; the final kinds are compared once the last range is done. The guarded buffers are
 * kept per thread and reused by later checks.
 */
#include "engine/kernel_differential.h"

#include <cstring>
#include <memory>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#include <unistd.h>
#define EOLMORPH_MMAP_GUARD 1
#endif

namespace {

/// Memory whose end is followed by a page that may be neither read nor written.
class Guarded {
 public:
  explicit Guarded(std::size_t capacity) {
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    page_ = info.dwPageSize;
#elif EOLMORPH_MMAP_GUARD
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
    // Rounds capacity up to whole pages and adds one for the guard. With 4096-byte pages, a
    // capacity of 5000 gives 8192 + 4096 = 12288, and capacity() then reports 8192. A capacity of
    // 0 leaves just the guard page.
    size_ = (capacity + page_ - 1) / page_ * page_ + page_;
#if defined(_WIN32)
    void* p = VirtualAlloc(nullptr, size_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    // VirtualProtect fails without somewhere to put the old protection, though the value is not
    // used here.
    DWORD old;
    if (p &&
        VirtualProtect(static_cast<unsigned char*>(p) + size_ - page_, page_, PAGE_NOACCESS, &old))
      base_ = static_cast<unsigned char*>(p);
#elif EOLMORPH_MMAP_GUARD
    void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) {
      base_ = static_cast<unsigned char*>(p);
      mprotect(base_ + size_ - page_, page_, PROT_NONE);
    }
#endif
    // The layout stays the same, so endingAtGuard() still works, but an overrun into the last
    // page_ bytes no longer faults.
    if (!base_) {  // no guard page to be had: plain memory
      fallback_.resize(size_);
      base_ = fallback_.data();
    }
  }
  ~Guarded() {
    // A non-empty fallback_ owns the memory base_ points to and frees it itself. It cannot be
    // empty when in use, since size_ is at least one page.
    if (!fallback_.empty())
      return;
#if defined(_WIN32)
    VirtualFree(base_, 0, MEM_RELEASE);
#elif EOLMORPH_MMAP_GUARD
    munmap(base_, size_);
#endif
  }
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  /// The start of n bytes that end at the guard page.
  unsigned char* endingAtGuard(std::size_t n) { return base_ + size_ - page_ - n; }

  /// The most bytes that end at the guard page.
  std::size_t capacity() const { return size_ - page_; }

 private:
  // Kept where the system is not asked for its page size, so that the rounding in the constructor
  // has a divisor.
  std::size_t page_ = 4096;
  std::size_t size_ = 0;
  unsigned char* base_ = nullptr;
  std::vector<unsigned char> fallback_;
};

/// Guarded memory of at least capacity bytes: the one kept, or a new one kept in its
/// place. The tests make hundreds of thousands of checks, and fresh pages for each would
/// cost most of their time.
Guarded& keptRoom(std::unique_ptr<Guarded>* kept, std::size_t capacity) {
  // capacity() is in whole pages, so a slightly larger request often still fits. Replacing the
  // room invalidates references returned earlier for the same kept pointer.
  if (!*kept || (*kept)->capacity() < capacity)
    *kept = std::make_unique<Guarded>(capacity);
  return **kept;
}

// Compared after every range because the state is all that links one range to the next: with CR LF
// cut in the middle, the second range holds just the LF.
bool sameState(const ScanState& a, const ScanState& b) {
  return a.pendingCR == b.pendingCR && a.sawCR == b.sawCR && a.sawLF == b.sawLF &&
         a.sawCRLF == b.sawCRLF && a.findNUL == b.findNUL && a.sawNUL == b.sawNUL;
}

// firstOffOffset is compared only when firstOffLine is not 0; with no such line, the two sides may
// hold different offsets and still agree.
bool sameCounts(const LineCounts& a, const LineCounts& b) {
  return a.target == b.target && a.loneCR == b.loneCR && a.loneLF == b.loneLF && a.crlf == b.crlf &&
         a.bytes == b.bytes && a.firstOffLine == b.firstOffLine &&
         (a.firstOffLine == 0 || a.firstOffOffset == b.firstOffOffset);
}

std::string describe(const char* what, std::size_t from, std::size_t to) {
  return std::string(what) + " differs in the range [" + std::to_string(from) + ", " +
         std::to_string(to) + ")";
}

/// Hands in[0, n) to step as consecutive ranges ending at each of cuts (ascending; any out
/// of order or past n is skipped) and then at n, each range copied to where its last byte
/// is the last readable one of input: step(range, from, to) with range the copy and
/// [from, to) its place in in. Stops at the first range step returns 0 for, and returns 0.
template <class Step>
int eachRange(Guarded* input, const unsigned char* in, std::size_t n, const std::size_t* cuts,
              std::size_t cutCount, Step step) {
  // With n = 8 and cuts 3, 3, 10 the ranges are [0, 3), [3, 3) and [3, 8): a repeated cut yields
  // an empty range, which step must accept, and 10 is skipped.
  std::size_t from = 0;
  for (std::size_t c = 0; c <= cutCount; ++c) {
    const std::size_t to = c < cutCount ? cuts[c] : n;
    if (to < from || to > n)
      continue;
    unsigned char* range = input->endingAtGuard(to - from);
    // An empty input may come with a null pointer, which memcpy must not be given even for 0
    // bytes.
    if (to > from)
      std::memcpy(range, in + from, to - from);
    if (!step(range, from, to))
      return 0;
    from = to;
  }
  return 1;
}

}  // namespace

int agreesWithReference(const Kernel& kernel, int convert, int findNUL, LineEndingKind target,
                        const unsigned char* in, std::size_t n, const std::size_t* cuts,
                        std::size_t cutCount, std::string* why) {
  return agreesWithReference(TextEncoding::BYTES, kernel, convert, findNUL, target, in, n, cuts,
                             cutCount, why);
}

int agreesWithReference(TextEncoding encoding, const Kernel& kernel, int convert, int findNUL,
                        LineEndingKind target, const unsigned char* in, std::size_t n,
                        const std::size_t* cuts, std::size_t cutCount, std::string* why) {
  const int bytes = encoding == TextEncoding::BYTES;
  auto convertWith = [&](const Kernel& k, ScanState* s, const unsigned char* range, std::size_t len,
                         unsigned char* out, std::size_t* size) {
    return bytes ? k.convert(s, target, range, len, out, size)
                 : k.convertUnits(encoding, s, target, range, len, out, size);
  };
  auto scanWith = [&](const Kernel& k, ScanState* s, const unsigned char* range, std::size_t len) {
    if (bytes)
      k.scan(s, range, len);
    else
      k.scanUnits(encoding, s, range, len);
  };
  // Two rooms, because input and output are in use at the same time; thread_local, so that threads
  // do not overwrite each other's ranges.
  thread_local std::unique_ptr<Guarded> keptInput, keptOutput;
  Guarded& input = keptRoom(&keptInput, n);
  Guarded& output = keptRoom(&keptOutput, maxConvertedSize(n));
  std::vector<unsigned char> expected(maxConvertedSize(n));
  // Both states outlive the single range: step updates them in place, in range order.
  ScanState mine, ref;
  mine.findNUL = ref.findNUL = findNUL;
  auto step = [&](const unsigned char* range, std::size_t from, std::size_t to) {
    const std::size_t len = to - from;
    if (convert) {
      std::size_t na, nb;
      const unsigned char* pa =
          convertWith(kernel, &mine, range, len, output.endingAtGuard(maxConvertedSize(len)), &na);
      const unsigned char* pb =
          convertWith(kReferenceKernel, &ref, in + from, len, expected.data(), &nb);
      // Sizes first, so that memcmp stays within what both sides wrote. Both outputs are
      // overwritten by the next range, so they have to be compared here.
      if (na != nb || (na > 0 && std::memcmp(pa, pb, na) != 0)) {
        *why = describe("output", from, to);
        return 0;
      }
    } else {
      scanWith(kernel, &mine, range, len);
      scanWith(kReferenceKernel, &ref, in + from, len);
    }
    if (!sameState(mine, ref)) {
      *why = describe("state", from, to);
      return 0;
    }
    return 1;
  };
  if (!eachRange(&input, in, n, cuts, cutCount, step))
    return 0;
  if (finishScan(&mine) != finishScan(&ref)) {
    *why = "final kind differs";
    return 0;
  }
  return 1;
}

int countsAgreeWithReference(const Kernel& kernel, int findNUL, LineEndingKind target,
                             const unsigned char* in, std::size_t n, const std::size_t* cuts,
                             std::size_t cutCount, std::string* why) {
  return countsAgreeWithReference(TextEncoding::BYTES, kernel, findNUL, target, in, n, cuts,
                                  cutCount, why);
}

int countsAgreeWithReference(TextEncoding encoding, const Kernel& kernel, int findNUL,
                             LineEndingKind target, const unsigned char* in, std::size_t n,
                             const std::size_t* cuts, std::size_t cutCount, std::string* why) {
  auto countWith = [encoding](const Kernel& k, ScanState* s, LineCounts* c,
                              const unsigned char* range, std::size_t len) {
    if (encoding == TextEncoding::BYTES)
      k.count(s, c, range, len);
    else
      k.countUnits(encoding, s, c, range, len);
  };
  thread_local std::unique_ptr<Guarded> kept;
  Guarded& input = keptRoom(&kept, n);
  ScanState mine, ref;
  mine.findNUL = ref.findNUL = findNUL;
  LineCounts mineCounts, refCounts;
  // Set on both sides before the first range, since count receives no target of its own.
  mineCounts.target = refCounts.target = target;
  auto step = [&](const unsigned char* range, std::size_t from, std::size_t to) {
    countWith(kernel, &mine, &mineCounts, range, to - from);
    countWith(kReferenceKernel, &ref, &refCounts, in + from, to - from);
    if (!sameState(mine, ref) || !sameCounts(mineCounts, refCounts)) {
      *why = describe("counting state", from, to);
      return 0;
    }
    return 1;
  };
  if (!eachRange(&input, in, n, cuts, cutCount, step))
    return 0;
  const auto width = static_cast<unsigned>(unitWidth(encoding));
  if (finishUnitCount(&mine, &mineCounts, width) != finishUnitCount(&ref, &refCounts, width)) {
    *why = "final kind differs";
    return 0;
  }
  // finishUnitCount is handed the counts by pointer and may still change them, so agreement after
  // the last range is not enough.
  if (!sameCounts(mineCounts, refCounts)) {
    *why = "final counts differ";
    return 0;
  }
  return 1;
}
