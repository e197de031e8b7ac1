// The payload archive carried in the installer's own resources.
#pragma once

// Writes resource "VARNU" 101 of this module to path in one write straight from the
// loaded resource; 1 when the file was created and written.
int WriteResourceToFile(const wchar_t* path);
