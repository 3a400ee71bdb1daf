// Byte-shuffle tables for kernels that convert eight bytes at a time with a table lookup
// (pshufb), each entry chosen by the 8-bit mask of an 8-byte half: which of its bytes to
// drop, or which to turn into CR LF. An index of 0x80 gives a zero byte.
#ifndef EOLMORPH_ENGINE_SHUFFLE_TABLES_H_
#define EOLMORPH_ENGINE_SHUFFLE_TABLES_H_

namespace {

/// Dropping, in two steps on a 16-byte lane of two halves. First, the bytes each half
/// keeps are gathered against the lane's middle: the first half's to end at byte 7
/// (kDropRight), the second half's from byte 8 on (kDropLeft, its indices counted from the
/// lane's start). Then the lane is shifted down by the first half's dropped bytes with a
/// control loaded from kShiftDown at that offset, leaving the lane's kept bytes in order
/// from byte 0.
struct DropTables {
  unsigned char right[256][8];
  unsigned char left[256][8];
};

constexpr DropTables makeDropTables() {
  DropTables t{};
  for (unsigned m = 0; m < 256; ++m) {
    unsigned kept[8] = {}, n = 0;
    for (unsigned i = 0; i < 8; ++i) {
      if (!(m >> i & 1))
        kept[n++] = i;
    }
    for (unsigned k = 0; k < 8; ++k) {
      t.right[m][k] = k < 8 - n ? 0x80 : static_cast<unsigned char>(kept[k - (8 - n)]);
      t.left[m][k] = k < n ? static_cast<unsigned char>(8 + kept[k]) : 0x80;
    }
  }
  return t;
}

struct ShiftDown {
  unsigned char control[24];
};

constexpr ShiftDown makeShiftDown() {
  ShiftDown s{};
  for (unsigned k = 0; k < 24; ++k)
    s.control[k] = k < 16 ? static_cast<unsigned char>(k) : 0x80;
  return s;
}

/// Growing, one half to a 16-byte lane: the entry for a mask places the half's bytes, with
/// each byte whose bit is set replaced by CR LF, from a source that holds the half in bytes
/// 0-7 and CR, LF in bytes 8 and 9.
struct GrowTable {
  alignas(16) unsigned char entry[256][16];
};

constexpr GrowTable makeGrowTable() {
  GrowTable t{};
  for (unsigned m = 0; m < 256; ++m) {
    unsigned k = 0;
    for (unsigned i = 0; i < 8; ++i) {
      if (m >> i & 1) {
        t.entry[m][k++] = 8;
        t.entry[m][k++] = 9;
      } else {
        t.entry[m][k++] = static_cast<unsigned char>(i);
      }
    }
    while (k < 16)
      t.entry[m][k++] = 0x80;
  }
  return t;
}

/// The number of bits set in each byte value, for kernels that may run where the CPU has no
/// population count instruction.
struct BitsInByte {
  unsigned char count[256];
};

constexpr BitsInByte makeBitsInByte() {
  BitsInByte b{};
  for (unsigned m = 0; m < 256; ++m) {
    for (unsigned i = 0; i < 8; ++i)
      b.count[m] = static_cast<unsigned char>(b.count[m] + (m >> i & 1));
  }
  return b;
}

alignas(64) constexpr DropTables kDropTables = makeDropTables();
constexpr ShiftDown kShiftDown = makeShiftDown();
alignas(64) constexpr GrowTable kGrowTable = makeGrowTable();
alignas(64) constexpr BitsInByte kBitsInByte = makeBitsInByte();

}  // namespace

#endif  // EOLMORPH_ENGINE_SHUFFLE_TABLES_H_
