// Reading uninstall.xml.
#include "record_reader.h"

#include <cstdio>
#include <cstring>

#include "common/text.h"
#include "tinyxml.h"

namespace {

std::string AttributeText(const TiXmlElement* element, const char* name) {
    const char* value = element->Attribute(name);
    return value != nullptr ? value : "";
}

}  // namespace

int ReadUninstallRecord(const wchar_t* path, UninstallRecord* record) {
    *record = UninstallRecord();
    // Opened here by its wide name: the folder's name need not fit the ANSI code page.
    FILE* file = _wfopen(path, L"rb");
    if (file == nullptr) return 0;
    TiXmlDocument document;
    const bool loaded = document.LoadFile(file, TIXML_ENCODING_UTF8);
    fclose(file);
    if (!loaded || document.Error()) return 0;

    UninstallRecord read;
    bool havePaths = false;
    for (const TiXmlElement* top = document.FirstChildElement(); top != nullptr;
         top = top->NextSiblingElement()) {
        const char* name = top->Value();
        if (strcmp(name, "Paths") == 0) {
            havePaths = true;
            for (const TiXmlElement* item = top->FirstChildElement("File"); item != nullptr;
                 item = item->NextSiblingElement("File")) {
                read.files.push_back(Utf8ToWide(AttributeText(item, "name")));
            }
        } else if (strcmp(name, "Registrys") == 0) {
            for (const TiXmlElement* item = top->FirstChildElement("Registry"); item != nullptr;
                 item = item->NextSiblingElement("Registry")) {
                read.values.push_back({AttributeText(item, "Root"), AttributeText(item, "Path"),
                                       AttributeText(item, "Key")});
            }
        } else if (strcmp(name, "Shortcut") == 0) {
            for (const TiXmlElement* item = top->FirstChildElement(); item != nullptr;
                 item = item->NextSiblingElement()) {
                const std::wstring text = Utf8ToWide(AttributeText(item, "name"));
                if (strcmp(item->Value(), "DesktopLnk") == 0) read.desktopLnk = text;
                if (strcmp(item->Value(), "ProgramGroupLnk") == 0) read.programGroupLnk = text;
                if (strcmp(item->Value(), "ProgramGroupName") == 0) read.programGroupName = text;
            }
        }
    }
    if (!havePaths) return 0;
    *record = read;
    return 1;
}
