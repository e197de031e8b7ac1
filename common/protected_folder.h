// The rights of a file that moved: a moved file keeps the rights it was given where it
// was made (the staging or set-aside folder), not those of the folder it now lies in.
#pragma once

// Gives a moved file the rights of its new folder: no explicit entries, everything
// inherited. 1 on success.
int InheritFromParent(const wchar_t* path);
