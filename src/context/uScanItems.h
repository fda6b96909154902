#pragma once
// What a scan finds and how it is presented: the found objects, the tree of groups
// and files with the user's ticks, kept in contiguous storage that the scan owns.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "ntfs/uMFTRunList.h"
#include "ntfs/uNTFSVolume.h"

struct TItemInfo {
  std::string Name;
  MFT_REF MFTNumber;
  MFT_REF DirREF;
  int64_t DataSize = 0;
  int64_t CreationTime = 0;
  int64_t ChangeTime = 0;
  uint32_t Attributes = 0;
  bool IsDirectory = false;
  bool Checked = false;
  bool IsDeleted = false;
  double OverwritePercent = 0;
  // The runs of its data among the scan's runs, kept from the sweep for the analysis.
  uint32_t RunFirst = 0;
  uint32_t RunCount = 0;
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
  void Clear() {
    Tree = TTreeNodes();
    Found = std::vector<PItemInfo>();
    Nodes = std::deque<TTreeItemInfo>();
    Items = std::deque<TItemInfo>();
    Roots = std::deque<TItemInfo>();
    Runs = std::vector<RunListElement>();
  }
};
