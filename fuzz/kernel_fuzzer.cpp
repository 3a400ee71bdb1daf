// Differential fuzzing of every kernel against the byte-at-a-time reference: random bytes,
// a random target, converting, counting or only scanning, looking for NULs or not, the input
// cut into random ranges as reads from a pipe would cut it; as bytes, or as the 16- or 32-bit
// code units of UTF-16 or UTF-32 in either byte order, cut at whole units.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/kernel_differential.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2)
    return 0;
  const int convert = data[0] & 1;
  const auto target = static_cast<LineEndingKind>(1 + ((data[0] >> 1) & 3));
  const int findNUL = (data[0] >> 3) & 1;
  const int count = (data[0] >> 4) & 1;  // a counting scan, under target
  const auto encoding = static_cast<TextEncoding>((data[0] >> 5) % 5);
  const std::size_t width = unitWidth(encoding);
  // The second byte seeds the cuts; the rest is the input, in a buffer of its own size so
  // that the sanitizer sees a read past its end.
  std::uint32_t seed = data[1] * 2654435761u + 1;
  const std::vector<unsigned char> in(data + 2, data + 2 + (size - 2) / width * width);
  std::vector<std::size_t> cuts;
  for (std::size_t at = 0; !in.empty();) {
    seed = seed * 1103515245u + 12345u;
    at += 1 + (seed >> 8) % (in.size() / 4 + 64);
    if (at >= in.size())
      break;
    cuts.push_back(at / width * width);
  }
  for (const Kernel* kernel : kernelTable()) {
    if (kernel == &kReferenceKernel || !kernel->supported())
      continue;
    std::string why;
    const int agrees =
        count ? countsAgreeWithReference(encoding, *kernel, findNUL, target, in.data(), in.size(),
                                         cuts.data(), cuts.size(), &why)
              : agreesWithReference(encoding, *kernel, convert, findNUL, target, in.data(),
                                    in.size(), cuts.data(), cuts.size(), &why);
    if (!agrees) {
      std::fprintf(stderr, "%s: %s (convert %d, count %d, findNUL %d, target %d, encoding %d)\n",
                   kernel->name, why.c_str(), convert, count, findNUL, static_cast<int>(target),
                   static_cast<int>(encoding));
      std::abort();
    }
  }
  return 0;
}
