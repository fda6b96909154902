#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Which clusters the MFT's records claim, by whom and how recently.
//
// A claim is kept once, however many clusters it spans: a damaged record can
// claim the whole volume a hundred times over, and cutting such claims into
// fixed pieces of the volume let one small crafted image take minutes and
// gigabytes. Questions asked together are answered in one pass over the claims
// sorted by date, so the analysis of a volume costs O((claims + questions) log
// claims) whatever the runs look like.
struct TDriveMapItem {
  const void* Owner = nullptr;
  int64_t OwnerDate = 0;
  int64_t StartCluster = 0;
  int64_t EndCluster = 0;
};

// One question for IsUsed: the clusters StartCluster to EndCluster (inclusive)
// claimed by another owner than ExcludeOwner with a date later than OwnerDate.
struct TDriveMapQuestion {
  int64_t StartCluster = 0;
  int64_t EndCluster = -1;
  const void* ExcludeOwner = nullptr;
  int64_t OwnerDate = 0;
  int64_t Answer = 0; // filled by IsUsed
};

class TDriveMap {
public:
  explicit TDriveMap(int64_t AClusterCount = 0);

  // A new count empties the map; the same count keeps every claim.
  void SetClusterCount(int64_t AClusterCount);
  void Clear();
  // Claims AStartCluster to AEndCluster (inclusive). Cluster numbers below 0 do
  // not exist and are left out; a range wholly below 0 claims nothing.
  void AddUsing(int64_t AStartCluster, int64_t AEndCluster, const void* AOwner, int64_t AOwnerDate);
  // The number of claimed clusters in the range whose claim has another owner than
  // AExcludeOwner and a later date than AOwnerDate; a cluster claimed by several
  // such owners counts once per claim. Each call sorts every claim: ask many
  // questions at once with the overload below.
  int64_t IsUsed(int64_t AStartCluster, int64_t AEndCluster, const void* AExcludeOwner,
                 int64_t AOwnerDate) const;
  // Answers every question of the list (its Answer) in one pass over the claims.
  void IsUsed(std::vector<TDriveMapQuestion>& AQuestions) const;
  // Lets go of every claim that can change no answer to the questions: one that overlaps
  // none of their ranges (most claims of a volume), or only ranges asked about by its own
  // owner (a deleted file's own runs), where its share counts for the owner and is
  // taken off again as the owner's own.
  void DropUncountedClaims(const std::vector<TDriveMapQuestion>& AQuestions);

  int64_t ClusterCount() const { return FClusterCount; }
  size_t ClaimCount() const { return FItems.size(); }
  const TDriveMapItem& Claim(size_t AIndex) const { return FItems[AIndex]; }

private:
  int64_t FClusterCount = -1;
  std::vector<TDriveMapItem> FItems;
};
