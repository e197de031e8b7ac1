// Names that the manifest and the uninstall record give to shell links and the program
// group. The installer makes them and the uninstaller removes them, so both take them
// by the same rule: each stays inside the shell folder it is joined to.
#pragma once
#include <string>

// Characters no file name holds; ':' would also open a stream.
bool IsForbiddenNameChar(wchar_t c);

// A link name: not empty, no separator, no "..", no forbidden character, and not
// ending in "." or " ": Windows drops those, so a name of dots and blanks would name the
// shell folder itself.
bool IsPlainName(const std::wstring& name);

// A program-group name: one folder, or nested folders "Company\Product", below the
// Programs folder. Each segment is taken as Windows stores it, without its trailing dots
// and blanks ("Foo Co. Ltd." is the folder "Foo Co. Ltd"). Refused (0): an empty name or
// segment ("a\\b", a leading or trailing "\"), "." and "..", a segment of dots and
// blanks only, a forbidden character (so "/", drives and streams), and a name of more
// than 259 characters. On success folder is the relative path Windows would make.
int ProgramGroupFolder(const std::wstring& name, std::wstring* folder);
