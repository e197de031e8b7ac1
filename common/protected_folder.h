// Folders only administrators can change. The elevated installer stages and sets aside
// files inside folders the user can write; what it keeps there must not be swapped
// while it works.
#pragma once

// The security descriptor given to such a folder: full access for SYSTEM and the
// Administrators group, inherited by everything created inside, nothing inherited from
// the parent, so the user's own rights on the parent do not reach in.
extern const wchar_t kProtectedFolderSddl[];

// Creates path as a new folder with that descriptor; 0 when the folder already exists
// or cannot be made.
int CreateProtectedFolder(const wchar_t* path);

// Gives a file moved out of such a folder the rights of its new folder: no explicit
// entries, everything inherited. 1 on success.
int InheritFromParent(const wchar_t* path);
