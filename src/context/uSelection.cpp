/*
 * Implements ISelector over PTreeItemInfo nodes passed as void*, with each node's Checked flag and
 * its CheckedChildren count as the stored state. The operations on the whole tree go through
 * ToggleCheck, so the counts and the ancestors' ticks stay in step.
 */
#include "uSelection.h"

namespace {
PTreeItemInfo NodeOf(void* AData) {
  return static_cast<PTreeItemInfo>(AData);
}

// Depth first, each node before its descendants; children are visited even when their parent has
// no Data or is not ticked.
void AddChecked(const TTreeNodes& ANodes, TTreeNodes& AOut) {
  for (PTreeItemInfo Node : ANodes) {
    if (Node->Data && Node->Data->Checked) AOut.push_back(Node);
    AddChecked(Node->SubItems, AOut);
  }
}
} // namespace

bool TSelection::GetChecked(void* AData) {
  const PTreeItemInfo Node = NodeOf(AData);
  // A null node or one without Data reads as not ticked.
  return Node && Node->Data && Node->Data->Checked;
}

void TSelection::SetChecked(void* AData, bool AChecked) {
  const PTreeItemInfo Node = NodeOf(AData);
  if (Node && Node->Data) Node->Data->Checked = AChecked;
}

void TSelection::EnumChildren(void* AParentData, TChildEnumProc AProc, void* AEnumContext) {
  const PTreeItemInfo Node = NodeOf(AParentData);
  if (!Node) return;
  for (PTreeItemInfo Child : Node->SubItems)
    AProc(Child, AEnumContext);
}

int32_t TSelection::GetChildrenChecked(void* AParentData) {
  const PTreeItemInfo Node = NodeOf(AParentData);
  // The count is kept by IncChildrenChecked and DecChildrenChecked, never recounted here.
  return Node ? Node->CheckedChildren : 0;
}

int32_t TSelection::GetChildrenCount(void* AParentData) {
  const PTreeItemInfo Node = NodeOf(AParentData);
  return Node ? static_cast<int32_t>(Node->SubItems.size()) : 0;
}

void* TSelection::GetParentData(void* AData) {
  const PTreeItemInfo Node = NodeOf(AData);
  return Node ? Node->Parent : nullptr;
}

void TSelection::IncChildrenChecked(void* AParentData) {
  if (const PTreeItemInfo Node = NodeOf(AParentData)) ++Node->CheckedChildren;
}

void TSelection::DecChildrenChecked(void* AParentData) {
  if (const PTreeItemInfo Node = NodeOf(AParentData)) --Node->CheckedChildren;
}

void TSelection::CheckAll(const TTreeNodes& ANodes, bool AChecked) {
  for (PTreeItemInfo Node : ANodes)
    if (GetChecked(Node) != AChecked) ToggleCheck(*this, Node);
}

void TSelection::SmartCheck(const TTreeNodes& ANodes) {
  for (PTreeItemInfo Node : ANodes) {
    if (!Node->Data) continue;
    if (Node->Data->IsDirectory) {
      SmartCheck(Node->SubItems);
    } else {
      // The bound is strict: 4.9 counts as good, 5.0 does not.
      const bool Good = Node->Data->OverwritePercent < GoodFileThreshold;
      if (Good != Node->Data->Checked) ToggleCheck(*this, Node);
    }
  }
}

TTreeNodes TSelection::CheckedNodes(const TTreeNodes& ANodes, int64_t& ACheckedSize) {
  TTreeNodes Result;
  AddChecked(ANodes, Result);
  ACheckedSize = 0;
  // Every node in Result has Data, since AddChecked adds only those.
  for (PTreeItemInfo Node : Result)
    ACheckedSize += Node->Data->DataSize;
  return Result;
}
