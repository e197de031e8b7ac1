// Names that the manifest and the uninstall record give to shell links and the program
// group. The installer makes them and the uninstaller removes them, so both take them
// by the same rule: each stays one entry inside the shell folder it is joined to.
#pragma once
#include <string>

// Characters no file name holds; ':' would also open a stream.
bool IsForbiddenNameChar(wchar_t c);

// Not empty, no separator, no "..", no forbidden character, and not ending in "." or
// " ": Windows drops those, so a name of dots and blanks would name the shell folder
// itself, and removing the program group would remove the whole Programs folder.
bool IsPlainName(const std::wstring& name);
