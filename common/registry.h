// Writing registry string values (narrow texts in the ANSI code page).
#pragma once
#include <windows.h>

// Creates or opens subKey under root and sets name to text as REG_SZ; 1 on success.
int WriteRegistryString(HKEY root, const char* subKey, const char* name, const char* text);
