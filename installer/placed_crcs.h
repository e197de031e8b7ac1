// The CRC-32 of each file of the tree an installation placed, kept beside its record in
// files.crc. An update leaves a file in place only when the file there is the one the
// previous run placed (unchanged since, as the folder lists it) and that run placed the
// data this archive holds: the time and length of a file alone cannot tell two builds of
// it apart. The record lists the file, so it goes with the installation.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "installer/record.h"

inline constexpr wchar_t kPlacedCrcFile[] = L"files.crc";

// Names relative to the installation folder, as the record lists them, with the CRC of
// the data placed there.
using TreeCrcList = std::vector<std::pair<std::wstring, uint32_t>>;
// The same by folded name (FoldPath).
using PlacedCrcs = std::unordered_map<std::wstring, uint32_t>;

// One UTF-8 line per file: the CRC as 8 lower-case hexadecimal digits, a tab, the name.
std::string EncodePlacedCrcs(const TreeCrcList& files);
// All or nothing: 0 (and crcs empty) unless every line is one EncodePlacedCrcs writes.
int DecodePlacedCrcs(const std::string& bytes, PlacedCrcs* crcs);

// The tree's names in installed from position from on, each with the CRC of the staged
// file below installContext.stagingDir's product folder it came from (stagedCrcs, by
// folded staged path); a name without one is left out.
TreeCrcList TreeCrcs(const InstalledFileList& installed, size_t from,
                     const std::unordered_map<std::wstring, uint32_t>& stagedCrcs);

// What the installation in installContext.installDir recorded, read as the caller; empty
// when there is no such file, it is a link, or it cannot be read or decoded whole.
PlacedCrcs ReadPlacedCrcs();

// Writes files for this run's tree into installContext.installDir through the update
// transaction (what lies there is set aside first; the file is noted placed) and adds its
// name to installed and its length to lengths. Nothing is written when the tree itself
// placed a file of that name. 1 when written or left; 0 after an error line.
int WritePlacedCrcs(const TreeCrcList& files, InstalledFileList& installed, KnownLengths* lengths);
