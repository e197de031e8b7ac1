// Payload extraction.
#include "payload.h"

#include <windows.h>
#include <shlwapi.h>

#include "common/context.h"
#include "common/files.h"
#include "common/removal.h"
#include "common/resource.h"
#include "common/text.h"

int ExtractPayload() {
    wchar_t unpackDir[kPathChars];
    if (!FormatText(unpackDir, L"%s\\%s", installContext.tempDir, L"bin")) {
        CleanTempArea();
        return 0;
    }
    // tempDir is user-writable: a bin that is a junction or link would send the
    // elevated writes elsewhere. Remove the link and make a real folder.
    RemoveReparsePoint(unpackDir);
    if (!PathIsDirectoryW(unpackDir) && !CreateDirectoryW(unpackDir, nullptr)) {
        CleanTempArea();
        return 0;
    }
    wchar_t archivePath[kPathChars];
    if (!FormatText(archivePath, L"%s\\%s%s", installContext.tempDir, L"bin\\", L"Varnu.zip") ||
        !WriteResourceToFile(archivePath)) {
        CleanTempArea();
        return 0;
    }
    return 1;
}
