#ifndef EOLMORPH_ENGINE_LINE_ENDING_KIND_H_
#define EOLMORPH_ENGINE_LINE_ENDING_KIND_H_

/// A line-ending convention: what a scan found, or what a conversion writes.
/// As a conversion target MIXED means "write every line ending as found".
enum class LineEndingKind : unsigned char {
  NORC = 0,
  MAC = 1,
  UNIX = 2,
  DOS = 3,
  MIXED = 4,
};

/// Whether kind is a convention a conversion writes (MAC, UNIX or DOS); under any other
/// target every line ending is kept as found, and none is out of place.
constexpr int isConvention(LineEndingKind kind) {
  return kind == LineEndingKind::MAC || kind == LineEndingKind::UNIX || kind == LineEndingKind::DOS;
}

#endif  // EOLMORPH_ENGINE_LINE_ENDING_KIND_H_
