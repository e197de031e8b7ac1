// Helpers shared by the unit and end-to-end tests that run under Wine: scratch folders,
// file contents, the build's helper programs.
#pragma once
#include <windows.h>

#include <string>

// A Unix path of the build tree as Wine sees it (drive Z: maps the root).
std::wstring UnixToWindowsPath(const std::string& unixPath);

// Full path of a helper program built into the folder that VARNU_TEST_HELPERS names.
std::wstring TestHelper(const wchar_t* exeName);

// A fresh, empty folder %TEMP%\varnu-tests\<name>; whatever was there is removed.
std::wstring MakeTestDir(const std::wstring& name);

// Removes a folder tree without any of the product's guards (test scratch only).
void RemoveTestTree(const std::wstring& path);

bool WriteFileBytes(const std::wstring& path, const std::string& bytes);
std::string ReadFileBytes(const std::wstring& path);
bool FileExists(const std::wstring& path);

// Starts a command line; the caller owns the process handle.
HANDLE StartProcess(const std::wstring& commandLine);
