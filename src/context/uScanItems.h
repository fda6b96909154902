#pragma once
// What a scan finds and how it is presented: the found objects, the tree of groups
// and files with the user's ticks, kept in contiguous storage that the scan owns.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "ntfs/uMFTRunList.h"
#include "ntfs/uNTFSVolume.h"

// Where a found object's name comes from: its record (or an extension record of it),
// an entry of its folder's index that still names it, or its content (a name made up
// from the record number and the message's subject or the contact's name).
enum TNameFrom : uint8_t { nfRecord, nfIndex, nfContent };

struct TItemInfo {
  // Wide fields first, narrow ones last: a scan keeps one of these per file found, so
  // padding between them is memory paid hundreds of thousands of times.
  std::string Name;
  MFT_REF MFTNumber;
  MFT_REF DirREF;
  int64_t DataSize = 0;
  int64_t CreationTime = 0;
  int64_t ChangeTime = 0;
  // $STANDARD_INFORMATION's times (0 when the record had none): the recovered file
  // takes the first two, the report tells all four.
  int64_t ModificationTime = 0;
  int64_t AccessTime = 0;
  int64_t MftChangeTime = 0;
  int64_t StdCreationTime = 0;
  double OverwritePercent = 0;
  // Its data as the scan found it: the runs (among the scan's runs, kept from the sweep
  // for the analysis and the recovery) of data kept in clusters.
  int64_t InitializedSize = 0;
  uint32_t RunFirst = 0;
  uint32_t RunCount = 0;
  uint32_t Attributes = 0;
  uint16_t Sequence = 0; // the record's sequence number when it was scanned
  TNameFrom NameFrom = nfRecord;
  uint8_t CompressionUnit = 0; // CompressionUnitOf its $DATA: 0 for data stored as it is
  bool IsDirectory = false;
  bool Checked = false;
  bool IsDeleted = false;
  bool HasData = false;
  bool ResidentData = false;
  bool RunsKept = false;
};
using PItemInfo = TItemInfo*;

struct TTreeItemInfo;
using PTreeItemInfo = TTreeItemInfo*;
using TTreeNodes = std::vector<PTreeItemInfo>;
struct TTreeItemInfo {
  PTreeItemInfo Parent = nullptr;
  TTreeNodes SubItems;
  int32_t CheckedChildren = 0;
  PItemInfo Data = nullptr; // not owned
};

// Everything one scan made; pointers into it stay valid until Clear.
struct TScanStore {
  std::deque<TItemInfo> Items; // the objects found, in record order
  std::deque<TItemInfo> Roots; // the group records
  std::deque<TTreeItemInfo> Nodes;
  std::vector<PItemInfo> Found; // Items, as the context hands them out
  TTreeNodes Tree;              // the groups
  std::vector<RunListElement> Runs;

  PItemInfo NewItem(std::deque<TItemInfo>& AStore) {
    PItemInfo Item = &AStore.emplace_back();
    if (&AStore == &Items) Found.push_back(Item);
    return Item;
  }
  PTreeItemInfo NewNode(TTreeNodes& AList, PItemInfo AData, PTreeItemInfo AParent) {
    PTreeItemInfo Node = &Nodes.emplace_back();
    Node->Data = AData;
    Node->Parent = AParent;
    AList.push_back(Node);
    return Node;
  }
  // The runs kept for a found file's data, as a run list.
  IMFTRunListPtr RunsOf(const TItemInfo& AItem) const {
    auto List = MFTRunList::New();
    for (uint32_t R = 0; R < AItem.RunCount; ++R) {
      const RunListElement& E = Runs[AItem.RunFirst + R];
      if (E.LCN == 0)
        List->AppendSparse(E.Length);
      else
        List->AppendRun(E.LCN, E.Length);
    }
    return List;
  }
  void Clear() {
    Tree = TTreeNodes();
    Found = std::vector<PItemInfo>();
    Nodes = std::deque<TTreeItemInfo>();
    Items = std::deque<TItemInfo>();
    Roots = std::deque<TItemInfo>();
    Runs = std::vector<RunListElement>();
  }
};
