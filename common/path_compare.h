// Comparing whole paths: one form for paths written with doubled or trailing
// separators, the long form of a short 8.3 spelling, and case-insensitive compares the
// way the file system looks names up.
#pragma once
#include <string>

// Collapses doubled separators and drops a trailing one, so that paths written from a
// folder given with a trailing backslash compare equal to the plain form.
std::wstring CollapseSeparators(const std::wstring& path);

// Case-insensitive ordinal comparison of two whole paths.
bool SamePath(const std::wstring& a, const std::wstring& b);

// The long form of an existing path, so that a short 8.3 spelling compares equal; the
// path unchanged when it cannot be read.
std::wstring LongPathForm(const std::wstring& path);

// True when a and b name the same file: compared as SamePath does, with "/" and "\"
// alike and a leading or repeated separator ignored.
bool SameFilePath(const std::wstring& a, const std::wstring& b);

// A path folded for comparison without regard to case, as a key for sets and maps.
std::wstring FoldPath(const std::wstring& path);

// True when path lies strictly below folder (compared without case), folder given
// without a trailing separator.
bool StartsWithFolder(const std::wstring& path, const std::wstring& folder);
