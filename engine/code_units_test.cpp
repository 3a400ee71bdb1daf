// Text of 16- and 32-bit code units: the reference against what the units mean, and every
// kernel against the reference.
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/each_kernel.h"
#include "engine/kernel_differential.h"
#include "engine/kernels.h"

namespace {

using K = LineEndingKind;
using E = TextEncoding;

constexpr E kEncodings[] = {E::UTF16LE, E::UTF16BE, E::UTF32LE, E::UTF32BE};

/// The units' bytes in encoding e.
std::vector<unsigned char> encode(E e, const std::vector<std::uint32_t>& units) {
  const std::size_t w = unitWidth(e);
  std::vector<unsigned char> out;
  for (std::uint32_t u : units) {
    for (std::size_t k = 0; k < w; ++k) {
      const std::size_t shift = 8 * (bigEndian(e) ? w - 1 - k : k);
      out.push_back(static_cast<unsigned char>(u >> shift));
    }
  }
  return out;
}

std::string name(E e) {
  static const char* const names[] = {"bytes", "UTF-16LE", "UTF-16BE", "UTF-32LE", "UTF-32BE"};
  return names[static_cast<int>(e)];
}

/// Units whose bytes hold 0D and 0A without being line endings: U+0D0A, U+0A0D, U+0D00,
/// U+0A00, U+0D0D, surrogates; and CR, LF and NUL units, the denser the more they repeat.
std::vector<std::uint32_t> randomUnits(std::mt19937* rng, std::size_t n, int dense) {
  static const std::uint32_t alphabet[] = {0x0D,   0x0A,   0x0D0A, 0x0A0D, 0x0D00,     0x0A00,
                                           0x0D0D, 0xD83D, 0xDE00, 0x61,   0x0D0A0D0A, 0};
  std::vector<std::uint32_t> v(n);
  for (auto& u : v) {
    const std::size_t pick = (*rng)() % (sizeof alphabet / sizeof alphabet[0]);
    u = dense || (*rng)() % 8 == 0 ? alphabet[pick] : 0x61 + (*rng)() % 26;
  }
  return v;
}

/// Sorted random cuts at whole units of width w in [0, n].
std::vector<std::size_t> unitCuts(std::mt19937* rng, std::size_t n, std::size_t w) {
  std::vector<std::size_t> cuts((*rng)() % 4);
  for (auto& c : cuts)
    c = (*rng)() % (n / w + 1) * w;
  std::sort(cuts.begin(), cuts.end());
  return cuts;
}

void expectAgreement(const Kernel& kernel, E e, const std::vector<unsigned char>& data,
                     const std::vector<std::size_t>& cuts) {
  for (int findNUL : {0, 1}) {
    for (K target : {K::MAC, K::UNIX, K::DOS, K::MIXED}) {
      std::string why;
      for (int convert : {0, 1}) {
        if (!agreesWithReference(e, kernel, convert, findNUL, target, data.data(), data.size(),
                                 cuts.data(), cuts.size(), &why)) {
          ADD_FAILURE() << kernel.name << " " << name(e) << ": " << why << " (convert " << convert
                        << ", findNUL " << findNUL << ", target " << int(target) << ", "
                        << data.size() << " bytes)";
          return;
        }
      }
      if (!countsAgreeWithReference(e, kernel, findNUL, target, data.data(), data.size(),
                                    cuts.data(), cuts.size(), &why)) {
        ADD_FAILURE() << kernel.name << " " << name(e) << ": " << why << " (counting, findNUL "
                      << findNUL << ", target " << int(target) << ", " << data.size() << " bytes)";
        return;
      }
    }
  }
}

struct UnitCase {
  std::vector<std::uint32_t> in;
  K target;
  std::vector<std::uint32_t> out;
  K kind;
};

TEST(CodeUnitReference, ConvertsLineEndingUnitsAndNothingElse) {
  // U+0D0A and U+0A0D hold the bytes of CR LF and LF CR, U+0D00 and U+000D00 those of a CR
  // in the other byte order: letters, not line endings.
  const std::vector<UnitCase> cases = {
      {{'a', 0x0D, 0x0A, 'b', 0x0A}, K::UNIX, {'a', 0x0A, 'b', 0x0A}, K::MIXED},
      {{'a', 0x0A, 'b', 0x0D}, K::DOS, {'a', 0x0D, 0x0A, 'b', 0x0D, 0x0A}, K::MIXED},
      {{0x0D, 0x0A, 0x0D, 0x0A}, K::MAC, {0x0D, 0x0D}, K::DOS},
      {{0x0D0A, 0x0A0D, 0x0D00, 0xD83D, 0xDE00},
       K::DOS,
       {0x0D0A, 0x0A0D, 0x0D00, 0xD83D, 0xDE00},
       K::NORC},
      {{0x0D0A, 0x0A}, K::MAC, {0x0D0A, 0x0D}, K::UNIX},
      {{0x0D, 0x0D}, K::UNIX, {0x0A, 0x0A}, K::MAC},
  };
  for (E e : kEncodings) {
    for (const UnitCase& c : cases) {
      const std::vector<unsigned char> in = encode(e, c.in), want = encode(e, c.out);
      std::vector<unsigned char> out(maxConvertedSize(in.size()));
      ScanState state;
      std::size_t size = 0;
      const unsigned char* got = kReferenceKernel.convertUnits(e, &state, c.target, in.data(),
                                                               in.size(), out.data(), &size);
      EXPECT_EQ(std::vector<unsigned char>(got, got + size), want) << name(e);
      EXPECT_EQ(finishScan(&state), c.kind) << name(e);
    }
  }
}

TEST(CodeUnitReference, CountsInBytesAndFindsANulUnit) {
  // Lines and kinds as for bytes; offsets in bytes, a trailing lone CR at its first byte.
  for (E e : kEncodings) {
    const std::size_t w = unitWidth(e);
    const std::vector<unsigned char> in = encode(e, {'a', 0x0D, 0x0A, 0x0A00, 0x0A, 'b', 0x0D});
    ScanState state;
    state.findNUL = 1;
    LineCounts counts;
    counts.target = K::DOS;
    kReferenceKernel.countUnits(e, &state, &counts, in.data(), in.size());
    EXPECT_EQ(finishUnitCount(&state, &counts, static_cast<unsigned>(w)), K::MIXED);
    EXPECT_EQ(counts.crlf, 1u);
    EXPECT_EQ(counts.loneLF, 1u);
    EXPECT_EQ(counts.loneCR, 1u);
    EXPECT_EQ(counts.firstOffLine, 2u);
    EXPECT_EQ(counts.firstOffOffset, 4 * w);
    EXPECT_EQ(state.sawNUL, 0) << "the bytes 00 of a unit are no NUL unit";
    const std::vector<unsigned char> zero = encode(e, {'a', 0});
    kReferenceKernel.scanUnits(e, &state, zero.data(), zero.size());
    EXPECT_EQ(state.sawNUL, 1);
  }
}

/// Every kernel but the reference, each checked against the reference.
class CodeUnitDifferential : public EachKernel {};

TEST_P(CodeUnitDifferential, EveryLengthUpTo200Units) {
  std::mt19937 rng(20270102);
  for (E e : kEncodings) {
    for (std::size_t n = 1; n <= 200; ++n) {
      for (int dense : {0, 1}) {
        const std::vector<unsigned char> data = encode(e, randomUnits(&rng, n, dense));
        expectAgreement(*kernel_, e, data, {});
        expectAgreement(*kernel_, e, data, unitCuts(&rng, data.size(), unitWidth(e)));
      }
    }
  }
}

TEST_P(CodeUnitDifferential, LongInputsAndPairsAcrossBlocks) {
  std::mt19937 rng(16);
  for (E e : kEncodings) {
    const std::size_t w = unitWidth(e);
    for (std::size_t n : {1000u, 4097u, 20000u}) {
      const std::vector<unsigned char> data = encode(e, randomUnits(&rng, n, 0));
      expectAgreement(*kernel_, e, data, {});
      expectAgreement(*kernel_, e, data, unitCuts(&rng, data.size(), w));
    }
    // A CR as the last unit of a 64-unit block and its LF the first of the next, with a
    // range cut between them or not.
    for (std::size_t at : {63u, 64u, 127u}) {
      std::vector<std::uint32_t> units(200, 'x');
      units[at] = 0x0D;
      units[at + 1] = 0x0A;
      const std::vector<unsigned char> data = encode(e, units);
      for (std::size_t cut : {at * w, (at + 1) * w, (at + 2) * w})
        expectAgreement(*kernel_, e, data, {cut});
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernel, CodeUnitDifferential, testing::ValuesIn(kernelNames(0)),
                         kernelTestName);

}  // namespace
