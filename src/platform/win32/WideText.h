#pragma once

#include <string>

// UTF-8, the program's text, and UTF-16, the text of every Win32 call,
// converted at the platform boundary. Malformed UTF-8 becomes U+FFFD, a lone
// surrogate the same in UTF-8. Pure; any thread.
std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& utf16);

// A UTF-8 path as a path for the wide file functions: '/' becomes '\', and a
// path too long for the classic limit (260 characters) is made absolute and
// given the \\?\ prefix (\\?\UNC\ for a share), so that long paths work.
std::wstring WidePath(const std::string& utf8Path);
