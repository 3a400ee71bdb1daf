#ifndef EOLMORPH_CLI_DISPLAY_NAME_H_
#define EOLMORPH_CLI_DISPLAY_NAME_H_

// How the programs print a file's name in their own lines.

#include <cstddef>
#include <string>

/// Whether name holds a byte that displayName escapes: a C0 control byte (0x00 to 0x1F),
/// DEL (0x7F), or a C1 control (U+0080 to U+009F as UTF-8, or a byte 0x80 to 0x9F that is
/// not part of a valid UTF-8 sequence).
int holdsControlBytes(const std::string& name);

/// The bytes of the control character displayName escapes that starts at text[i]: 1 for a
/// C0 control, DEL or a stray byte 0x80 to 0x9F, 2 for a C1 control in UTF-8, 0 when none
/// starts there. *length is set to the bytes of what starts there (a UTF-8 sequence whole),
/// the step to the next character. Other formats escape the same characters their own way.
std::size_t controlBytesAt(const std::string& text, std::size_t i, std::size_t* length);

/// name as a program prints it: unchanged, byte for byte, unless it holds control bytes;
/// then each of those is written as a C escape (\a \b \t \n \v \f \r, else three octal
/// digits as in \033) and each backslash is doubled, so that no name can start a line of
/// its own or reach a terminal as a control sequence.
std::string displayName(const std::string& name);

#endif  // EOLMORPH_CLI_DISPLAY_NAME_H_
