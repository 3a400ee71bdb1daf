/*
 * Converts between UTF-8 and UTF-16 in two calls each way, the first to measure and the second to
 * fill.
 */
#include "platform/unicode-win32.h"

#include <windows.h>

std::wstring wide(const char* text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (n <= 0)
    return std::wstring();
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, &out[0], n);
  // The length -1 makes n count the terminator, which is cut off here: "ab" measures 3 and keeps
  // 2.
  out.resize(static_cast<std::size_t>(n - 1));
  return out;
}

std::string narrow(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0)
    return std::string();
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(n - 1));
  return out;
}
