#include "uDriveMap.h"

#include <algorithm>
#include <climits>

TDriveMap::TDriveMap(int64_t AClusterCount)
    : FChains(std::make_unique<std::array<TDriveMapChain, ChainCount>>()) {
  Layout(AClusterCount);
}

void TDriveMap::Layout(int64_t AClusterCount) {
  FClusterCount = AClusterCount;
  // Rounded up and at least 1, so every cluster of the volume lies in a chain; the
  // last chain also takes every cluster number beyond the volume that a damaged
  // record may name.
  const int64_t Count = std::max<int64_t>(AClusterCount, 0);
  FChainSize = std::max<int64_t>(1, Count / ChainCount + (Count % ChainCount != 0));
  for (int64_t I = 0; I < ChainCount; ++I) {
    auto& C = (*FChains)[static_cast<size_t>(I)];
    C.StartCluster = I * FChainSize;
    C.EndCluster = I == ChainCount - 1 ? INT64_MAX : C.StartCluster + FChainSize - 1;
  }
}

void TDriveMap::SetClusterCount(int64_t AClusterCount) {
  if (AClusterCount == FClusterCount) return;
  Clear();
  Layout(AClusterCount);
}

void TDriveMap::Clear() {
  for (auto& C : *FChains)
    C.Items.reset();
}

int64_t TDriveMap::ChainOf(int64_t ACluster) const {
  if (ACluster <= 0) return 0;
  return std::min(ACluster / FChainSize, ChainCount - 1);
}

void TDriveMap::AddUsing(int64_t AStartCluster, int64_t AEndCluster, const void* AOwner,
                         int64_t AOwnerDate) {
  if (AStartCluster > AEndCluster) return;
  const int64_t Last = ChainOf(AEndCluster);
  for (int64_t I = ChainOf(AStartCluster); I <= Last; ++I) {
    auto& C = (*FChains)[static_cast<size_t>(I)];
    if (!C.Items) C.Items = std::make_unique<std::vector<TDriveMapItem>>();
    TDriveMapItem Item;
    Item.Owner = AOwner;
    Item.OwnerDate = AOwnerDate;
    Item.StartCluster = std::min(std::max(AStartCluster, C.StartCluster), C.EndCluster);
    Item.EndCluster = std::max(std::min(AEndCluster, C.EndCluster), C.StartCluster);
    C.Items->push_back(Item);
  }
}

int64_t TDriveMap::IsUsed(int64_t AStartCluster, int64_t AEndCluster, const void* AExcludeOwner,
                          int64_t AOwnerDate) const {
  if (AStartCluster > AEndCluster) return 0;
  int64_t Total = 0;
  const int64_t Last = ChainOf(AEndCluster);
  for (int64_t I = ChainOf(AStartCluster); I <= Last; ++I) {
    const auto& C = (*FChains)[static_cast<size_t>(I)];
    if (!C.Items) continue;
    for (const auto& Item : *C.Items) {
      if (Item.Owner == AExcludeOwner || Item.OwnerDate <= AOwnerDate) continue;
      if (Item.EndCluster < AStartCluster || Item.StartCluster > AEndCluster) continue;
      Total +=
          std::min(AEndCluster, Item.EndCluster) - std::max(AStartCluster, Item.StartCluster) + 1;
    }
  }
  return Total;
}
