// Payload extraction.
#include "payload.h"

#include <windows.h>
#include <shlwapi.h>

#include "common/context.h"
#include "common/files.h"
#include "common/log.h"
#include "common/removal.h"
#include "common/resource.h"
#include "common/run_folder.h"
#include "common/text.h"

namespace {
const wchar_t kModule[] = L".\\payload";
}  // namespace

int ExtractPayload() {
    // tempDir is the user's, and other programs keep their files there: staging goes
    // into a folder this run makes under a new name, so nothing found there (a planted
    // file, a link that would send the elevated writes elsewhere, another program's
    // files) is used, removed or replaced.
    wchar_t staging[kPathChars];
    if (!CreateRunFolder(installContext.tempDir.c_str(), staging)) {
        if (GetLastError() != ERROR_FILENAME_EXCED_RANGE) {
            LOG_FILE_ERROR(installContext.tempDir.c_str());
            LogFormat(L"[err] 无法创建临时目录%s,未改动原有安装", installContext.tempDir);
        }
        CleanTempArea();
        return 0;
    }
    installContext.stagingDir = staging;
    wchar_t archivePath[kPathChars];
    if (!FormatText(archivePath, L"%s\\%s", installContext.stagingDir, L"Varnu.zip") ||
        !WriteResourceToFile(archivePath)) {
        LogFormat(L"[err] 写入安装包失败%s,未改动原有安装", archivePath);
        CleanTempArea();
        return 0;
    }
    return 1;
}
