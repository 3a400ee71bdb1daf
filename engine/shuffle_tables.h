// Byte-shuffle tables for kernels that convert eight bytes at a time with a 16-byte table
// lookup (pshufb): the entry for an 8-bit mask places the bytes of an 8-byte half. The
// shuffle's source holds the half in bytes 0-7 and CR, LF in bytes 8 and 9; an index of
// 0x80 gives a zero byte.
#ifndef EOLMORPH_ENGINE_SHUFFLE_TABLES_H_
#define EOLMORPH_ENGINE_SHUFFLE_TABLES_H_

namespace {

struct ShuffleTable {
  alignas(16) unsigned char entry[256][16];
};

/// Bytes whose mask bit is set are dropped; the rest close up, in order.
constexpr ShuffleTable makeDropTable() {
  ShuffleTable t{};
  for (unsigned m = 0; m < 256; ++m) {
    unsigned k = 0;
    for (unsigned i = 0; i < 8; ++i) {
      if (!(m >> i & 1))
        t.entry[m][k++] = static_cast<unsigned char>(i);
    }
    while (k < 16)
      t.entry[m][k++] = 0x80;
  }
  return t;
}

/// Bytes whose mask bit is set become CR LF; the rest stay.
constexpr ShuffleTable makeGrowTable() {
  ShuffleTable t{};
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

constexpr ShuffleTable kDropTable = makeDropTable();
constexpr ShuffleTable kGrowTable = makeGrowTable();

}  // namespace

#endif  // EOLMORPH_ENGINE_SHUFFLE_TABLES_H_
