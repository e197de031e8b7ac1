// The staging folder and the payload's place in the image.
#include "payload.h"

#include <windows.h>
#include <shlwapi.h>

#include "common/context.h"
#include "common/files.h"
#include "common/log.h"
#include "common/resource.h"
#include "common/run_folder.h"
#include "common/text.h"

namespace {
const wchar_t kModule[] = L".\\payload";
}  // namespace

PayloadArchive payloadArchive;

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
    // The archive is read where the image holds it, never through a file: the user can
    // write both the installer's file and the temporary folder during the run. The line
    // still names the archive as its earlier builds staged it.
    const void* data = nullptr;
    unsigned long size = 0;
    if (!FindPayloadResource(&data, &size)) {
        wchar_t archivePath[kPathChars];
        FormatText(archivePath, L"%s\\%s", installContext.stagingDir, L"Varnu.zip");
        LogFormat(L"[err] 写入安装包失败%s,未改动原有安装", archivePath);
        CleanTempArea();
        return 0;
    }
    payloadArchive.data = data;
    payloadArchive.size = size;
    return 1;
}
