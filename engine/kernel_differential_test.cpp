#include "engine/kernel_differential.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/each_kernel.h"

namespace {

using K = LineEndingKind;

/// Every kernel but the reference, each checked against the reference.
class KernelDifferential : public EachKernel {};

/// Random bytes drawn from an alphabet, the denser in CR and LF the more they repeat in it.
std::vector<unsigned char> randomBytes(std::mt19937* rng, std::size_t n, const std::string& from) {
  std::vector<unsigned char> v(n);
  std::uniform_int_distribution<std::size_t> pick(0, from.size() - 1);
  for (auto& b : v)
    b = static_cast<unsigned char>(from[pick(*rng)]);
  return v;
}

std::vector<unsigned char> randomInput(std::mt19937* rng, std::size_t n, int which) {
  static const std::string alphabets[] = {
      std::string("\r\n"),
      std::string("\r\na"),
      std::string("\r\n\r\n\0\x1a"
                  "ab",
                  8),
      std::string("abcdefghijklmnopqrstuvwxyz \r\n"),
  };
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

/// What a kernel is checked doing.
enum Pass { SCAN, CONVERT, COUNT };

/// Whether kernel agrees with the reference on data cut at cuts, in the given passes: under
/// every target (a scan has none), looking for NULs or not as findNULs say.
bool agreesIn(const Kernel& kernel, const std::vector<unsigned char>& data,
              const std::vector<std::size_t>& cuts, std::initializer_list<int> findNULs,
              std::initializer_list<Pass> passes) {
  for (int findNUL : findNULs) {
    for (Pass pass : passes) {
      for (K target : {K::MAC, K::UNIX, K::DOS, K::MIXED}) {
        if (pass == SCAN && target != K::MAC)
          continue;
        std::string why;
        const int agrees =
            pass == COUNT
                ? countsAgreeWithReference(kernel, findNUL, target, data.data(), data.size(),
                                           cuts.data(), cuts.size(), &why)
                : agreesWithReference(kernel, pass == CONVERT, findNUL, target, data.data(),
                                      data.size(), cuts.data(), cuts.size(), &why);
        if (!agrees) {
          const std::string shown(
              data.begin(),
              data.begin() + static_cast<long>(std::min<std::size_t>(data.size(), 300)));
          ADD_FAILURE() << kernel.name << ": " << why << " (pass " << pass << ", findNUL "
                        << findNUL << ", target " << int(target) << ", length " << data.size()
                        << ", input " << testing::PrintToString(shown) << ")";
          return false;
        }
      }
    }
  }
  return true;
}

void expectAgreement(const Kernel& kernel, const std::vector<unsigned char>& data,
                     const std::vector<std::size_t>& cuts) {
  agreesIn(kernel, data, cuts, {0, 1}, {SCAN, CONVERT, COUNT});
}

TEST_P(KernelDifferential, EveryLengthUpTo256) {
  // Whole and cut; every range ends at a guard page, so that every length puts the end
  // of the input at every place in a block.
  const Kernel* kernel = kernel_;
  std::mt19937 rng(20261220);
  for (std::size_t n = 1; n <= 256; ++n) {
    for (int which = 0; which < 5; ++which) {
      const std::vector<unsigned char> data = randomInput(&rng, n, which);
      expectAgreement(*kernel, data, {});
      expectAgreement(*kernel, data, randomCuts(&rng, n));
    }
  }
}

TEST_P(KernelDifferential, EveryTailOfTheLongPaths) {
  // Scans of 256 bytes or more run on whole vectors, and conversions of 4096 or more first
  // skip stretches already in the target form: every length just past each threshold, so
  // that each of those paths ends its input at every place in a block, at a guard page.
  const Kernel* kernel = kernel_;
  std::mt19937 rng(256);
  for (std::size_t from : {256u, 4096u}) {
    for (std::size_t n = from; n <= from + 2 * 64 + 1; ++n) {
      std::vector<unsigned char> plain(n, 'a');
      expectAgreement(*kernel, randomInput(&rng, n, 2), {});
      for (unsigned char last : {'\r', '\n'}) {
        plain.back() = last;
        expectAgreement(*kernel, plain, {});
      }
    }
  }
}

TEST_P(KernelDifferential, LongInputs) {
  const Kernel* kernel = kernel_;
  std::mt19937 rng(7);
  for (std::size_t n : {1000u, 4095u, 4096u, 4097u, 8257u, 20000u, 70001u}) {
    for (int which = 0; which < 5; ++which) {
      const std::vector<unsigned char> data = randomInput(&rng, n, which);
      expectAgreement(*kernel, data, {});
      expectAgreement(*kernel, data, randomCuts(&rng, n));
    }
    // A line ending in every byte: the most a counter of the counting scan takes.
    expectAgreement(*kernel, std::vector<unsigned char>(n, '\n'), {});
  }
}

TEST_P(KernelDifferential, PairsAcrossBlockAndRangeBoundaries) {
  // A CR as the last byte of a 64-byte block or of a range, and its LF as the first of the
  // next, in every combination of what surrounds them.
  const std::string fills[] = {"a", "\r", "\n"};
  const Kernel* kernel = kernel_;
  for (std::size_t at : {62u, 63u, 64u, 127u, 128u}) {
    for (const std::string& before : fills) {
      for (const std::string& after : fills) {
        std::vector<unsigned char> data(200, 'x');
        data[at - 1] = static_cast<unsigned char>(before[0]);
        data[at] = '\r';
        data[at + 1] = '\n';
        data[at + 2] = static_cast<unsigned char>(after[0]);
        for (std::size_t cut : {at, at + 1, at + 2})
          expectAgreement(*kernel, data, {cut});
        expectAgreement(*kernel, data, {});
      }
    }
  }
}

TEST_P(KernelDifferential, ANULIsFoundWhereverItIs) {
  // Text with line endings and one NUL, at every place of every length up to 256 and of
  // lengths past the whole-vector and stretch thresholds, each range ending at a guard
  // page. The long ones are in one convention, so that a conversion to it passes over
  // whole stretches before it meets a change. (Text without a NUL, where a short block's
  // zero padding must not count, is in every test here.)
  std::vector<std::size_t> lengths;
  for (std::size_t n = 1; n <= 256; ++n)
    lengths.push_back(n);
  for (std::size_t n : {4 * 64 + 63, 4096 + 3 * 64 + 5})
    lengths.push_back(n);
  const Kernel* kernel = kernel_;
  std::mt19937 rng(0);
  for (std::size_t n : lengths) {
    std::vector<unsigned char> data =
        n <= 256 ? randomInput(&rng, n, 1) : randomBytes(&rng, n, "wwwwwww\n");
    for (std::size_t at = 0; at < n; ++at) {
      const unsigned char was = data[at];
      data[at] = 0;
      const std::vector<std::size_t> cut = {at};
      if (!agreesIn(*kernel, data, {}, {1}, {SCAN, CONVERT, COUNT}) ||
          !agreesIn(*kernel, data, cut, {1}, {SCAN, COUNT}))
        return;
      data[at] = was;
    }
  }
}

TEST_P(KernelDifferential, LongStretchesInTargetFormWithOneOddEnding) {
  // Text already in one convention, where whole stretches need no change, broken once by
  // another line ending: near the start, at stretch boundaries, near the end.
  const std::string endings[] = {"\r\n", "\n", "\r"};
  const Kernel* kernel = kernel_;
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
        expectAgreement(*kernel, data, {});
        expectAgreement(*kernel, data, randomCuts(&rng, data.size()));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernel, KernelDifferential, testing::ValuesIn(kernelNames(0)),
                         kernelTestName);

}  // namespace
