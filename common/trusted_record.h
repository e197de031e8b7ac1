// The trusted record of an installation, kept under the uninstall key in HKLM (32-bit
// view) beside its display values: the digests of uninst.exe and uninstall.xml and the
// registry values the installer wrote or deleted (see common/product.h for the names
// and the encoding).
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "common/record_reader.h"

// The REG_MULTI_SZ data of the registry list for values (texts in UTF-8), including
// the closing empty string.
std::wstring EncodeRegistryList(const std::vector<RecordedValue>& values);
// Decodes that data (chars wide characters, terminators included). 0, and no values,
// when the data is not a whole list of marked triples.
int DecodeRegistryList(const wchar_t* data, size_t chars, std::vector<RecordedValue>* values);

// The registry list of the installation registered under HKLM; 1 when it was read
// (possibly empty), 0 when there is none (an installation made before the list was
// kept) or it is damaged.
int ReadTrustedRegistryList(std::vector<RecordedValue>* values);

// A REG_SZ value of the uninstall key (HKLM, 32-bit view); empty when missing.
std::wstring ReadUninstallValue(const char* name);

// A digest value of the uninstall key (kUninstallerDigestValue, kRecordDigestValue); 1
// and 64 hexadecimal digits when one is recorded.
int ReadTrustedDigest(const char* name, std::wstring* hex);
