// uninstall.xml: the placed files, the manifest's registry items and the shortcut texts,
// written whole by TinyXML so the uninstaller reads back exactly this run's lists.
#include "installer/record.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <new>

#include <tinyxml.h>

#include "common/files.h"
#include "common/handles.h"
#include "common/product.h"
#include "common/sha256.h"
#include "common/manifest.h"
#include "common/text.h"

std::wstring writtenRecordDigest;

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
    writtenRecordDigest.clear();
    // A record is replaced, never merged with an earlier installation's.
    if (PathExists(recordPath)) DeleteFileW(recordPath);

    TiXmlDocument document;
    TiXmlDeclaration* declaration = new (std::nothrow) TiXmlDeclaration("1.0", "UTF-8", "");
    if (declaration != nullptr) document.LinkEndChild(declaration);

    TiXmlElement* paths = AddElement(document, kRecordPaths);
    if (paths == nullptr) return 0;
    for (const std::wstring& path : installedFiles) {
        if (IsUserFile(path)) continue;
        TiXmlElement* file = AddElement(*paths, kRecordFileElement);
        if (file != nullptr) file->SetAttribute(kRecordName, WideToUtf8(path));
    }

    if (!RegistryEntryList.empty()) {
        TiXmlElement* registrys = AddElement(document, kRecordRegistrys);
        for (const RegistryEntry& entry : RegistryEntryList) {
            TiXmlElement* registry = registrys ? AddElement(*registrys, kRecordRegistry) : nullptr;
            if (registry == nullptr) continue;
            registry->SetAttribute(kRecordRoot, AnsiToUtf8(entry.Root));
            registry->SetAttribute(kRecordPath, AnsiToUtf8(entry.Path));
            registry->SetAttribute(kRecordKey, AnsiToUtf8(entry.Key));
        }
    }

    TiXmlElement* shortcut = AddElement(document, kRecordShortcut);
    if (shortcut == nullptr) return 0;
    const struct {
        const char* name;
        const std::wstring& text;
    } links[] = {
        {kRecordDesktopLnk, ShortcutNames.DesktopLnk},
        {kRecordProgramGroupLnk, ShortcutNames.ProgramGroupLnk},
        {kRecordProgramGroupName, ShortcutNames.ProgramGroupName},
        {kRecordUninstallLnk, ShortcutNames.UninstallLnk},
        {kRecordToolTip, ShortcutNames.ToolTip},
    };
    for (const auto& link : links) {
        TiXmlElement* element = AddElement(*shortcut, link.name);
        if (element != nullptr) element->SetAttribute(kRecordName, WideToUtf8(link.text));
    }

    // Opened by its wide name, in text mode as TinyXML opens it (CRLF line ends). A full
    // disk shows only when the buffered bytes are written, at the flush or the close.
    FILE* file = recordPath != nullptr ? _wfopen(recordPath, L"w") : nullptr;
    if (file == nullptr) return 0;
    const bool printed = document.SaveFile(file);
    const bool flushed = fflush(file) == 0 && ferror(file) == 0;
    if (fclose(file) != 0 || !printed || !flushed) return 0;
    ScopedHandle saved(OpenFileLocked(recordPath));
    unsigned char digest[32];
    if (saved.Valid() && Sha256File(saved.Get(), digest)) writtenRecordDigest = DigestHex(digest);
    return 1;
}
