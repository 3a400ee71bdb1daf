#ifndef EOLMORPH_INPLACE_CONVERT_CODE_UNITS_H_
#define EOLMORPH_INPLACE_CONVERT_CODE_UNITS_H_

// Whether the code units of UTF-16 or UTF-32 text are whole, block by block: no unpaired
// UTF-16 surrogate, and no UTF-32 unit that is a surrogate or past U+10FFFF. A file (or a
// staged copy) that is not is damaged, and left as it is.

#include <cstddef>
#include <cstdint>

#include "engine/text_encoding.h"

/// The check of one input, carried from one block to the next.
struct UnitCheck {
  TextEncoding encoding = TextEncoding::BYTES;  ///< Set by the caller.
  std::uint64_t offset = 0;                     ///< Of the next block's first byte.
  std::uint64_t pending = 0;  ///< 1 + the offset of a high surrogate whose partner is not seen.
  int damaged = 0;
  std::uint64_t at = 0;  ///< The offset of the first unit that is not whole, when damaged.
};

/// Checks in[0, n), whole units, the bytes of the input from check->offset on.
void checkUnits(UnitCheck* check, const unsigned char* in, std::size_t n);

/// Ends the check: a high surrogate at the end is unpaired.
void finishUnitCheck(UnitCheck* check);

#endif  // EOLMORPH_INPLACE_CONVERT_CODE_UNITS_H_
