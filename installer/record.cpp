// uninstall.xml: the placed files, the manifest's registry items and the shortcut texts,
// written whole by TinyXML so the uninstaller reads back exactly this run's lists.
#include "installer/record.h"

#include <windows.h>

#include <cwchar>
#include <new>

#include <tinyxml.h>

#include "common/context.h"
#include "common/files.h"
#include "common/handles.h"
#include "common/product.h"
#include "common/sha256.h"
#include "common/manifest.h"
#include "common/text.h"
#include "installer/uninstall_entry.h"

std::wstring writtenRecordDigest;
unsigned long writtenRecordSizeKiB = 0;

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

int WriteUninstallRecord(const wchar_t* recordPath, const InstalledFileList& installedFiles,
                         const KnownLengths* placedLengths) {
    writtenRecordDigest.clear();
    writtenRecordSizeKiB = 0;
    // A record is replaced, never merged with an earlier installation's.
    if (PathExists(recordPath)) DeleteFileW(recordPath);

    TiXmlDocument document;
    TiXmlDeclaration* declaration = new (std::nothrow) TiXmlDeclaration("1.0", "UTF-8", "");
    if (declaration != nullptr) document.LinkEndChild(declaration);

    TiXmlElement* paths = AddElement(document, kRecordPaths);
    if (paths == nullptr) return 0;
    // Sized as written: the registration need not read the record back, and what this run
    // placed counts by the lengths it was given.
    RecordedSize size(installContext.installDir.c_str(), installContext.userDataDir.c_str(), placedLengths);
    for (const std::wstring& path : installedFiles) {
        if (IsUserFile(path)) continue;
        TiXmlElement* file = AddElement(*paths, kRecordFileElement);
        if (file != nullptr) file->SetAttribute(kRecordName, WideToUtf8(path));
        size.AddName(path);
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

    // Laid out as TinyXML saves a document (four-blank indent, CRLF line ends) in memory,
    // so the digest is that of the very bytes written; the file lies in the user's
    // folder and is not read back. Others may read it while it is written, not change it.
    TiXmlPrinter printer;
    printer.SetIndent("    ");
    printer.SetLineBreak("\r\n");
    if (recordPath == nullptr || !document.Accept(&printer)) return 0;
    unsigned char digest[32];
    if (!Sha256Bytes(printer.CStr(), printer.Size(), digest)) return 0;
    ScopedHandle file(CreateFileW(recordPath, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) return 0;
    DWORD written = 0;
    // A full disk fails the write itself.
    if (!WriteFile(file.Get(), printer.CStr(), static_cast<DWORD>(printer.Size()), &written, nullptr) ||
        written != printer.Size()) {
        return 0;
    }
    file.Reset();
    size.AddFile(recordPath, printer.Size());
    writtenRecordSizeKiB = size.KiB();
    writtenRecordDigest = DigestHex(digest);
    return 1;
}
