// The payload archive carried in the installer's own resources.
#pragma once

// Finds resource "VARNU" 101 of the running module and gives its bytes where the loader
// mapped them with the image: the program that runs, whatever lies at its file's name
// now. 1 when the resource was found and loaded. The bytes stay in place for the life
// of the process; nothing is copied.
int FindPayloadResource(const void** data, unsigned long* size);
