// UTF-8 and the UTF-16 of the Windows API.
#ifndef EOLMORPH_PLATFORM_UNICODE_WIN32_H_
#define EOLMORPH_PLATFORM_UNICODE_WIN32_H_

#include <string>

/// text, UTF-8, as UTF-16; empty when text is not valid UTF-8.
std::wstring wide(const char* text);

/// text, UTF-16, as UTF-8.
std::string narrow(const wchar_t* text);

/// text, UTF-8, in the ANSI code page, for a library that opens files by narrow names (the
/// C library's fopen reads them so). Returns 0 when a character has no form there.
int toAnsiCodePage(const std::string& text, std::string* out);

/// text, in the ANSI code page, as UTF-8.
std::string fromAnsiCodePage(const char* text);

#endif  // EOLMORPH_PLATFORM_UNICODE_WIN32_H_
