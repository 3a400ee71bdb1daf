/*
 * Checks the table's order and lookup, then runs the parameterised tests on each kernel that
 * kernelNames(1) lists. One test compares a kernel with the reference at every cut of the edge
 * cases; the others state the expected bytes, counts and verdicts outright, so they would also
 * catch a mistake in the reference itself. State passes from one range's call to the next, and
 * finishScan or finishCount closes it before the verdict is read.
 */
#include "engine/kernels.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/each_kernel.h"
#include "engine/edge_cases.h"
#include "engine/kernel_differential.h"

namespace {

using K = LineEndingKind;

// The pointer is into s and lasts only as long as s does. A temporary made from a literal lives to
// the end of the full expression, which covers the kernel call it is passed to.
const unsigned char* bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

/// Every kernel, the reference too.
class Kernels : public EachKernel {};

TEST(KernelTable, TheChosenIsTheLastSupportedOfTheTable) {
  const KernelTable table = kernelTable();
  // The reference and portable entries stand outside the build's macros, so every build has these
  // two.
  ASSERT_GE(table.count, 2u);
  EXPECT_EQ(table.first[0], &kReferenceKernel);
  const Kernel* last = nullptr;
  std::set<std::string> names;
  for (const Kernel* k : table) {
    if (k->supported())
      last = k;
    // insert reports false for a repeated name, which would leave the later kernel out of
    // kernelNamed's reach.
    EXPECT_TRUE(names.insert(k->name).second) << k->name;
    EXPECT_EQ(kernelNamed(k->name), k);
  }
  EXPECT_EQ(&bestKernel(), last);
  EXPECT_EQ(kernelNamed("none such"), nullptr);
}

TEST_P(Kernels, EdgeCasesAtEverySplitAgreeWithTheReference) {
  // With an empty list the loops below would pass without testing anything.
  ASSERT_GT(edgeCases().size(), 5u);
  const Kernel* kernel = kernel_;
  for (const std::string& input : edgeCases()) {
    for (int convert : {0, 1}) {
      for (K target : {K::MAC, K::UNIX, K::DOS, K::MIXED}) {
        // Both ends are included, so one of the two ranges is empty at cut 0 and at the full size;
        // a three-byte input is cut at 0, 1, 2 and 3.
        for (std::size_t cut = 0; cut <= input.size(); ++cut) {
          std::string why;
          EXPECT_TRUE(agreesWithReference(*kernel, convert, 1, target, bytes(input), input.size(),
                                          &cut, 1, &why))
              << kernel->name << ": " << why << " for " << testing::PrintToString(input)
              << " convert " << convert << " target " << int(target) << " cut " << cut;
          // Counting takes no convert flag, so a second pass would only repeat the first.
          if (convert)
            continue;
          EXPECT_TRUE(countsAgreeWithReference(*kernel, 1, target, bytes(input), input.size(), &cut,
                                               1, &why))
              << kernel->name << ": " << why << " for " << testing::PrintToString(input)
              << " counting, target " << int(target) << " cut " << cut;
        }
      }
    }
  }
}

TEST_P(Kernels, WriteTheEndingWhenTheCRArrives) {
  // A CR at the end of a range is converted at once; its LF in the next range adds nothing.
  const Kernel* kernel = kernel_;
  ScanState state;
  unsigned char out[maxConvertedSize(1)];
  std::size_t size;
  const unsigned char* got = kernel->convert(&state, K::DOS, bytes("\r"), 1, out, &size);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got), size), "\r\n") << kernel->name;
  // The CR is written but still pending, which is how the next call knows that its LF completes a
  // pair.
  EXPECT_EQ(state.pendingCR, 1);
  kernel->convert(&state, K::DOS, bytes("\n"), 1, out, &size);
  EXPECT_EQ(size, 0u) << kernel->name;
  EXPECT_EQ(finishScan(&state), K::DOS);
}

TEST_P(Kernels, CountTheLineEndingsAndFindTheFirstOutOfForm) {
  // Line n is the one the n-th line ending ends; an offset is that of the ending's first
  // byte. Every input is also cut in two at every place: a pair across the cut is one pair,
  // a CR at the very end a lone CR.
  struct Case {
    const char* input;
    K target;
    std::uint64_t loneCR, loneLF, crlf, line, offset;
  };
  const Case cases[] = {
      {"ab\r\ncd\n", K::UNIX, 0, 1, 1, 1, 2},
      {"a\nb\r\nc", K::UNIX, 0, 1, 1, 2, 3},
      {"a\nb\r", K::UNIX, 1, 1, 0, 2, 3},  // the trailing CR, on finishing
      {"a\r\n\r\n\n", K::DOS, 0, 1, 2, 3, 5},
      {"a\r\nb\r", K::DOS, 1, 0, 1, 2, 4},
      {"\r\r\n", K::MAC, 1, 0, 1, 2, 1},
      {"\r\r\n\r", K::MAC, 2, 0, 1, 2, 1},
      {"\n\n\r", K::MAC, 1, 2, 0, 1, 0},
      {"x\ny\nz", K::UNIX, 0, 2, 0, 0, 0},    // all in form
      {"x\r\ny\r", K::MIXED, 1, 0, 1, 0, 0},  // no form to be out of
      {"", K::DOS, 0, 0, 0, 0, 0},
  };
  const Kernel* kernel = kernel_;
  for (const Case& c : cases) {
    const std::string input = c.input;
    for (std::size_t cut = 0; cut <= input.size(); ++cut) {
      ScanState state;
      LineCounts counts;
      counts.target = c.target;
      kernel->count(&state, &counts, bytes(input), cut);
      // The same state and counts go into both calls, so offsets in the second range continue from
      // the bytes of the first.
      kernel->count(&state, &counts, bytes(input) + cut, input.size() - cut);
      finishCount(&state, &counts);
      const std::string what = std::string(kernel->name) + " on " + testing::PrintToString(input) +
                               " cut at " + std::to_string(cut);
      EXPECT_EQ(counts.loneCR, c.loneCR) << what;
      EXPECT_EQ(counts.loneLF, c.loneLF) << what;
      EXPECT_EQ(counts.crlf, c.crlf) << what;
      EXPECT_EQ(counts.bytes, input.size()) << what;
      EXPECT_EQ(counts.firstOffLine, c.line) << what;
      // An offset of 0 is also a real position, so only a nonzero line makes the offset
      // meaningful.
      if (c.line != 0) {
        EXPECT_EQ(counts.firstOffOffset, c.offset) << what;
      }
    }
  }
}

TEST_P(Kernels, WorstCaseFillsTwiceTheInput) {
  const std::string input(1000, '\n');
  std::string crlf;
  for (int i = 0; i < 1000; ++i)
    crlf += "\r\n";
  const Kernel* kernel = kernel_;
  // Each LF becomes two bytes, so 1000 bytes in give 2000 out, the most that a conversion can
  // produce.
  std::vector<unsigned char> out(maxConvertedSize(input.size()));
  ScanState state;
  std::size_t size;
  const unsigned char* got =
      kernel->convert(&state, K::DOS, bytes(input), input.size(), out.data(), &size);
  // The result is read through got, as a kernel may return either in or out.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got), size), crlf) << kernel->name;
  // The verdict describes the input as found, so it is UNIX although the bytes written are DOS.
  EXPECT_EQ(finishScan(&state), K::UNIX);
}

INSTANTIATE_TEST_SUITE_P(Kernel, Kernels, testing::ValuesIn(kernelNames(1)), kernelTestName);

}  // namespace
