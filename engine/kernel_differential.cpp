#include "engine/kernel_differential.h"

#include <cstring>
#include <vector>

namespace {

bool sameState(const ScanState& a, const ScanState& b) {
  return a.pendingCR == b.pendingCR && a.sawCR == b.sawCR && a.sawLF == b.sawLF &&
         a.sawCRLF == b.sawCRLF;
}

std::string describe(const char* what, std::size_t from, std::size_t to) {
  return std::string(what) + " differs in the range [" + std::to_string(from) + ", " +
         std::to_string(to) + ")";
}

}  // namespace

int agreesWithReference(const Kernel& kernel, int convert, LineEndingKind target,
                        const unsigned char* in, std::size_t n, const std::size_t* cuts,
                        std::size_t cutCount, std::string* why) {
  ScanState mine, ref;
  std::size_t from = 0;
  for (std::size_t c = 0; c <= cutCount; ++c) {
    const std::size_t to = c < cutCount ? cuts[c] : n;
    if (to < from || to > n)
      continue;
    const std::size_t len = to - from;
    if (convert) {
      // Exactly the room the kernel may use, so a sanitizer sees any write past it.
      const std::size_t room = maxConvertedSize(len);
      std::vector<unsigned char> a(room), b(room);
      std::size_t na, nb;
      const unsigned char* pa = kernel.convert(&mine, target, in + from, len, a.data(), &na);
      const unsigned char* pb =
          kReferenceKernel.convert(&ref, target, in + from, len, b.data(), &nb);
      if (na != nb || (na > 0 && std::memcmp(pa, pb, na) != 0)) {
        *why = describe("output", from, to);
        return 0;
      }
    } else {
      kernel.scan(&mine, in + from, len);
      kReferenceKernel.scan(&ref, in + from, len);
    }
    if (!sameState(mine, ref)) {
      *why = describe("state", from, to);
      return 0;
    }
    from = to;
  }
  if (finishScan(&mine) != finishScan(&ref)) {
    *why = "final kind differs";
    return 0;
  }
  return 1;
}
