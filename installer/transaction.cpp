// The update transaction's record, and how it ends: the commit after which a killed run
// is no longer rolled back, and the discard of what was set aside once nothing is put
// back any more.
#include "installer/transaction.h"

#include <string>
#include <unordered_map>
#include <vector>

#include "common/files.h"
#include "common/log.h"
#include "common/removal.h"
#include "installer/transaction_state.h"

InstallTransaction installTransaction;

namespace {

const wchar_t kModule[] = L".\\transaction";

}  // namespace

int CommitTransaction() {
    InstallTransaction& t = installTransaction;
    if (!t.journal.Valid()) return 1;
    t.journal.Reset();
    const std::wstring journal = t.asideDir + L"\\" + kJournalFile;
    if (!RetryWhileLocked(journal.c_str(), [&] { return DeleteFileW(journal.c_str()) != FALSE; })) {
        LOG_FILE_ERROR(journal.c_str());
        return 0;
    }
    ClearSetAsideDigest();
    return 1;
}

void DiscardSetAside() {
    InstallTransaction& t = installTransaction;
    t.journal.Reset();
    // Nothing is put back any more: the list of what was set aside goes first, since on
    // a large tree it is a good part of what the run holds.
    std::vector<SetAsideFile>().swap(t.files);
    std::unordered_map<std::wstring, size_t>().swap(t.asideIndex);
    if (t.madeAsideDir) {
        // What still runs from there stays; the next run removes a set-aside folder
        // without a journal (RecoverInterruptedRun).
        RemoveWholeTree(t.asideDir.c_str());
        ClearSetAsideDigest();
        t.madeAsideDir = false;
    }
}
