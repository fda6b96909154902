#pragma once
#include <cstdint>

// The primitive tick operations a tree offers; the helpers below build toggling,
// recursion and the upward update of ancestors on them alone.
using TChildEnumProc = void (*)(void* AData, void* AEnumContext);

class ISelector {
public:
  virtual ~ISelector() = default;
  virtual bool GetChecked(void* AData) = 0;
  virtual void SetChecked(void* AData, bool AChecked) = 0;
  virtual void EnumChildren(void* AParentData, TChildEnumProc AProc, void* AEnumContext) = 0;
  virtual int32_t GetChildrenChecked(void* AParentData) = 0;
  virtual int32_t GetChildrenCount(void* AParentData) = 0;
  virtual void* GetParentData(void* AData) = 0;
  virtual void IncChildrenChecked(void* AParentData) = 0;
  virtual void DecChildrenChecked(void* AParentData) = 0;
};

struct TCheckEnumContext {
  ISelector& Selector;
  bool Checked;
  bool Recursive;
};

// 0 not ticked, 1 ticked with every child ticked, 2 ticked with some children not.
int CheckStateOf(ISelector& ASelector, void* AData);
void ToggleCheck(ISelector& ASelector, void* AData);
void SetCheckState(ISelector& ASelector, void* AData, bool AChecked, bool ARecursive,
                   bool AUpdateAncestors);
void UpdateParentCheck(ISelector& ASelector, void* AData);
