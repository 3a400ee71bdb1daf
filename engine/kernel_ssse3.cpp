// The SSSE3 kernel: the SSE2 kernel's 16-byte vectors, and store steps without a branch on
// the line endings, driven by the AVX2 kernel's tables of shuffle controls
// (shuffle_tables.h), an entry for each 8-byte half chosen by the half's mask: dropping
// closes up a 16-byte lane with two shuffles, growing turns a half into 8 to 16 bytes with
// one. SSSE3 is in every x86-64 CPU since 2006, some of which have no population count
// instruction: the kernel counts a half's bits with a table.
#include <tmmintrin.h>

#include <cstring>

#include "engine/block_shuffle.h"
#include "engine/cpu_x86.h"
#include "engine/vectors_sse2.h"

namespace {

/// The store steps' own operations (see block_shuffle.h), for CPUs that may have no
/// population count instruction: a half's bits counted with a table, and each place found
/// from the one before.
struct Ssse3Lanes {
  /// The eight 8-bit masks of a block's 64-bit mask, one an 8-byte half.
  struct Halves {
    unsigned char mask[8];
    EOLMORPH_ALWAYS_INLINE std::size_t operator[](unsigned i) const { return mask[i]; }
    EOLMORPH_ALWAYS_INLINE std::size_t times16(unsigned i) const {
      return std::size_t{mask[i]} << 4;
    }
  };
  EOLMORPH_ALWAYS_INLINE static Halves halvesOf(std::uint64_t mask) {
    Halves h;
    std::memcpy(h.mask, &mask, sizeof mask);
    return h;
  }
  EOLMORPH_ALWAYS_INLINE static unsigned count(std::size_t m) { return kBitsInByte.count[m]; }
  /// Each place after the one before, the places asked for in turn: lane j (of kInput 16
  /// bytes) 16 bytes less those its halves drop after lane j - 1, half i (of kInput 8) 8
  /// bytes and one for each that grows after half i - 1.
  template <unsigned kInput>
  struct Chain {
    unsigned char* o;
    const Halves& h;
    EOLMORPH_ALWAYS_INLINE unsigned char* operator()(unsigned j) {
      unsigned char* const at = o;
      if (kInput == 16 && j < 4)
        o += 16 - count(h[2 * j]) - count(h[2 * j + 1]);
      if (kInput == 8 && j < 8)
        o += 8 + count(h[j]);
      return at;
    }
  };
  EOLMORPH_ALWAYS_INLINE static Chain<16> dropPlaces(unsigned char* o, std::uint64_t,
                                                     const Halves& h) {
    return {o, h};
  }
  EOLMORPH_ALWAYS_INLINE static Chain<8> growPlaces(unsigned char* o, std::uint64_t,
                                                    const Halves& h) {
    return {o, h};
  }
  /// One exclusive or with the masked difference: blends are SSE4.1's.
  EOLMORPH_ALWAYS_INLINE static __m128i rewrite(__m128i x, unsigned char from, unsigned char to) {
    const __m128i is = _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(from)));
    return _mm_xor_si128(x, _mm_and_si128(is, _mm_set1_epi8(static_cast<char>(from ^ to))));
  }
};

using Ssse3Ops = ShuffleOps<Sse2, Ssse3Lanes>;

}  // namespace

extern const Kernel kSsse3Kernel;
const Kernel kSsse3Kernel = {"ssse3",
                             cpuHasSsse3,
                             Ssse3Ops::scan,
                             convertWith<Ssse3Ops>,
                             Ssse3Ops::count,
                             UnitKernel<Ssse3Ops>::scan,
                             UnitKernel<Ssse3Ops>::convert,
                             UnitKernel<Ssse3Ops>::count};
