// uninstall.xml: the placed files, the manifest's registry items and the shortcut texts,
// written whole by TinyXML so the uninstaller reads back exactly this run's lists.
#include "installer/record.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <new>

#include <tinyxml.h>

#include "common/files.h"
#include "common/manifest.h"
#include "common/text.h"

namespace {

// User files that a manifest item may place but the uninstaller must leave behind.
bool IsUserFile(const std::wstring& path) {
    static const wchar_t* const kUserFiles[] = {L"CustomHosts.txt", L"CustomRule.txt",
                                                L"CustomWhiteDomain.txt"};
    for (const wchar_t* name : kUserFiles) {
        if (std::wcsstr(path.c_str(), name) != nullptr) return true;
    }
    return false;
}

// A new child element at the end of parent; the parent owns it from here on.
TiXmlElement* AddElement(TiXmlNode& parent, const char* name) {
    TiXmlElement* element = new (std::nothrow) TiXmlElement(name);
    if (element != nullptr) parent.LinkEndChild(element);
    return element;
}

}  // namespace

int WriteUninstallRecord(const wchar_t* recordPath, const InstalledFileList& installedFiles) {
    // A record is replaced, never merged with an earlier installation's.
    if (PathExists(recordPath)) DeleteFileW(recordPath);

    TiXmlDocument document;
    TiXmlDeclaration* declaration = new (std::nothrow) TiXmlDeclaration("1.0", "UTF-8", "");
    if (declaration != nullptr) document.LinkEndChild(declaration);

    TiXmlElement* paths = AddElement(document, "Paths");
    if (paths == nullptr) return 0;
    for (const std::wstring& path : installedFiles) {
        if (IsUserFile(path)) continue;
        TiXmlElement* file = AddElement(*paths, "File");
        if (file != nullptr) file->SetAttribute("name", WideToUtf8(path));
    }

    if (!RegistryEntryList.empty()) {
        TiXmlElement* registrys = AddElement(document, "Registrys");
        for (const RegistryEntry& entry : RegistryEntryList) {
            TiXmlElement* registry = registrys ? AddElement(*registrys, "Registry") : nullptr;
            if (registry == nullptr) continue;
            registry->SetAttribute("Root", AnsiToUtf8(entry.Root));
            registry->SetAttribute("Path", AnsiToUtf8(entry.Path));
            registry->SetAttribute("Key", AnsiToUtf8(entry.Key));
        }
    }

    TiXmlElement* shortcut = AddElement(document, "Shortcut");
    if (shortcut == nullptr) return 0;
    const struct {
        const char* name;
        const std::wstring& text;
    } links[] = {
        {"DesktopLnk", ShortcutNames.DesktopLnk},
        {"ProgramGroupLnk", ShortcutNames.ProgramGroupLnk},
        {"ProgramGroupName", ShortcutNames.ProgramGroupName},
        {"UninstallLnk", ShortcutNames.UninstallLnk},
        {"ToolTip", ShortcutNames.ToolTip},
    };
    for (const auto& link : links) {
        TiXmlElement* element = AddElement(*shortcut, link.name);
        if (element != nullptr) element->SetAttribute("name", WideToUtf8(link.text));
    }

    // Opened by its wide name: the ANSI form of a folder outside the code page would
    // name another file. Text mode, as TinyXML's own SaveFile opens it (CRLF lines).
    FILE* file = recordPath != nullptr ? _wfopen(recordPath, L"w") : nullptr;
    if (file != nullptr) {
        document.SaveFile(file);
        fclose(file);
    }
    return 1;
}
