#pragma once
// A folder's index ($I30): its entries name the records of the folder's files, each
// with a copy of the file's $FILE_NAME. An entry removed from the index often stays in
// the block's slack, past its used part, still naming its record.
#include <cstdint>
#include <functional>
#include <unordered_set>
#include <vector>

#include "uNTFSVolume.h"
#include "uRecordView.h"

struct TIndexName {
  uint64_t Reference = 0; // the record reference the entry holds, sequence included
  TNameCopy Name;
};

// Every entry of an index buffer (a block with its update sequence applied, or the
// content of $INDEX_ROOT) that names one of AReferences with a well-formed $FILE_NAME,
// in the used part and in the slack alike: each 8-byte boundary is tried.
void FindIndexEntries(const uint8_t* AData, size_t ASize,
                      const std::unordered_set<uint64_t>& AReferences,
                      std::vector<TIndexName>& AOut);

// Hands each index block of a folder's $INDEX_ALLOCATION to AVisit, update sequence
// applied; blocks without the "INDX" signature are left out.
void ForEachIndexBlock(PNTFSVolume AVolume, const TAttributeView& AAllocation,
                       const std::function<void(const uint8_t* ABlock, size_t ASize)>& AVisit);
