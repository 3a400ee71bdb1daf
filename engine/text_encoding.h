// How a text's characters are stored: as bytes (ASCII, UTF-8, Latin-1 ...: a line ending is
// the byte 0D or 0A), or as 16- or 32-bit code units in either byte order (a line ending is
// the unit U+000D or U+000A, whatever the bytes of other units look like).
#ifndef EOLMORPH_ENGINE_TEXT_ENCODING_H_
#define EOLMORPH_ENGINE_TEXT_ENCODING_H_

#include <cstddef>
#include <cstdint>

enum class TextEncoding : unsigned char {
  BYTES = 0,
  UTF16LE = 1,
  UTF16BE = 2,
  UTF32LE = 3,
  UTF32BE = 4,
};

/// The bytes of one code unit: 1, 2 or 4.
constexpr std::size_t unitWidth(TextEncoding e) {
  return e == TextEncoding::BYTES                                   ? 1
         : e == TextEncoding::UTF16LE || e == TextEncoding::UTF16BE ? 2
                                                                    : 4;
}

/// Whether the encoding's units are stored most significant byte first.
constexpr int bigEndian(TextEncoding e) {
  return e == TextEncoding::UTF16BE || e == TextEncoding::UTF32BE;
}

/// The unit of value v as its bytes lie in memory, read as a little-endian integer of the
/// unit's width: what a comparison of 16- or 32-bit lanes on a little-endian CPU looks for.
constexpr std::uint32_t unitPattern(TextEncoding e, std::uint32_t v) {
  return !bigEndian(e) ? v
         : unitWidth(e) == 2
             ? ((v & 0xFFu) << 8 | v >> 8)
             : ((v & 0xFFu) << 24 | (v & 0xFF00u) << 8 | (v >> 8 & 0xFF00u) | v >> 24);
}

#endif  // EOLMORPH_ENGINE_TEXT_ENCODING_H_
