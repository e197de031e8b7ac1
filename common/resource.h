// The payload archive carried in the installer's own resources.
#pragma once

// Writes resource "VARNU" 101 of this module to path, read in bounded chunks from the
// program's file (from the loaded resource if the file cannot be read); 1 when the file
// was created and written whole.
int WriteResourceToFile(const wchar_t* path);
