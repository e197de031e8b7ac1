// The installation manifest Install.xml: its records (file items, registry items,
// shortcut texts) and the reader of its registry and shortcut sections. The manifest is
// read from its bytes as they came out of the payload, never from the unpacked file.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "text.h"

// The manifest's name in the archive's product folder.
inline constexpr wchar_t kManifestFile[] = L"Install.xml";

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

// Parses the manifest's bytes the same way for both readers, as TinyXML loads a file
// (line ends made "\n", the text ends at a NUL): null without a line when there are no
// bytes (manifestBytes null); otherwise "[Info] 打开文件<path>", and the first element,
// or null after the file-error line (the reader's own line and module) when they do not
// parse or hold no element. manifestPath only names the manifest in those lines. The
// document owns what the result points into.
const TiXmlElement* OpenManifest(const wchar_t* manifestPath, const std::string* manifestBytes,
                                 TiXmlDocument& document, TiXmlEncoding encoding, int line, const wchar_t* module);

// Reads every "Registrys" and "Shortcut" top-level element of the manifest's bytes; 1
// when they parsed and held an element.
int ReadManifestConfig(const wchar_t* manifestPath, const std::string* manifestBytes);
