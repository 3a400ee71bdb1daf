/*
 * Drives the scan and conversion code over a small table of inputs and compares the kind found and
 * the bytes produced with the table's answers. The table tests feed each input as two ranges, cut
 * at each possible position, through one ScanState, so a CRLF split between ranges must give the
 * same result as an unsplit one. The ranges have to be passed in input order, with finishScan
 * after the last, because a trailing CR stays undecided until then. Other tests look at the
 * carried state itself, at output growth and at the list of kernels.
 */
#include "engine/line_ending_engine.h"

#include "engine/kernels.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using K = LineEndingKind;

// One input with the kind its scan must report. That kind describes the input, so it is the same
// whichever target is converted to.
struct Case {
  std::string input;
  K kind;
  std::string toMac, toUnix, toDos;  // output per target; keep gives the input back
};

const std::vector<Case>& cases() {
  // Strings holding a NUL pass their length, since a bare literal would end at it. A literal is
  // broken after \x1a when a b follows, because b is a hex digit and would join the escape.
  static const std::vector<Case> table = {
      {"", K::NORC, "", "", ""},
      {"abc", K::NORC, "abc", "abc", "abc"},
      {"a\r", K::MAC, "a\r", "a\n", "a\r\n"},
      {"a\nb\n", K::UNIX, "a\rb\r", "a\nb\n", "a\r\nb\r\n"},
      {"a\r\nb\r\n", K::DOS, "a\rb\r", "a\nb\n", "a\r\nb\r\n"},
      {"\r\r\n", K::MIXED, "\r\r", "\n\n", "\r\n\r\n"},
      {"\n\r", K::MIXED, "\r\r", "\n\n", "\r\n\r\n"},
      {"a\r\nb\n", K::MIXED, "a\rb\r", "a\nb\n", "a\r\nb\r\n"},
      {"x\r\r", K::MAC, "x\r\r", "x\n\n", "x\r\n\r\n"},
      {"\r\n\r\r\n\n", K::MIXED, "\r\r\r\r", "\n\n\n\n", "\r\n\r\n\r\n\r\n"},
      // NUL and 0x1A are ordinary bytes, and end a pending CR like any other.
      {std::string("\r\0\n\x1a", 4), K::MIXED, std::string("\r\0\r\x1a", 4),
       std::string("\n\0\n\x1a", 4), std::string("\r\n\0\r\n\x1a", 6)},
      {std::string("a\r\x1a"
                   "b\r\0",
                   6),
       K::MAC,
       std::string("a\r\x1a"
                   "b\r\0",
                   6),
       std::string("a\n\x1a"
                   "b\n\0",
                   6),
       std::string("a\r\n\x1a"
                   "b\r\n\0",
                   8)},
  };
  return table;
}

// The pointer lasts only as long as s. A literal argument makes a temporary string that lives to
// the end of the full expression, long enough for the call it is passed to.
const unsigned char* bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

std::vector<const Kernel*> kernels() {
  const Kernel* list[8];
  return std::vector<const Kernel*>(list, list + supportedKernels(list, 8));
}

/// Converts input as the ranges [0, cut) and [cut, size) in turn, carrying the state.
std::string convertSplit(const Kernel& kernel, const std::string& input, K target, std::size_t cut,
                         K* kind) {
  ScanState state;
  std::string out;
  // Sized for the whole input, so either range fits at any cut; the extra byte keeps the vector
  // from being empty.
  std::vector<unsigned char> room(maxConvertedSize(input.size()) + 1);
  std::size_t size;
  const unsigned char* part = kernel.convert(&state, target, bytes(input), cut, room.data(), &size);
  out.append(reinterpret_cast<const char*>(part), size);
  // This call may overwrite room, so the first range's output has to be appended before it.
  part = kernel.convert(&state, target, bytes(input) + cut, input.size() - cut, room.data(), &size);
  out.append(reinterpret_cast<const char*>(part), size);
  *kind = finishScan(&state);
  return out;
}

std::string expected(const Case& c, K target) {
  switch (target) {
    case K::MAC:
      return c.toMac;
    case K::UNIX:
      return c.toUnix;
    case K::DOS:
      return c.toDos;
    // MIXED keeps line endings as found, so the input itself is the expected output.
    default:
      return c.input;
  }
}

TEST(ConvertRange, EveryKernelTargetAndSplit) {
  for (const Kernel* kernel : kernels()) {
    for (const Case& c : cases()) {
      for (K target : {K::MAC, K::UNIX, K::DOS, K::MIXED}) {
        // The bound is inclusive, so either range may be empty. For "a\r\nb\r\n", cut 2 parts the
        // first CR from its LF.
        for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
          SCOPED_TRACE(testing::Message()
                       << kernel->name << " input " << testing::PrintToString(c.input) << " target "
                       << int(target) << " cut " << cut);
          K kind;
          EXPECT_EQ(convertSplit(*kernel, c.input, target, cut, &kind), expected(c, target));
          EXPECT_EQ(kind, c.kind);
        }
      }
    }
  }
}

TEST(ScanRange, EveryKernelClassifiesAtEverySplit) {
  for (const Kernel* kernel : kernels()) {
    for (const Case& c : cases()) {
      for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
        SCOPED_TRACE(testing::Message() << kernel->name << " input "
                                        << testing::PrintToString(c.input) << " cut " << cut);
        ScanState state;
        kernel->scan(&state, bytes(c.input), cut);
        kernel->scan(&state, bytes(c.input) + cut, c.input.size() - cut);
        EXPECT_EQ(finishScan(&state), c.kind);
      }
    }
  }
}

TEST(ScanRange, CarriesPendingCRAcrossRanges) {
  ScanState state;
  scanRange(&state, bytes("a\r"), 2);
  EXPECT_EQ(state.pendingCR, 1);
  // The CR is not yet counted as a lone one, because an LF may still follow in the next range.
  EXPECT_EQ(state.sawCR, 0);
  scanRange(&state, bytes("\nb"), 2);
  EXPECT_EQ(state.pendingCR, 0);
  EXPECT_EQ(state.sawCRLF, 1);
  EXPECT_EQ(finishScan(&state), K::DOS);
}

TEST(ConvertRange, WritesTheEndingWhenTheCRArrives) {
  // A CR at the end of a range is converted at once; its LF in the next range adds nothing.
  ScanState state;
  unsigned char out[maxConvertedSize(1)];
  EXPECT_EQ(convertRange(&state, K::DOS, bytes("\r"), 1, out), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 2), "\r\n");
  EXPECT_EQ(convertRange(&state, K::DOS, bytes("\n"), 1, out), 0u);
  EXPECT_EQ(finishScan(&state), K::DOS);
}

TEST(ConvertRange, WorstCaseFillsTwiceTheInput) {
  // Each LF becomes CRLF, so 1000 bytes grow to 2000. The table's inputs have at most 6 bytes;
  // this one gives a kernel 500 per range.
  const std::string input(1000, '\n');
  for (const Kernel* kernel : kernels()) {
    K kind;
    const std::string out = convertSplit(*kernel, input, K::DOS, 500, &kind);
    std::string crlf;
    for (int i = 0; i < 1000; ++i)
      crlf += "\r\n";
    EXPECT_EQ(out, crlf) << kernel->name;
    EXPECT_EQ(out.size(), 2 * input.size());
    EXPECT_EQ(kind, K::UNIX);
  }
}

TEST(Kernels, TheBestIsSupported) {
  bool found = false;
  for (const Kernel* kernel : kernels())
    found |= kernel == &bestKernel();
  EXPECT_TRUE(found);
  // The reference kernel must come first in the list.
  EXPECT_EQ(kernels().front(), &kReferenceKernel);
}

}  // namespace
