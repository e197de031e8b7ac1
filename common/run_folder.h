// Folders a run makes for itself inside a folder the user controls (the temporary folder
// that TEMP and TMP name): a new random name each time, created by this run and never
// one found there, so nothing another program keeps beside it is removed or replaced,
// and what the run removes at the end is only what it made. Built on the file
// primitives (files.h) and tree removal (removal.h); the end-of-run cleanup of the
// temporary folder and a copy's in-use fallback are made of them.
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

// Removes the staging folder this run made (stagingDir of the install context) with
// everything in it, and forgets it, with the run folders earlier runs left there
// (SweepRunFolders); nothing else in the temporary folder is touched. What cannot go now
// stays for a later run. Harmless when called twice or before the folder was made.
void CleanTempArea();

// Copies source to destination. With overwrite 0 an existing destination is kept (0);
// otherwise an existing one is deleted, or, when it is in use, moved into a new folder
// of its own in the user's temporary folder (tempDir of the install context), where the
// next run's sweep removes it.
int CopyFileWithFallback(const wchar_t* source, const wchar_t* destination, int overwrite);
