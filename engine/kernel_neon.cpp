// The NEON wrapper: 16-byte vectors for VectorOps, on 64-bit ARM. Every AArch64 CPU has
// NEON, so the kernel is always supported there. NEON has no instruction that gathers one
// bit from each byte lane; bits() keeps of each all-ones lane only its bit's weight,
// 1 << (lane % 8), and adds neighbouring lanes in pairs three times over, until lanes 0 and
// 1 hold the mask's low and high byte.
#include <arm_neon.h>

#include "engine/vector_ops.h"

namespace {

struct Neon {
  using Vec = uint8x16_t;
  static Vec load(const unsigned char* p) { return vld1q_u8(p); }
  static void store(unsigned char* p, Vec x) { vst1q_u8(p, x); }
  static Vec splat(unsigned char b) { return vdupq_n_u8(b); }
  static Vec equal(Vec x, unsigned char b) { return vceqq_u8(x, splat(b)); }
  static std::uint64_t bits(Vec x) {
    static const unsigned char kWeights[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                               1, 2, 4, 8, 16, 32, 64, 128};
    Vec sum = vandq_u8(x, vld1q_u8(kWeights));
    sum = vpaddq_u8(sum, sum);  // lanes 0-7: sums of two lanes
    sum = vpaddq_u8(sum, sum);  // lanes 0-3: of four
    sum = vpaddq_u8(sum, sum);  // lanes 0-1: of eight
    return vgetq_lane_u16(vreinterpretq_u16_u8(sum), 0);
  }
  static Vec equal16(Vec x, std::uint32_t u) {
    return vreinterpretq_u8_u16(
        vceqq_u16(vreinterpretq_u16_u8(x), vdupq_n_u16(static_cast<std::uint16_t>(u))));
  }
  static Vec equal32(Vec x, std::uint32_t u) {
    return vreinterpretq_u8_u32(vceqq_u32(vreinterpretq_u32_u8(x), vdupq_n_u32(u)));
  }
  /// Lanes narrowed to bytes, a's before b's.
  static std::uint64_t bits16(Vec a, Vec b) {
    return bits(
        vcombine_u8(vmovn_u16(vreinterpretq_u16_u8(a)), vmovn_u16(vreinterpretq_u16_u8(b))));
  }
  static std::uint64_t bits32(Vec a, Vec b, Vec c, Vec d) {
    const uint16x8_t ab =
        vcombine_u16(vmovn_u32(vreinterpretq_u32_u8(a)), vmovn_u32(vreinterpretq_u32_u8(b)));
    const uint16x8_t cd =
        vcombine_u16(vmovn_u32(vreinterpretq_u32_u8(c)), vmovn_u32(vreinterpretq_u32_u8(d)));
    return bits(vcombine_u8(vmovn_u16(ab), vmovn_u16(cd)));
  }
  static Vec select(Vec mask, Vec a, Vec b) { return vbslq_u8(mask, a, b); }
  static Vec andNot(Vec a, Vec b) { return vbicq_u8(b, a); }
  static Vec both(Vec a, Vec b) { return vandq_u8(a, b); }
  static Vec either(Vec a, Vec b) { return vorrq_u8(a, b); }
  static Vec zero() { return vdupq_n_u8(0); }
  static int any(Vec x) { return vmaxvq_u8(x) != 0; }
  static Vec sub(Vec a, Vec b) { return vsubq_u8(a, b); }
  static std::uint64_t sumBytes(Vec x) { return vaddlvq_u8(x); }
};

using NeonOps = VectorOps<Neon>;

}  // namespace

extern const Kernel kNeonKernel;
const Kernel kNeonKernel = {"neon",
                            alwaysSupported,
                            NeonOps::scan,
                            convertWith<NeonOps>,
                            NeonOps::count,
                            UnitKernel<NeonOps>::scan,
                            UnitKernel<NeonOps>::convert,
                            UnitKernel<NeonOps>::count};
