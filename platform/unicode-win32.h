// UTF-8 and the UTF-16 of the Windows API.
#ifndef EOLMORPH_PLATFORM_UNICODE_WIN32_H_
#define EOLMORPH_PLATFORM_UNICODE_WIN32_H_

#include <string>

/// text, UTF-8, as UTF-16; empty when text is not valid UTF-8.
std::wstring wide(const char* text);

/// text, UTF-16, as UTF-8.
std::string narrow(const wchar_t* text);

#endif  // EOLMORPH_PLATFORM_UNICODE_WIN32_H_
