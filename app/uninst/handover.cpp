// The handover to the verified copy.
#include "handover.h"

#include <vector>

#include "app/uninst/input_checks.h"
#include "common/admin_folder.h"
#include "common/handles.h"
#include "common/identity_tokens.h"
#include "common/trace_places.h"
#include "common/uninstaller_copy.h"
#include "common/log.h"
#include "common/product.h"
#include "installer/exit_codes.h"

namespace {

// Puts the moved uninstaller back under its name, with the folder it was moved into.
void PutSelfBack(const UninstallFolders& own, const std::wstring& movedTo) {
    std::vector<std::wstring> dropped;  // the copy's lines are the run's; none of this one's
    HoldThreadLines(&dropped);
    ScopedImpersonation asUser(processUserToken);
    if (!asUser.Ok() || !MoveFileExW(movedTo.c_str(), own.selfPath.c_str(), 0)) return;
    const size_t cut = movedTo.rfind(L'\\');
    if (cut != std::wstring::npos && !own.tempDir.empty() && movedTo.compare(0, own.tempDir.size(), own.tempDir) == 0) {
        RemoveDirectoryW(movedTo.substr(0, cut).c_str());
    }
    HoldThreadLines(nullptr);
}

}  // namespace

int HandOverToVerifiedCopy(const UninstallFolders& own, const wchar_t* commandLine, DWORD* exitCode) {
    std::wstring copy;
    ScopedHandle file;  // held while the copy starts: the program started is the one hashed
    DWORD error = 0;
    if (CheckUninstallerCopy(InstallationUserSid(), &copy, &file, &error) != CopyCheck::kTrusted) return 0;

    // The copy logs the run; this one's move out is none of its lines.
    std::wstring movedTo;
    {
        std::vector<std::wstring> dropped;
        HoldThreadLines(&dropped);
        ScopedImpersonation asUser(processUserToken);
        const bool moved = asUser.Ok() && MoveSelfAside(own, &movedTo);
        HoldThreadLines(nullptr);
        if (!moved) return 0;
    }
    std::wstring line = L"\"" + copy + L"\"";
    const std::wstring arguments = ArgumentsAfterProgram(commandLine);
    if (!arguments.empty()) line += L" " + arguments;
    line += std::wstring(L" ") + kInstallDirSwitch + own.installDir;

    PROCESS_INFORMATION started = {};
    {
        ScopedAdministrator administrator;
        TraceIdentity(trace::kStartUninstallerCopy);
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        if (!CreateProcessW(copy.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &started)) {
            PutSelfBack(own, movedTo);
            return 0;
        }
    }
    file.Reset();
    ScopedHandle process(started.hProcess);
    ScopedHandle thread(started.hThread);
    WaitForSingleObject(process.Get(), INFINITE);
    DWORD code = kExitFailed;
    if (!GetExitCodeProcess(process.Get(), &code)) code = kExitFailed;
    *exitCode = code;
    // As the uninstaller itself does: it stays while the record it needs stays.
    bool recordLeft = false;
    {
        ScopedImpersonation asUser(processUserToken);
        recordLeft = GetFileAttributesW((own.installDir + L"\\" + kRecordFile).c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    if (recordLeft) PutSelfBack(own, movedTo);
    return 1;
}
