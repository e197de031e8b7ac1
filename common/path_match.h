// Whether two paths name the same file the way the file system looks them up: case,
// the separator used and empty segments make no difference.
#pragma once
#include <string>

// True when a and b name the same file: compared without case (the file system's own
// upper-casing), "/" and "\" alike, and a leading or repeated separator ignored.
bool SameFilePath(const std::wstring& a, const std::wstring& b);
