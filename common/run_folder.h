// Folders a run makes for itself inside a folder the user controls (the temporary folder
// that TEMP and TMP name): a new random name each time, created by this run and never
// one found there, so nothing another program keeps beside it is removed or replaced,
// and what the run removes at the end is only what it made.
#pragma once
#include <string>
#include <vector>

#include "common/text.h"

// The names: this prefix and eight hexadecimal digits.
inline constexpr wchar_t kRunFolderPrefix[] = L"Varnu-";

// Whether a folder name is one CreateRunFolder gives: the prefix and eight lower-case
// hexadecimal digits.
bool IsRunFolderName(const std::wstring& name);

// Creates a new folder <parent>\Varnu-<8 random hexadecimal digits> and gives its path.
// A name that exists already is never taken: another is drawn. The folder inherits the
// parent's rights: the run works in it as the user (identity_tokens.h). 1 when made; 0
// when the path does not fit (with its error line), no random number can be had, or the
// folder cannot be created (GetLastError says why).
int CreateRunFolder(const wchar_t* parent, wchar_t (&folder)[kPathChars]);

// Removes a folder made by CreateRunFolder with everything in it, links as links. What
// cannot go now (a running program's file, a file held open) stays for the next run's
// SweepRunFolders: nothing in the temporary folder is scheduled for the restart, which
// the system would carry out by path, through any link the user made there meanwhile.
// 1 when nothing is left.
int RemoveRunFolder(const wchar_t* folder);

// Removes, as the caller, every folder in parent that bears a run folder's name except
// keep (the run's own): what earlier runs could not remove, a moved program that was
// still running among them. What is still held stays for another time.
void SweepRunFolders(const std::wstring& parent, const std::wstring& keep);
