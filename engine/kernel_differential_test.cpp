#include "engine/kernel_differential.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#include <unistd.h>
#define EOLMORPH_GUARD_PAGES 1
#endif

namespace {

using K = LineEndingKind;

/// Room for an input that ends exactly where an unreadable page begins, so that a kernel
/// reading one byte too far faults.
class GuardedInput {
 public:
  explicit GuardedInput(std::size_t capacity) {
#if EOLMORPH_GUARD_PAGES
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    size_ = (capacity + page - 1) / page * page + page;
    void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
      return;
    base_ = static_cast<unsigned char*>(p);
    end_ = base_ + size_ - page;
    mprotect(end_, page, PROT_NONE);
#else
    fallback_.resize(capacity);
    base_ = fallback_.data();
    end_ = base_ + capacity;
#endif
  }
  ~GuardedInput() {
#if EOLMORPH_GUARD_PAGES
    if (base_)
      munmap(base_, size_);
#endif
  }
  GuardedInput(const GuardedInput&) = delete;
  GuardedInput& operator=(const GuardedInput&) = delete;

  /// Copies data so that it ends at the guard page and returns where it starts.
  const unsigned char* place(const std::vector<unsigned char>& data) {
    unsigned char* start = end_ - data.size();
    if (!data.empty())
      std::memcpy(start, data.data(), data.size());
    return start;
  }

 private:
  unsigned char* base_ = nullptr;
  unsigned char* end_ = nullptr;
  std::size_t size_ = 0;
  std::vector<unsigned char> fallback_;
};

std::vector<const Kernel*> fastKernels() {
  std::vector<const Kernel*> list;
  for (const Kernel* k : kernelTable()) {
    if (k != &kReferenceKernel && k->supported())
      list.push_back(k);
  }
  return list;
}

/// Random bytes drawn from an alphabet, the denser in CR and LF the more they repeat in it.
std::vector<unsigned char> randomBytes(std::mt19937* rng, std::size_t n, const std::string& from) {
  std::vector<unsigned char> v(n);
  std::uniform_int_distribution<std::size_t> pick(0, from.size() - 1);
  for (auto& b : v)
    b = static_cast<unsigned char>(from[pick(*rng)]);
  return v;
}

std::vector<unsigned char> randomInput(std::mt19937* rng, std::size_t n) {
  static const std::string alphabets[] = {
      std::string("\r\n"),
      std::string("\r\na"),
      std::string("\r\n\r\n\0\x1a"
                  "ab",
                  8),
      std::string("abcdefghijklmnopqrstuvwxyz \r\n"),
  };
  const int which = static_cast<int>((*rng)() % 5);
  if (which == 4) {
    std::vector<unsigned char> v(n);
    for (auto& b : v)
      b = static_cast<unsigned char>((*rng)());
    return v;
  }
  return randomBytes(rng, n, alphabets[which]);
}

/// Sorted random cut points in [0, n].
std::vector<std::size_t> randomCuts(std::mt19937* rng, std::size_t n) {
  std::vector<std::size_t> cuts((*rng)() % 4);
  for (auto& c : cuts)
    c = n == 0 ? 0 : (*rng)() % (n + 1);
  std::sort(cuts.begin(), cuts.end());
  return cuts;
}

void expectAgreement(const Kernel& kernel, const std::vector<unsigned char>& data,
                     const std::vector<std::size_t>& cuts, std::size_t align,
                     GuardedInput* guarded) {
  // The input ends align bytes short of a guard page: with align 0 its last byte is the
  // last readable one, and its start falls at every alignment over the cases.
  std::vector<unsigned char> shifted(data);
  shifted.insert(shifted.end(), align, 'x');
  const unsigned char* start = guarded->place(shifted);
  for (int convert : {0, 1}) {
    for (K target : {K::MAC, K::UNIX, K::DOS, K::MIXED}) {
      std::string why;
      const std::string shown(
          data.begin(), data.begin() + static_cast<long>(std::min<std::size_t>(data.size(), 300)));
      if (!agreesWithReference(kernel, convert, target, start, data.size(), cuts.data(),
                               cuts.size(), &why)) {
        ADD_FAILURE() << kernel.name << ": " << why << " (convert " << convert << ", target "
                      << int(target) << ", length " << data.size() << ", align " << align
                      << ", input " << testing::PrintToString(shown) << ")";
        return;
      }
    }
  }
}

TEST(KernelDifferential, SeededRandomInputs) {
  GuardedInput guarded(1 << 16);
  for (const Kernel* kernel : fastKernels()) {
    std::mt19937 rng(20261220);
    for (std::size_t n = 0; n <= 200; ++n) {
      for (int round = 0; round < 12; ++round) {
        const std::vector<unsigned char> data = randomInput(&rng, n);
        expectAgreement(*kernel, data, randomCuts(&rng, n), rng() % 64, &guarded);
      }
    }
  }
}

TEST(KernelDifferential, LongInputsAndEveryAlignment) {
  GuardedInput guarded(1 << 16);
  for (const Kernel* kernel : fastKernels()) {
    std::mt19937 rng(7);
    for (std::size_t align = 0; align < 64; ++align) {
      const std::size_t n = 1000 + rng() % 4000;
      expectAgreement(*kernel, randomInput(&rng, n), randomCuts(&rng, n), align, &guarded);
    }
  }
}

TEST(KernelDifferential, PairsAcrossBlockAndRangeBoundaries) {
  // A CR as the last byte of a 64-byte block or of a range, and its LF as the first of the
  // next, in every combination of what surrounds them.
  GuardedInput guarded(1 << 16);
  const std::string fills[] = {"a", "\r", "\n"};
  for (const Kernel* kernel : fastKernels()) {
    for (std::size_t at : {62u, 63u, 64u, 127u, 128u}) {
      for (const std::string& before : fills) {
        for (const std::string& after : fills) {
          std::vector<unsigned char> data(200, 'x');
          data[at - 1] = static_cast<unsigned char>(before[0]);
          data[at] = '\r';
          data[at + 1] = '\n';
          data[at + 2] = static_cast<unsigned char>(after[0]);
          for (std::size_t cut : {at, at + 1, at + 2}) {
            const std::vector<std::size_t> cuts = {cut};
            expectAgreement(*kernel, data, cuts, 0, &guarded);
          }
          expectAgreement(*kernel, data, {}, 0, &guarded);
        }
      }
    }
  }
}

TEST(KernelDifferential, LongStretchesInTargetFormWithOneOddEnding) {
  // Text already in one convention, where whole stretches need no change, broken once by
  // another line ending: near the start, at stretch boundaries, near the end.
  GuardedInput guarded(1 << 16);
  const std::string endings[] = {"\r\n", "\n", "\r"};
  for (const Kernel* kernel : fastKernels()) {
    std::mt19937 rng(11);
    for (const std::string& ending : endings) {
      std::vector<unsigned char> text;
      while (text.size() < 20000) {
        const std::size_t line = rng() % 90;
        text.insert(text.end(), line, 'w');
        text.insert(text.end(), ending.begin(), ending.end());
      }
      for (std::size_t at : {0u, 5u, 4094u, 4095u, 4096u, 4097u, 8191u, 12288u, 19990u}) {
        for (const std::string& odd : endings) {
          std::vector<unsigned char> data(text);
          data.insert(data.begin() + static_cast<long>(at), odd.begin(), odd.end());
          expectAgreement(*kernel, data, {}, 0, &guarded);
          expectAgreement(*kernel, data, randomCuts(&rng, data.size()), rng() % 64, &guarded);
        }
      }
    }
  }
}

}  // namespace
