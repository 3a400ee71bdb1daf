// The C interface against a byte-at-a-time statement of its results: whole inputs, every
// way of cutting them into ranges (a CR LF split between two among them) merged in any
// association, and streams fed in pieces of any size.
#include "eolmorph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::string;

/// What one pass finds, stated plainly.
struct Expected {
  // All counts start at zero, so an input with no line endings needs no special case and keeps the
  // kind EOLMORPH_NORC.
  std::uint64_t loneCR = 0, loneLF = 0, crlf = 0;
  // A firstLine of 0 means that nothing was out of place; the offset and column mean something
  // only when it is not 0.
  std::uint64_t firstLine = 0, firstOffset = 0, firstColumn = 0;
  Bytes output;
  int kind = EOLMORPH_NORC;
};

// Walks the input once, one loop turn for each plain byte or line ending, looking ahead a single
// byte to tell a CR LF from a lone CR. It shares no code with the library, so the two can disagree
// only if one of them is wrong.
Expected reference(const Bytes& in, int target) {
  Expected e;
  std::uint64_t lineStart = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    int found = 0;
    std::size_t width = 1;
    // The pair is tested before the lone CR, since a CR LF would match that branch too. The bound
    // on i + 1 makes a CR that ends the input a lone one.
    if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n') {
      found = EOLMORPH_DOS;
      width = 2;
      ++e.crlf;
    } else if (in[i] == '\r') {
      found = EOLMORPH_MAC;
      ++e.loneCR;
    } else if (in[i] == '\n') {
      found = EOLMORPH_UNIX;
      ++e.loneLF;
    } else {
      e.output += in[i];
      continue;
    }
    // KEEP and NORC fall outside MAC to DOS: nothing is out of place for them and the output
    // equals the input.
    const int convention = target >= EOLMORPH_MAC && target <= EOLMORPH_DOS;
    if (convention && found != target && e.firstLine == 0) {
      // The counts already include this ending, so their sum is its line and is at least 1, which
      // lets firstLine == 0 mean "none yet". For "a\nbcd\r" and UNIX, the CR at offset 5 makes the
      // sum 2, and with lineStart 2 the column is 5 - 2 + 1 = 4.
      e.firstLine = e.loneCR + e.loneLF + e.crlf;
      e.firstOffset = i;
      e.firstColumn = i - lineStart + 1;
    }
    const int as = convention ? target : found;
    e.output += as == EOLMORPH_MAC ? "\r" : as == EOLMORPH_UNIX ? "\n" : "\r\n";
    // Steps over the LF of a CR LF so that it is not met again as a lone LF; the loop's own ++i
    // does the rest. A CR LF at offset 2 leaves i at 3 and lineStart at 4.
    i += width - 1;
    lineStart = i + 1;
  }
  const int kinds = (e.loneCR > 0) + (e.loneLF > 0) + (e.crlf > 0);
  e.kind = kinds > 1      ? EOLMORPH_MIXED
           : e.loneCR > 0 ? EOLMORPH_MAC
           : e.loneLF > 0 ? EOLMORPH_UNIX
           : e.crlf > 0   ? EOLMORPH_DOS
                          : EOLMORPH_NORC;
  return e;
}

// Compares only what a reader of a summary would use. The fields kept for merging are left to the
// memcmp checks that the tests make after calling this.
void expectSummary(const eolmorph_summary& s, const Expected& e, const Bytes& in,
                   const std::string& where) {
  SCOPED_TRACE(where);
  EXPECT_EQ(s.input_bytes, in.size());
  EXPECT_EQ(s.output_bytes, e.output.size());
  EXPECT_EQ(s.lone_cr, e.loneCR);
  EXPECT_EQ(s.lone_lf, e.loneLF);
  EXPECT_EQ(s.crlf, e.crlf);
  EXPECT_EQ(s.kind, e.kind);
  EXPECT_EQ(s.first_line, e.firstLine);
  if (e.firstLine != 0) {
    EXPECT_EQ(s.first_offset, e.firstOffset);
    EXPECT_EQ(s.first_column, e.firstColumn);
  }
}

// The cast keeps bytes above 127 positive where char is signed; without it a 0xFF byte would
// become -1, the value of EOLMORPH_NO_BYTE. An index at or past the end gives EOLMORPH_NO_BYTE, as
// the last range needs for its byte after.
int byteAt(const Bytes& in, std::size_t i) {
  return i < in.size() ? static_cast<unsigned char>(in[i]) : EOLMORPH_NO_BYTE;
}

/// Converts (or with KEEP and scan, only counts) in[start, end) as a range of in.
Bytes convertRange(const Bytes& in, std::size_t start, std::size_t end, int target,
                   eolmorph_summary* summary) {
  const std::size_t n = end - start;
  std::vector<unsigned char> out(eolmorph_output_bound(n));
  std::size_t len = 0;
  const int before = start == 0 ? EOLMORPH_NO_BYTE : byteAt(in, start - 1);
  const int after = byteAt(in, end);
  // NORC is refused as a conversion target, so the bytes are copied with KEEP instead, while the
  // scan below still gets NORC itself.
  const int convertTo = target == EOLMORPH_NORC ? EOLMORPH_KEEP : target;
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this function
  // has one to return.
  EXPECT_EQ(eolmorph_convert_range(convertTo, in.data() + start, n, before, after, out.data(),
                                   out.size(), &len, nullptr),
            EOLMORPH_OK);
  EXPECT_EQ(eolmorph_scan_range(target, in.data() + start, n, before, after, summary), EOLMORPH_OK);
  return Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(len));
}

/// Merges summaries[first, last) in an association chosen by rng.
eolmorph_summary mergeSome(const std::vector<eolmorph_summary>& summaries, std::size_t first,
                           std::size_t last, std::mt19937* rng) {
  // Ends the recursion. There must be at least one summary: with first == last the modulus below
  // would wrap round to a huge number.
  if (last - first == 1)
    return summaries[first];
  // The split lies from first + 1 to last - 1, so neither half is empty. Three summaries split at
  // 1 or 2, giving a(bc) or (ab)c; their order never changes, as merging needs adjacent spans.
  const std::size_t split = first + 1 + (*rng)() % (last - first - 1);
  const eolmorph_summary a = mergeSome(summaries, first, split, rng);
  const eolmorph_summary b = mergeSome(summaries, split, last, rng);
  eolmorph_summary m;
  EXPECT_EQ(eolmorph_summary_merge(&a, &b, &m), EOLMORPH_OK);
  return m;
}

/// A random input of line endings of every kind, runs of them and lines of any length.
Bytes randomInput(std::mt19937* rng) {
  // Neighbouring pieces can join into new endings: "\r" followed by "\n" becomes one CR LF, and
  // "\r\r" followed by "\n" a lone CR and a CR LF.
  static const char* const kPieces[] = {"\r\n", "\r", "\n", "a", "bc", "\r\r", "\n\r", "xyz "};
  Bytes in;
  // From 0 to 59 pieces, so the empty input turns up as well.
  const std::size_t pieces = (*rng)() % 60;
  for (std::size_t i = 0; i < pieces; ++i)
    in += kPieces[(*rng)() % 8];
  return in;
}

// KEEP has the same value as MIXED, so these five are all the kinds a summary can be made for.
const int kTargets[] = {EOLMORPH_MAC, EOLMORPH_UNIX, EOLMORPH_DOS, EOLMORPH_KEEP, EOLMORPH_NORC};

TEST(Library, WholeInputsAsOnePass) {
  // (input, what a scan for UNIX finds: lone CR, lone LF, CR LF, kind, line, column)
  struct Case {
    Bytes in;
    std::uint64_t loneCR, loneLF, crlf;
    int kind;
    std::uint64_t line, column;
  };
  const Case cases[] = {
      {"", 0, 0, 0, EOLMORPH_NORC, 0, 0},          {"abc", 0, 0, 0, EOLMORPH_NORC, 0, 0},
      {"a\nb\n", 0, 2, 0, EOLMORPH_UNIX, 0, 0},    {"ab\r\ncd\r\n", 0, 0, 2, EOLMORPH_DOS, 1, 3},
      {"a\nbcd\r", 1, 1, 0, EOLMORPH_MIXED, 2, 4}, {"\r", 1, 0, 0, EOLMORPH_MAC, 1, 1},
      {"\n\r\n\r", 1, 1, 1, EOLMORPH_MIXED, 2, 1},
  };
  for (const Case& c : cases) {
    eolmorph_summary s;
    ASSERT_EQ(eolmorph_scan_range(EOLMORPH_UNIX, c.in.data(), c.in.size(), EOLMORPH_NO_BYTE,
                                  EOLMORPH_NO_BYTE, &s),
              EOLMORPH_OK);
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(s.lone_cr, c.loneCR);
    EXPECT_EQ(s.lone_lf, c.loneLF);
    EXPECT_EQ(s.crlf, c.crlf);
    EXPECT_EQ(s.kind, c.kind);
    EXPECT_EQ(s.first_line, c.line);
    EXPECT_EQ(s.first_column, c.column);
    EXPECT_STREQ(eolmorph_kind_name(s.kind), eolmorph_kind_name(c.kind));
  }
}

TEST(Library, RangesAddUpToOnePassHoweverCutAndMerged) {
  // A fixed seed gives the same inputs and cuts on each run, so a failure can be repeated.
  std::mt19937 rng(20270102);
  for (int round = 0; round < 3000; ++round) {
    const Bytes in = randomInput(&rng);
    // Random cuts, and on every other round a cut inside every CR LF.
    std::vector<std::size_t> cuts{0};
    for (std::size_t i = 1; i < in.size(); ++i) {
      // On even rounds each CR LF is split between two ranges; on odd rounds only the one in five
      // chance below can split one.
      const int insidePair = in[i - 1] == '\r' && in[i] == '\n' && round % 2 == 0;
      if (insidePair || rng() % 5 == 0)
        cuts.push_back(i);
    }
    cuts.push_back(in.size());
    if (rng() % 4 == 0)
      cuts.insert(cuts.begin() + 1, 0);  // an empty range too
    // The same cuts serve each target, so only the target differs between these passes.
    for (const int target : kTargets) {
      const Expected e = reference(in, target);
      Bytes output;
      std::vector<eolmorph_summary> summaries;
      for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        eolmorph_summary s;
        output += convertRange(in, cuts[i], cuts[i + 1], target, &s);
        summaries.push_back(s);
      }
      const std::string where = testing::PrintToString(in) + " target " + std::to_string(target);
      // For NORC the bytes came from a KEEP conversion, so they say nothing about that target.
      if (target != EOLMORPH_NORC) {
        ASSERT_EQ(output, e.output) << where;
      }
      // The merged summary is the whole range's, field for field, and an empty span's
      // summary merges to no change.
      if (rng() % 3 == 0) {
        eolmorph_summary empty;
        eolmorph_summary_init(&empty, target);
        // The empty summary goes in front of an existing one, never after the last. The modulus is
        // at least 1, because cuts holds at least 0 and in.size(), which makes one range even of
        // an empty input.
        summaries.insert(summaries.begin() + static_cast<std::ptrdiff_t>(rng() % summaries.size()),
                         empty);
      }
      const eolmorph_summary merged = mergeSome(summaries, 0, summaries.size(), &rng);
      expectSummary(merged, e, in, where);
      eolmorph_summary whole;
      ASSERT_EQ(eolmorph_scan_range(target, in.data(), in.size(), EOLMORPH_NO_BYTE,
                                    EOLMORPH_NO_BYTE, &whole),
                EOLMORPH_OK);
      // Compares the merging fields too, which expectSummary leaves out. It relies on the struct
      // having no padding: nine 8-byte fields and four 4-byte ints fill 88 bytes. A new field that
      // brought padding could make equal summaries compare as different.
      EXPECT_EQ(0, std::memcmp(&merged, &whole, sizeof whole)) << where;
      if (target == EOLMORPH_NORC)
        continue;
      // The summary a conversion gives is the scan's.
      std::vector<unsigned char> out(eolmorph_output_bound(in.size()));
      std::size_t len = 0;
      eolmorph_summary converted;
      ASSERT_EQ(eolmorph_convert_range(target, in.data(), in.size(), EOLMORPH_NO_BYTE,
                                       EOLMORPH_NO_BYTE, out.data(), out.size(), &len, &converted),
                EOLMORPH_OK);
      EXPECT_EQ(0, std::memcmp(&converted, &whole, sizeof whole)) << where;
    }
  }
}

TEST(Library, StreamsFedInPiecesAsOnePass) {
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    const Bytes in = randomInput(&rng);
    for (const int target : kTargets) {
      const Expected e = reference(in, target);
      const int convert = target != EOLMORPH_NORC;
      eolmorph_stream* stream = nullptr;
      ASSERT_EQ(eolmorph_stream_new(target, convert ? EOLMORPH_STREAM_CONVERT : 0, &stream),
                EOLMORPH_OK);
      Bytes output;
      for (std::size_t at = 0; at < in.size();) {
        // Pieces of 0 to 5 bytes, cut to what is left. A 0 feeds an empty buffer and moves nothing
        // on, and a 1 can part a CR from its LF.
        const std::size_t n = std::min<std::size_t>(in.size() - at, rng() % 6);
        std::vector<unsigned char> out(eolmorph_output_bound(n));
        std::size_t len = 0;
        // A counting stream must get null for both out and out_len; len then stays 0 and the
        // append below adds nothing.
        ASSERT_EQ(eolmorph_stream_feed(stream, in.data() + at, n, convert ? out.data() : nullptr,
                                       out.size(), convert ? &len : nullptr),
                  EOLMORPH_OK);
        output.append(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(len));
        at += n;
      }
      eolmorph_summary s, again;
      ASSERT_EQ(eolmorph_stream_finish(stream, &s), EOLMORPH_OK);
      // Finishing twice is allowed and must give the same summary again.
      ASSERT_EQ(eolmorph_stream_finish(stream, &again), EOLMORPH_OK);
      const std::string where = testing::PrintToString(in) + " target " + std::to_string(target);
      if (convert) {
        // The feeds alone must have given the whole output, since finish has nowhere to write any:
        // a CR that ends a buffer is converted in the feed that brought it.
        EXPECT_EQ(output, e.output) << where;
      }
      expectSummary(s, e, in, where);
      EXPECT_EQ(again.first_column, s.first_column);
      // The stream's summary is the whole range's, field for field.
      eolmorph_summary r;
      ASSERT_EQ(
          eolmorph_scan_range(target, in.data(), in.size(), EOLMORPH_NO_BYTE, EOLMORPH_NO_BYTE, &r),
          EOLMORPH_OK);
      EXPECT_EQ(0, std::memcmp(&r, &s, sizeof r)) << where;
      eolmorph_stream_free(stream);
    }
  }
}

TEST(Library, ThreadsConvertAsOneThread) {
  // 9 MiB and a byte, with a CR LF across every place the threads or their pieces cut it,
  // as a range whose first byte is the LF of the range before's CR LF and whose last
  // CR is the first byte of a CR LF.
  std::mt19937 rng(9);
  // The calls below pass '\r' as the byte before, so this LF completes the earlier range's CR LF
  // and must add nothing to counts or output.
  Bytes in = "\n";
  while (in.size() < (std::size_t{9} << 20))
    in += randomInput(&rng);
  // Cuts off what the last random input added beyond 9437185 bytes, a size above the 8 MiB from
  // which the work is shared among threads.
  in.resize((std::size_t{9} << 20) + 1);
  for (unsigned threads = 2; threads <= 16; ++threads) {
    for (unsigned i = 1; i < threads; ++i) {
      // Divides first and multiplies after, so the remainder falls to the last part. For 2 threads
      // the cut is at 4718592, with the CR just before it and the LF on it.
      const std::size_t cut = in.size() / threads * i;
      in[cut - 1] = '\r';
      in[cut] = '\n';
    }
  }
  for (std::size_t piece = 256 * 1024; piece < in.size(); piece += 256 * 1024) {
    in[piece - 1] = '\r';
    in[piece] = '\n';
  }
  // Has to follow the loop above: its last step, at 36 * 256 KiB = 9437184, puts an LF on this
  // very byte. As a CR with '\n' passed as the byte after, it starts a CR LF that belongs to this
  // range.
  in.back() = '\r';
  std::vector<unsigned char> one(eolmorph_output_bound(in.size())), many(one.size());
  for (const int target : {EOLMORPH_MAC, EOLMORPH_UNIX, EOLMORPH_DOS, EOLMORPH_KEEP}) {
    std::size_t oneLength = 0;
    eolmorph_summary oneSummary;
    ASSERT_EQ(eolmorph_convert_range(target, in.data(), in.size(), '\r', '\n', one.data(),
                                     one.size(), &oneLength, &oneSummary),
              EOLMORPH_OK);
    // 0 leaves the number to the library, 1 stays on the calling thread, and 100 goes beyond the
    // 16 for which cuts were planted.
    for (const unsigned threads : {0u, 1u, 2u, 3u, 5u, 16u, 100u}) {
      std::size_t length = 0;
      eolmorph_summary summary;
      ASSERT_EQ(eolmorph_convert_threads(target, in.data(), in.size(), '\r', '\n', many.data(),
                                         many.size(), &length, &summary, threads),
                EOLMORPH_OK);
      SCOPED_TRACE("target " + std::to_string(target) + ", threads " + std::to_string(threads));
      // Fatal, because the memcmp below reads this many bytes from both buffers. Bytes past the
      // length are the converter's working room and may differ.
      ASSERT_EQ(length, oneLength);
      EXPECT_EQ(0, std::memcmp(many.data(), one.data(), length));
      EXPECT_EQ(0, std::memcmp(&summary, &oneSummary, sizeof summary));
    }
  }
  std::size_t length = 0;
  // One byte below the bound must be refused, even though the output itself might have fitted.
  EXPECT_EQ(eolmorph_convert_threads(EOLMORPH_UNIX, in.data(), in.size(), -1, -1, many.data(),
                                     many.size() - 1, &length, nullptr, 4),
            EOLMORPH_ESPACE);
}

TEST(Library, RefusesWhatIsOutOfRange) {
  // The calls pass 3 as the length, which leaves out the terminating NUL.
  const char data[] = "a\r\n";
  unsigned char out[256];
  std::size_t len = 0;
  eolmorph_summary s, unix, dos;
  eolmorph_summary_init(&unix, EOLMORPH_UNIX);
  eolmorph_summary_init(&dos, EOLMORPH_DOS);
  struct Case {
    const char* what;
    int got, expected;
  };
  // The calls run while this array is built, and the loop below only compares the codes they
  // returned. They can share s, out and len because no result but the code is looked at.
  const Case cases[] = {
      {"target out of range", eolmorph_scan_range(7, data, 3, -1, -1, &s), EOLMORPH_EINVAL},
      {"NORC converts to nothing",
       eolmorph_convert_range(EOLMORPH_NORC, data, 3, -1, -1, out, sizeof out, &len, nullptr),
       EOLMORPH_EINVAL},
      {"byte before out of range", eolmorph_scan_range(EOLMORPH_DOS, data, 3, 256, -1, &s),
       EOLMORPH_EINVAL},
      {"byte after out of range", eolmorph_scan_range(EOLMORPH_DOS, data, 3, -1, -2, &s),
       EOLMORPH_EINVAL},
      {"null data", eolmorph_scan_range(EOLMORPH_DOS, nullptr, 3, -1, -1, &s), EOLMORPH_EINVAL},
      {"null summary", eolmorph_scan_range(EOLMORPH_DOS, data, 3, -1, -1, nullptr),
       EOLMORPH_EINVAL},
      {"output too small",
       eolmorph_convert_range(EOLMORPH_DOS, data, 3, -1, -1, out, eolmorph_output_bound(3) - 1,
                              &len, nullptr),
       EOLMORPH_ESPACE},
      {"targets differ", eolmorph_summary_merge(&unix, &dos, &s), EOLMORPH_EMERGE},
      {"unknown stream flag", eolmorph_stream_new(EOLMORPH_DOS, 2, nullptr), EOLMORPH_EINVAL},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.got, c.expected) << c.what;
  // With a 64-bit size_t, n is 2^63 - 1 and 2 n + 1 just fits; it is the working room on top that
  // makes the bound too large to count, hence 0.
  EXPECT_EQ(eolmorph_output_bound(static_cast<std::size_t>(-1) / 2), 0u);
  EXPECT_STREQ(eolmorph_strerror(EOLMORPH_ESPACE), "output buffer too small");

  eolmorph_stream* stream = nullptr;
  ASSERT_EQ(eolmorph_stream_new(EOLMORPH_UNIX, 0, &stream), EOLMORPH_OK);
  EXPECT_EQ(eolmorph_stream_feed(stream, data, 3, out, sizeof out, &len), EOLMORPH_EINVAL)
      << "a counting stream takes no output";
  // The refused feed must not have ended or spoiled the stream, so finishing it still succeeds.
  ASSERT_EQ(eolmorph_stream_finish(stream, &s), EOLMORPH_OK);
  // The null outputs are right for a counting stream, which leaves the earlier finish as the only
  // ground for refusal.
  EXPECT_EQ(eolmorph_stream_feed(stream, data, 3, nullptr, 0, nullptr), EOLMORPH_ESTATE);
  eolmorph_stream_free(stream);
}

}  // namespace
