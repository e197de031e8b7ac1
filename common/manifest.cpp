// Install.xml: the registry and shortcut sections, and the records they fill.
#include "manifest.h"

#include <windows.h>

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

const TiXmlElement* OpenManifest(const wchar_t* manifestPath, const std::string* manifestBytes,
                                 TiXmlDocument& document, TiXmlEncoding encoding, int line, const wchar_t* module) {
    if (manifestBytes == nullptr) return nullptr;
    LogFormat(L"[Info] 打开文件%s", manifestPath);
    // What TinyXML's LoadFile does before it parses: the text ends at the first NUL, and
    // "\r\n" and a lone "\r" become "\n", so that values read the same as from a file.
    std::string text;
    text.reserve(manifestBytes->size());
    for (size_t at = 0; at < manifestBytes->size() && (*manifestBytes)[at] != '\0'; ++at) {
        const char c = (*manifestBytes)[at];
        if (c != '\r') {
            text += c;
            continue;
        }
        text += '\n';
        if (at + 1 < manifestBytes->size() && (*manifestBytes)[at + 1] == '\n') ++at;
    }
    document.Parse(text.c_str(), nullptr, encoding);
    const TiXmlElement* first = document.FirstChildElement();
    if (first == nullptr) LogFileError(GetLastError(), manifestPath, line, module);
    return first;
}

int ReadManifestConfig(const wchar_t* manifestPath, const std::string* manifestBytes) {
    TiXmlDocument document;
    const TiXmlElement* top =
        OpenManifest(manifestPath, manifestBytes, document, TIXML_ENCODING_UTF8, __LINE__, kModule);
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
