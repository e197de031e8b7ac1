// Checks of what the uninstaller is given on its command line.
#pragma once

// True when one of the arguments after the program name is exactly "/S".
bool HasSilentSwitch(const wchar_t* commandLine);
