// Payload extraction.
#include "payload.h"

#include <windows.h>
#include <shlwapi.h>

#include "common/context.h"
#include "common/files.h"
#include "common/log.h"
#include "common/protected_folder.h"
#include "common/removal.h"
#include "common/resource.h"
#include "common/text.h"

namespace {
const wchar_t kModule[] = L".\\payload";
}  // namespace

int ExtractPayload() {
    wchar_t unpackDir[kPathChars];
    if (!FormatText(unpackDir, L"%s\\%s", installContext.tempDir, L"bin")) {
        LogPathTooLong(installContext.tempDir.c_str(), __LINE__, kModule);
        CleanTempArea();
        return 0;
    }
    // tempDir is user-writable: staging starts from a folder this run made, so nothing
    // found there (a planted file, a link that would send the elevated writes elsewhere,
    // a file named bin) can reach the installation.
    if (!RemoveWholeTree(unpackDir)) {
        LogFormat(L"[err] 无法清空临时目录%s,未改动原有安装", unpackDir);
        CleanTempArea();
        return 0;
    }
    if (!CreateProtectedFolder(unpackDir)) {
        LOG_FILE_ERROR(unpackDir);
        LogFormat(L"[err] 无法创建临时目录%s,未改动原有安装", unpackDir);
        CleanTempArea();
        return 0;
    }
    wchar_t archivePath[kPathChars];
    if (!FormatText(archivePath, L"%s\\%s%s", installContext.tempDir, L"bin\\", L"Varnu.zip") ||
        !WriteResourceToFile(archivePath)) {
        LogFormat(L"[err] 写入安装包失败%s,未改动原有安装", archivePath);
        CleanTempArea();
        return 0;
    }
    return 1;
}
