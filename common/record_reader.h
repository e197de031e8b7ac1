// The uninstall record uninstall.xml as it is read back: the placed files, the manifest's
// registry values and the shortcut names, all as recorded (UTF-8 decoded). The
// uninstaller removes by it; the installer sets a previous installation aside by it.
#pragma once
#include <string>
#include <vector>

// One "Registry" element: texts in UTF-8, as the installer recorded them.
struct RecordedValue {
    std::string Root;
    std::string Path;
    std::string Key;
};

struct UninstallRecord {
    std::vector<std::wstring> files;       // "File" names, relative or full
    std::vector<RecordedValue> values;
    std::wstring desktopLnk;               // "Shortcut" children's names
    std::wstring programGroupLnk;
    std::wstring programGroupName;
};

// 1 when the record was read and holds a "Paths" element; 0 when it is missing or
// damaged (not well-formed, or without "Paths"), and then record is left empty.
int ReadUninstallRecord(const wchar_t* path, UninstallRecord* record);
