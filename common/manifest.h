// The installation manifest Install.xml: its records (file items, registry items,
// shortcut texts) and the reader of its registry and shortcut sections.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "text.h"

// One file item: where its unpacked file is, where it goes, whether it replaces.
struct FileEntry {
    wchar_t sourcePath[kPathChars];
    wchar_t destPath[kPathChars];
    int overwrite;  // 1 when "cover" is exactly "TRUE"
};
using FileEntryList = std::vector<std::unique_ptr<FileEntry>>;

// One registry item, six texts in the ANSI code page, named after their attributes.
struct RegistryEntry {
    std::string Root;
    std::string Path;
    std::string Key;
    std::string Value;
    std::string Opreation;
    std::string cover;
};

// The five shortcut texts.
struct ShortcutNameSet {
    std::wstring DesktopLnk;
    std::wstring ProgramGroupLnk;
    std::wstring UninstallLnk;
    std::wstring ProgramGroupName;
    std::wstring ToolTip;
};

// Process-wide, filled by ReadManifestConfig on the worker thread.
extern std::vector<RegistryEntry> RegistryEntryList;
extern ShortcutNameSet ShortcutNames;

// Opens the manifest the same way for both readers: null without a line when it does not
// exist; otherwise "[Info] 打开文件<path>", and its first element, or null after the
// file-error line (the reader's own line and module) when the file cannot be opened or
// parsed or holds no element. The document owns what the result points into.
const TiXmlElement* OpenManifest(const wchar_t* manifestPath, TiXmlDocument& document,
                                 TiXmlEncoding encoding, int line, const wchar_t* module);

// Reads every "Registrys" and "Shortcut" top-level element; 1 when the manifest was
// opened and held an element.
int ReadManifestConfig(const wchar_t* manifestPath);
