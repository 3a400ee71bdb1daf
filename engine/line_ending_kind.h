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

#endif  // EOLMORPH_ENGINE_LINE_ENDING_KIND_H_
