/*
 * Converts strings between UTF-8, UTF-16 and the ANSI code page, going through UTF-16 between the
 * other two; each conversion asks the API for the length first, then fills a buffer of that size.
 */
#include "platform/unicode-win32.h"

#include <windows.h>

std::wstring wide(const char* text) {
  // A length of -1 makes the API count the terminating NUL too: "abc" gives n = 4, and the resize
  // below trims the result to 3.
  const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (n <= 0)
    return std::wstring();
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, &out[0], n);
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

int toAnsiCodePage(const std::string& text, std::string* out) {
  out->clear();
  const std::wstring w = wide(text.c_str());
  if (w.empty())
    return text.empty();
  // No best-fit stand-ins ("e" for a character the code page lacks): the name must be the
  // same name.
  const DWORD flags = GetACP() == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  // For CP_UTF8 the API rejects both the flag and this pointer, so they are dropped together.
  BOOL lossy = FALSE;
  BOOL* lossyArg = flags ? &lossy : nullptr;
  const int n = WideCharToMultiByte(CP_ACP, flags, w.c_str(), -1, nullptr, 0, nullptr, lossyArg);
  if (n <= 0 || lossy)
    return 0;
  std::string a(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, flags, w.c_str(), -1, &a[0], n, nullptr, lossyArg);
  if (lossy)
    return 0;
  a.resize(static_cast<std::size_t>(n - 1));
  *out = a;
  return 1;
}

std::string fromAnsiCodePage(const char* text) {
  const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (n <= 0)
    return std::string();
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, &w[0], n);
  // narrow stops at the NUL that w still holds, so w needs no trimming.
  return narrow(w.c_str());
}
