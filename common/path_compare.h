// Comparing whole paths: one form for paths written with doubled or trailing
// separators, the long form of a short 8.3 spelling, and a case-insensitive compare.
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
