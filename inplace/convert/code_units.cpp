#include "inplace/convert/code_units.h"

namespace {

std::uint32_t unitValue(TextEncoding e, const unsigned char* p) {
  if (unitWidth(e) == 2)
    return bigEndian(e) ? std::uint32_t{p[0]} << 8 | p[1] : std::uint32_t{p[1]} << 8 | p[0];
  return bigEndian(e) ? std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                            std::uint32_t{p[2]} << 8 | p[3]
                      : std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 |
                            std::uint32_t{p[1]} << 8 | p[0];
}

void damage(UnitCheck* check, std::uint64_t at) {
  if (!check->damaged) {
    check->damaged = 1;
    check->at = at;
  }
}

}  // namespace

/// Checks the units of in[0, n), whole units. UTF-16 is looked at unit by unit only in the
/// stretches where some surrogate is unpaired, which a test on vectors finds.
void checkUnits(UnitCheck* check, const unsigned char* in, std::size_t n) {
  const TextEncoding e = check->encoding;
  const std::size_t w = unitWidth(e);
  constexpr std::size_t kStretch = 4096;
  for (std::size_t from = 0; from < n && !check->damaged; from += kStretch) {
    const std::size_t to = n - from < kStretch ? n : from + kStretch;
    if (w == 2 && to - from >= 2) {
      // Every low surrogate after a high one, every high one before a low one: a test of
      // each unit's high byte against its predecessor's, without a branch.
      const unsigned char* hi = in + (bigEndian(e) ? 0 : 1);
      unsigned bad = ((hi[from] & 0xFC) == 0xDC) != (check->pending != 0);
      for (std::size_t i = from + 2; i < to; i += 2)
        bad |= static_cast<unsigned>((hi[i] & 0xFC) == 0xDC) ^
               static_cast<unsigned>((hi[i - 2] & 0xFC) == 0xD8);
      if (!bad) {
        check->pending = (hi[to - 2] & 0xFC) == 0xD8 ? check->offset + to - 2 + 1 : 0;
        continue;
      }
    }
    for (std::size_t i = from; i < to; i += w) {
      const std::uint32_t u = unitValue(e, in + i);
      const std::uint64_t at = check->offset + i;
      if (w == 4) {
        if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF))
          damage(check, at);
        continue;
      }
      const int high = u >= 0xD800 && u <= 0xDBFF, low = u >= 0xDC00 && u <= 0xDFFF;
      if (check->pending && !low)
        damage(check, check->pending - 1);
      else if (!check->pending && low)
        damage(check, at);
      check->pending = high ? at + 1 : 0;
    }
  }
  check->offset += n;
}

/// Ends the check: a high surrogate at the end is unpaired.
void finishUnitCheck(UnitCheck* check) {
  if (check->pending)
    damage(check, check->pending - 1);
  check->pending = 0;
}
