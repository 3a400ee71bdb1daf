// Differential fuzzing of libeolmorph's ranges and streams against one pass of the
// byte-at-a-time reference: random bytes cut into random ranges (or fed to a stream in
// random pieces), their outputs joined and their summaries merged in a random association.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/kernels.h"
#include "lib/eolmorph.h"

namespace {

/// A small generator seeded by the input, for cuts and associations.
struct Random {
  std::uint32_t state;
  std::uint32_t next() {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  }
};

void require(int ok) {
  if (!ok)
    std::abort();
}

eolmorph_summary mergeSome(const std::vector<eolmorph_summary>& s, std::size_t first,
                           std::size_t last, Random* rng) {
  if (last - first == 1)
    return s[first];
  const std::size_t split = first + 1 + rng->next() % (last - first - 1);
  const eolmorph_summary a = mergeSome(s, first, split, rng);
  const eolmorph_summary b = mergeSome(s, split, last, rng);
  eolmorph_summary m;
  require(eolmorph_summary_merge(&a, &b, &m) == EOLMORPH_OK);
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2)
    return 0;
  static const int kTargets[] = {EOLMORPH_MAC, EOLMORPH_UNIX, EOLMORPH_DOS, EOLMORPH_KEEP};
  const int target = kTargets[data[0] & 3];
  Random rng{data[1]};
  const unsigned char* in = data + 2;
  const std::size_t n = size - 2;

  // One pass of the reference, and the whole input's summary.
  std::vector<unsigned char> expected(eolmorph_output_bound(n));
  ScanState state;
  std::size_t expectedSize = 0;
  kReferenceKernel.convert(&state, static_cast<LineEndingKind>(target), in, n, expected.data(),
                           &expectedSize);
  eolmorph_summary whole;
  require(eolmorph_scan_range(target, in, n, EOLMORPH_NO_BYTE, EOLMORPH_NO_BYTE, &whole) ==
          EOLMORPH_OK);
  require(whole.output_bytes == expectedSize && whole.input_bytes == n);

  // Ranges: a cut anywhere, through CR LFs too; empty ranges now and then.
  std::vector<unsigned char> joined;
  std::vector<eolmorph_summary> summaries;
  for (std::size_t start = 0; start < n || summaries.empty();) {
    const std::size_t length = rng.next() % 4 == 0 ? 0 : 1 + rng.next() % 16;
    const std::size_t end = start + length < n ? start + length : n;
    std::vector<unsigned char> out(eolmorph_output_bound(end - start));
    std::size_t got = 0;
    eolmorph_summary s;
    require(eolmorph_convert_range(target, in + start, end - start,
                                   start > 0 ? in[start - 1] : EOLMORPH_NO_BYTE,
                                   end < n ? in[end] : EOLMORPH_NO_BYTE, out.data(), out.size(),
                                   &got, &s) == EOLMORPH_OK);
    joined.insert(joined.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(got));
    summaries.push_back(s);
    start = end;
  }
  expected.resize(expectedSize);
  require(joined == expected);
  const eolmorph_summary merged = mergeSome(summaries, 0, summaries.size(), &rng);
  require(std::memcmp(&merged, &whole, sizeof whole) == 0);

  // A stream fed in random pieces.
  eolmorph_stream* stream = nullptr;
  require(eolmorph_stream_new(target, EOLMORPH_STREAM_CONVERT, &stream) == EOLMORPH_OK);
  std::vector<unsigned char> streamed;
  for (std::size_t at = 0; at < n;) {
    std::size_t piece = rng.next() % 9;
    piece = piece < n - at ? piece : n - at;
    std::vector<unsigned char> out(eolmorph_output_bound(piece));
    std::size_t got = 0;
    require(eolmorph_stream_feed(stream, in + at, piece, out.data(), out.size(), &got) ==
            EOLMORPH_OK);
    streamed.insert(streamed.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(got));
    at += piece;
  }
  eolmorph_summary fed;
  require(eolmorph_stream_finish(stream, &fed) == EOLMORPH_OK);
  eolmorph_stream_free(stream);
  require(streamed == expected);
  require(std::memcmp(&fed, &whole, sizeof whole) == 0);
  return 0;
}
