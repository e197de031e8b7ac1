// The entry of the application in the system's list of installed programs.
#pragma once
#include <string>


// 1 when the key and every value of it were written, with the digests the next update
// trusts its predecessor by; otherwise an error line and 0.
int RegisterUninstallEntry();

// The six display values of an installation put back from its files alone, without
// digests: nothing this run verified vouches for those files.
int RegisterRestoredEntry(const std::wstring& displayName);
