#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// Which clusters the MFT's records claim, by whom and how recently. The clusters
// are cut into a fixed table of chains so a question only walks the claims of
// the few chains its range touches.
struct TDriveMapItem {
  const void* Owner = nullptr;
  int64_t OwnerDate = 0;
  int64_t StartCluster = 0;
  int64_t EndCluster = 0;
};

struct TDriveMapChain {
  int64_t StartCluster = 0;
  int64_t EndCluster = -1;
  std::unique_ptr<std::vector<TDriveMapItem>> Items;
};

class TDriveMap {
public:
  static constexpr int64_t ChainCount = 65536;

  explicit TDriveMap(int64_t AClusterCount = 0);
  void SetClusterCount(int64_t AClusterCount);
  void Clear();
  void AddUsing(int64_t AStartCluster, int64_t AEndCluster, const void* AOwner, int64_t AOwnerDate);
  int64_t IsUsed(int64_t AStartCluster, int64_t AEndCluster, const void* AExcludeOwner,
                 int64_t AOwnerDate) const;

  int64_t ClusterCount() const { return FClusterCount; }
  int64_t ChainSize() const { return FChainSize; }
  const TDriveMapChain& Chain(int64_t AIndex) const {
    return (*FChains)[static_cast<size_t>(AIndex)];
  }

private:
  int64_t ChainOf(int64_t ACluster) const;
  void Layout(int64_t AClusterCount);

  int64_t FClusterCount = -1;
  int64_t FChainSize = 0;
  std::unique_ptr<std::array<TDriveMapChain, ChainCount>> FChains;
};
