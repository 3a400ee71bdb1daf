#ifndef EOLMORPH_INPLACE_CONVERT_CODE_UNITS_H_
#define EOLMORPH_INPLACE_CONVERT_CODE_UNITS_H_

// Whether the code units of UTF-16 or UTF-32 text are whole, block by block: no unpaired
// UTF-16 surrogate, and no UTF-32 unit that is a surrogate or past U+10FFFF. A file (or a
// staged copy) that is not is damaged, and left as it is. So is UTF-16 whose units are
// whole but whose bytes are what a conversion of bytes to CR LF makes of UTF-16 text (see
// ConversionTrace), such as git's checkout of it under "text eol=crlf" without
// working-tree-encoding.

#include <cstddef>
#include <cstdint>

#include "engine/text_encoding.h"

/// Whether UTF-16 bytes are, byte for byte, what a conversion of bytes makes of UTF-16 text
/// R when it writes a CR byte before each LF byte that has none (git's LF to CR LF on a
/// checkout): R is the bytes with the CR byte before each LF byte taken out. They are taken
/// for such an image only when, besides, R is text of one kind of line ending with at least
/// kLeastCrBytes of them, every LF byte of R the LF unit's, R's units whole without U+0000,
/// and one of the lines the conversion shifted by a byte (after the first, third... LF)
/// holding more than its line ending; in UTF-16BE, each such line starts with a unit below
/// U+0100. Then the bytes' own reading holds a unit the conversion split, U+0A0D (UTF-16LE)
/// or U+0A00 (UTF-16BE), neither of them a character: text of characters is never taken for
/// an image. (The image of text without an LF unit is that text: nothing to tell.)
struct ConversionTrace {
  static constexpr std::uint64_t kLeastCrBytes = 4;
  int candidate = 1;        ///< Nothing seen so far says otherwise.
  int crHeld = 0;           ///< A CR byte, taken out if an LF byte comes next.
  unsigned char lastR = 0;  ///< R's last byte.
  int halfR = 0;            ///< R's next unit has its first byte, firstR.
  unsigned char firstR = 0;
  int highR = 0;              ///< R's last unit is a high surrogate.
  int crR = 0;                ///< R's last unit is U+000D.
  std::uint64_t crBytes = 0;  ///< CR bytes taken out.
  std::uint64_t firstAt = 0;  ///< The offset of the first of them.
  std::uint64_t lf = 0;       ///< R's LF units,
  std::uint64_t crlf = 0;     ///< those after a CR unit.
  int shifted = 0;            ///< R's units are those of a line the conversion shifted,
  int shiftedText = 0;        ///< one of which held more than its line ending.
  int latinNext = 0;          ///< UTF-16BE: R's next unit must be below U+0100.
};

/// The check of one input, carried from one block to the next.
struct UnitCheck {
  TextEncoding encoding = TextEncoding::BYTES;  ///< Set by the caller.
  std::uint64_t offset = 0;                     ///< Of the next block's first byte.
  std::uint64_t pending = 0;  ///< 1 + the offset of a high surrogate whose partner is not seen.
  int damaged = 0;
  std::uint64_t at = 0;  ///< The offset of the first unit that is not whole, when damaged.
  /// When damaged as a conversion's image: the CR bytes it put before LF bytes (at is the
  /// first's offset); 0 for units that are not whole.
  std::uint64_t crBeforeLf = 0;
  ConversionTrace trace;
};

/// Checks in[0, n), whole units, the bytes of the input from check->offset on.
void checkUnits(UnitCheck* check, const unsigned char* in, std::size_t n);

/// Ends the check: a high surrogate at the end is unpaired, and UTF-16 that is the image of
/// a conversion of bytes (ConversionTrace) is damaged.
void finishUnitCheck(UnitCheck* check);

#endif  // EOLMORPH_INPLACE_CONVERT_CODE_UNITS_H_
