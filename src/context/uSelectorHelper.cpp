/*
 * Builds toggling on the ISelector primitives: setting a node adjusts its parent's ticked-children
 * count, may recurse into the children through EnumChildren, then re-derives each ancestor's tick
 * from that count.
 */
#include "uSelectorHelper.h"

int CheckStateOf(ISelector& ASelector, void* AData) {
  if (!AData || !ASelector.GetChecked(AData)) return 0;
  // A ticked node with 3 children gives 1 when 3 are ticked and 2 when 2 are; a childless one
  // gives 1.
  return ASelector.GetChildrenChecked(AData) == ASelector.GetChildrenCount(AData) ? 1 : 2;
}

namespace {
void CheckChild(void* AData, void* AEnumContext) {
  auto& C = *static_cast<TCheckEnumContext*>(AEnumContext);
  // Ancestors are not updated here, so the upward pass runs once, from the node first set.
  SetCheckState(C.Selector, AData, C.Checked, C.Recursive, false);
}
} // namespace

void SetCheckState(ISelector& ASelector, void* AData, bool AChecked, bool ARecursive,
                   bool AUpdateAncestors) {
  if (!AData) return;
  // The parent's count moves only on a real change, so setting a tick twice counts it once.
  if (ASelector.GetChecked(AData) != AChecked) {
    ASelector.SetChecked(AData, AChecked);
    if (AChecked)
      ASelector.IncChildrenChecked(ASelector.GetParentData(AData));
    else
      ASelector.DecChildrenChecked(ASelector.GetParentData(AData));
  }
  if (ARecursive) {
    TCheckEnumContext Context{ASelector, AChecked, ARecursive};
    ASelector.EnumChildren(AData, CheckChild, &Context);
  }
  if (AUpdateAncestors) UpdateParentCheck(ASelector, ASelector.GetParentData(AData));
}

void UpdateParentCheck(ISelector& ASelector, void* AData) {
  if (!AData) return;
  // A parent is ticked while at least one child is; this climbs until a node has no parent.
  SetCheckState(ASelector, AData, ASelector.GetChildrenChecked(AData) > 0, false, true);
}

void ToggleCheck(ISelector& ASelector, void* AData) {
  if (!AData) return;
  SetCheckState(ASelector, AData, !ASelector.GetChecked(AData), true, true);
}
