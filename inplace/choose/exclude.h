#ifndef EOLMORPH_INPLACE_CHOOSE_EXCLUDE_H_
#define EOLMORPH_INPLACE_CHOOSE_EXCLUDE_H_

// The paths --exclude leaves out.

#include <string>
#include <vector>

/// Whether text matches the shell pattern as fnmatch(3) matches it in the C locale, without
/// FNM_PERIOD: '*' any run of bytes, '?' one byte, '[...]' one byte of a set ("[!...]" or
/// "[^...]" one not in it; ranges, and classes such as [:digit:]), '\' takes the next byte
/// as it is (a pattern ending in a lone '\' matches nothing). With pathname (FNM_PATHNAME)
/// no wildcard or set matches a '/'; only a '/' does (an escaped one too, where glibc's
/// '*' would not stop at it).
int globMatches(const std::string& pattern, const std::string& text, int pathname);

/// Whether path is left out by one of the patterns: path itself, or a directory it lies in
/// (each leading part but "." and ".."), the same whether a walk, git or a list gave it. A
/// pattern without '/' is matched against a part's last component; one with a '/' against
/// the part whole, less any leading "./", a '/' matched only by a '/'. Trailing slashes in
/// a pattern are ignored. On Windows a path's '\' separates its components as '/' does.
int isExcluded(const std::vector<std::string>& patterns, const std::string& path);

#endif  // EOLMORPH_INPLACE_CHOOSE_EXCLUDE_H_
