#pragma once
// The user's ticks on the presentation tree: the tree's primitive tick operations for
// the helpers of uSelectorHelper, and the operations on the whole tree.
#include <cstdint>
#include <vector>

#include "uScanItems.h"
#include "uSelectorHelper.h"

class TSelection : public ISelector {
public:
  // ISelector; the data is a PTreeItemInfo.
  bool GetChecked(void* AData) override;
  void SetChecked(void* AData, bool AChecked) override;
  void EnumChildren(void* AParentData, TChildEnumProc AProc, void* AEnumContext) override;
  int32_t GetChildrenChecked(void* AParentData) override;
  int32_t GetChildrenCount(void* AParentData) override;
  void* GetParentData(void* AData) override;
  void IncChildrenChecked(void* AParentData) override;
  void DecChildrenChecked(void* AParentData) override;

  // The tick of a node for views: 0 not ticked, 1 ticked with every child ticked,
  // 2 ticked with some child not; and the toggle a click on it makes.
  int CheckState(PTreeItemInfo ANode) { return CheckStateOf(*this, ANode); }
  void ToggleChecked(PTreeItemInfo ANode) { ToggleCheck(*this, ANode); }
  // Each node that is not in the wanted state is toggled (with all below it).
  void CheckAll(const TTreeNodes& ANodes, bool AChecked);
  // Files below the good-file threshold ticked, the others not.
  void SmartCheck(const TTreeNodes& ANodes);
  // The ticked nodes, each before those below it, and the bytes of their data.
  static TTreeNodes CheckedNodes(const TTreeNodes& ANodes, int64_t& ACheckedSize);
};

// A file below this share of overwritten clusters counts as good.
constexpr double GoodFileThreshold = 5.0;
