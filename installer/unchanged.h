// Files an update leaves in place: a file of the previous installation that the previous
// run placed with the data this archive holds (the CRC it recorded, placed_crcs.h) and
// that is still as placed (the same length, attributes and last-write time the archive
// gives it) is not unpacked. It is set aside like the rest and goes back to its place
// once the old uninstaller has run, instead of being replaced by a copy and deleted
// after the commit.
#pragma once
#include <string>
#include <vector>

#include "common/manifest.h"
#include "installer/placed_crcs.h"
#include "installer/record.h"
#include "installer/unpack.h"

// For the unpacking of an update into installContext.stagingDir: a file item of the
// tree waits when placed, the previous run's CRCs, gives its destination in
// installContext.installDir the item's CRC and the file there is as the archive would
// write it. Each destination folder is listed once.
MayDeferFile SameFileInPlace(PlacedCrcs placed);

// After the application has stopped and a killed run was put right, as the user: keeps
// in deferred the files that placed, read again, still gives the item's CRC and whose
// destination, listed again, is still the same file (and reached through no link), and
// moves the others to changed, to be unpacked after all. A file that is also a manifest
// item's source or destination is always changed.
void ConfirmUnchanged(std::vector<DeferredFile>& deferred, const FileEntryList& entries, const PlacedCrcs& placed,
                      std::vector<DeferredFile>* changed);

// Where the tree copy would place a deferred file.
std::wstring UnchangedDestination(const DeferredFile& file);

// Once the old uninstaller has run: moves each destination's file back from the
// set-aside folder, a folder set aside whole in one rename when every file in it is
// unchanged. A file moved back is the previous installation's, in its place: it is
// neither noted placed nor put back by a rollback. 1 when every one is in place again.
int PutBackUnchanged(const std::vector<std::wstring>& destinations);

// Adds the names (relative to the installation folder) of the files left in place to
// those the tree copy recorded from position from on, where a copy of the whole tree
// would have put them: folder by folder, each folder's names in the order NTFS lists
// them (and Wine), upper-cased and compared ordinally. The same payload so makes the
// same record whether its files were copied or left.
void RecordUnchanged(const std::vector<std::wstring>& destinations, InstalledFileList& installed, size_t from);
