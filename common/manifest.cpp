// Install.xml: the registry and shortcut sections, and the records they fill.
#include "manifest.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include <tinyxml.h>

#include "files.h"
#include "log.h"

std::vector<RegistryEntry> RegistryEntryList;
ShortcutNameSet ShortcutNames;

namespace {

const wchar_t kModule[] = L"..\\common\\manifest";

// An attribute's text, empty when the attribute is absent: an item never inherits the
// text of the item or attribute read before it.
std::string AttributeText(const TiXmlElement& element, const char* name) {
    std::string text;
    element.QueryStringAttribute(name, &text);  // leaves text empty when absent
    return text;
}

// The text in the ANSI code page for the narrow registry calls; false when the code page
// lacks one of its characters, since a substitute would name another key or value.
bool ExactAnsi(const std::string& utf8, std::string* ansi) {
    return WideToAnsiExact(Utf8ToWide(utf8), ansi) != 0;
}

void ReadRegistrySection(const TiXmlElement& section) {
    for (const TiXmlElement* item = section.FirstChildElement(); item != nullptr;
         item = item->NextSiblingElement()) {
        RegistryEntry entry;
        if (!ExactAnsi(AttributeText(*item, "Root"), &entry.Root) ||
            !ExactAnsi(AttributeText(*item, "Path"), &entry.Path) ||
            !ExactAnsi(AttributeText(*item, "Key"), &entry.Key) ||
            !ExactAnsi(AttributeText(*item, "Value"), &entry.Value) ||
            !ExactAnsi(AttributeText(*item, "Opreation"), &entry.Opreation) ||
            !ExactAnsi(AttributeText(*item, "cover"), &entry.cover)) {
            // Refused whole: neither written nor recorded, so the uninstaller leaves it too.
            LogFormat(L"[err] 注册表项含本地代码页以外的字符%s %s", Utf8ToWide(AttributeText(*item, "Path")),
                      Utf8ToWide(AttributeText(*item, "Key")));
            continue;
        }
        RegistryEntryList.push_back(entry);
    }
}

std::wstring* ShortcutField(const char* name) {
    if (std::strcmp(name, "DesktopLnk") == 0) return &ShortcutNames.DesktopLnk;
    if (std::strcmp(name, "ProgramGroupLnk") == 0) return &ShortcutNames.ProgramGroupLnk;
    if (std::strcmp(name, "UninstallLnk") == 0) return &ShortcutNames.UninstallLnk;
    if (std::strcmp(name, "ProgramGroupName") == 0) return &ShortcutNames.ProgramGroupName;
    if (std::strcmp(name, "ToolTip") == 0) return &ShortcutNames.ToolTip;
    return nullptr;
}

void ReadShortcutSection(const TiXmlElement& section) {
    for (const TiXmlElement* item = section.FirstChildElement(); item != nullptr;
         item = item->NextSiblingElement()) {
        std::wstring* field = ShortcutField(item->Value());
        if (field == nullptr) continue;
        const std::wstring text = Utf8ToWide(AttributeText(*item, "name"));
        // The texts name link files and folders: one that does not fit a path buffer is
        // refused whole rather than cut into another name.
        if (text.size() >= static_cast<size_t>(kPathChars)) {
            LogPathTooLong(text.c_str(), __LINE__, kModule);
            continue;
        }
        *field = text;
    }
}

}  // namespace

const TiXmlElement* OpenManifest(const wchar_t* manifestPath, TiXmlDocument& document,
                                 TiXmlEncoding encoding, int line, const wchar_t* module) {
    if (!PathExists(manifestPath)) return nullptr;
    LogFormat(L"[Info] 打开文件%s", manifestPath);
    // Opened by its wide name and handed to TinyXML as a stream: the ANSI form of the
    // path would name another file, or none, when a folder's name is outside the code page.
    FILE* file = _wfopen(manifestPath, L"rb");
    if (file != nullptr) {
        document.LoadFile(file, encoding);
        fclose(file);
    }
    const TiXmlElement* first = file != nullptr ? document.FirstChildElement() : nullptr;
    if (first == nullptr) LogFileError(GetLastError(), manifestPath, line, module);
    return first;
}

int ReadManifestConfig(const wchar_t* manifestPath) {
    TiXmlDocument document;
    const TiXmlElement* top = OpenManifest(manifestPath, document, TIXML_ENCODING_UTF8, __LINE__, kModule);
    if (top == nullptr) return 0;

    for (; top != nullptr; top = top->NextSiblingElement()) {
        if (std::strcmp(top->Value(), "Registrys") == 0) {
            LogText(L"[Info] 读取xml注册表信息");
            ReadRegistrySection(*top);
        }
        if (std::strcmp(top->Value(), "Shortcut") == 0) {
            LogText(L"[Info] 读取xml快捷方式信息");
            ReadShortcutSection(*top);
        }
    }
    return 1;
}
