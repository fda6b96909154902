#include "uDriveMap.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <thread>
#include <utility>

namespace {

using Wide = __int128;
using UWide = unsigned __int128;

int64_t Clamp(Wide AValue) {
  return AValue <= 0 ? 0 : AValue >= Wide(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(AValue);
}

// Counts and sums of cluster numbers over the first positions of a rising list.
template <typename T> class TFenwick {
public:
  struct TCell {
    T Count = 0, Sum = 0;
  };
  explicit TFenwick(size_t ASize) : FTree(ASize + 1) {}
  void Add(size_t APosition, T AValue) {
    for (size_t I = APosition + 1; I < FTree.size(); I += I & (~I + 1)) {
      FTree[I].Count += 1;
      FTree[I].Sum += AValue;
    }
  }
  TCell Prefix(size_t ACount) const {
    TCell Cell;
    for (size_t I = ACount; I > 0; I -= I & (~I + 1)) {
      Cell.Count += FTree[I].Count;
      Cell.Sum += FTree[I].Sum;
    }
    return Cell;
  }

private:
  std::vector<TCell> FTree;
};

// The number of values below AValue in a rising list. Written without branches on the
// values: mispredicted branches are most of the cost of a search.
size_t CountBelow(const int64_t* AValues, size_t ASize, int64_t AValue) {
  if (ASize == 0) return 0;
  const int64_t* Base = AValues;
  while (ASize > 1) {
    const size_t Half = ASize / 2;
    Base = Base[Half - 1] < AValue ? Base + Half : Base;
    ASize -= Half;
  }
  return static_cast<size_t>(Base - AValues) + (*Base < AValue);
}

// Sorts by a signed 64-bit key, keeping the order of equal keys: in passes of 11 bits
// that leave out the bits every key shares (cluster numbers rarely need more than
// three passes). Comparison sorts of the analysis's tens of thousands of ranges cost
// more than the rest of the analysis together.
template <typename T, typename TKey> void SortByKey(std::vector<T>& AItems, TKey AKey) {
  constexpr unsigned Bits = 11;
  constexpr size_t Digits = size_t(1) << Bits;
  auto Key = [&](const T& AItem) { return uint64_t(int64_t(AKey(AItem))) ^ (uint64_t(1) << 63); };
  uint64_t Any = 0, All = ~uint64_t(0);
  for (const T& Item : AItems) {
    Any |= Key(Item);
    All &= Key(Item);
  }
  const uint64_t Varying = Any ^ All;
  std::vector<T> Other;
  std::vector<size_t> Count(Digits + 1);
  for (unsigned Shift = 0; Shift < 64; Shift += Bits) {
    if (((Varying >> Shift) & (Digits - 1)) == 0) continue;
    std::fill(Count.begin(), Count.end(), 0);
    for (const T& Item : AItems)
      ++Count[((Key(Item) >> Shift) & (Digits - 1)) + 1];
    for (size_t D = 1; D <= Digits; ++D)
      Count[D] += Count[D - 1];
    Other.resize(AItems.size());
    for (const T& Item : AItems)
      Other[Count[(Key(Item) >> Shift) & (Digits - 1)]++] = Item;
    AItems.swap(Other);
  }
}

// The values in rising order, and where each value went (by its first place).
void SortWithPlaces(std::vector<std::pair<int64_t, size_t>>& APairs, std::vector<int64_t>& AValues,
                    std::vector<size_t>& APlaces) {
  std::sort(APairs.begin(), APairs.end());
  AValues.resize(APairs.size());
  APlaces.resize(APairs.size());
  for (size_t I = 0; I < APairs.size(); ++I) {
    AValues[I] = APairs[I].first;
    APlaces[APairs[I].second] = I;
  }
}

// For each question, the clusters of its range that the claims with a later date
// hold, owners aside. Walks the questions from the latest date down, entering
// each claim once as soon as its date is later than the question's. The clusters
// the entered claims hold at or below x are
//   sum over starts a <= x of (x - a + 1)  -  sum over ends b < x of (x - b),
// and a range's share is that count at its end minus the count before its start.
// T is the width of the sums: unsigned, so they may wrap while a difference that
// is known to fit stays exact.
template <typename T>
std::vector<T> LaterShares(std::vector<TDriveMapItem>::const_iterator AFirst,
                           std::vector<TDriveMapItem>::const_iterator ALast,
                           const std::vector<TDriveMapQuestion>& AQuestions,
                           std::vector<size_t>::const_iterator AFirstQuestion,
                           std::vector<size_t>::const_iterator ALastQuestion) {
  const size_t Count = static_cast<size_t>(ALast - AFirst);
  // Every claim has a place of its own among the starts and among the ends.
  std::vector<int64_t> Starts, Ends; // rising
  std::vector<size_t> StartPlace, EndPlace;
  {
    std::vector<std::pair<int64_t, size_t>> Pairs(Count);
    for (size_t I = 0; I < Count; ++I)
      Pairs[I] = {AFirst[static_cast<ptrdiff_t>(I)].StartCluster, I};
    SortWithPlaces(Pairs, Starts, StartPlace);
    for (size_t I = 0; I < Count; ++I)
      Pairs[I] = {AFirst[static_cast<ptrdiff_t>(I)].EndCluster, I};
    SortWithPlaces(Pairs, Ends, EndPlace);
  }

  struct TEntry {
    int64_t Date;
    size_t StartRank, EndRank;
    int64_t Start, End;
  };
  std::vector<TEntry> ByDate(Count);
  for (size_t I = 0; I < Count; ++I) {
    const TDriveMapItem& C = AFirst[static_cast<ptrdiff_t>(I)];
    ByDate[I] = {C.OwnerDate, StartPlace[I], EndPlace[I], C.StartCluster, C.EndCluster};
  }
  std::sort(ByDate.begin(), ByDate.end(),
            [](const TEntry& A, const TEntry& B) { return A.Date > B.Date; });

  std::vector<std::pair<int64_t, size_t>> Order; // date, place among the given questions
  Order.reserve(static_cast<size_t>(ALastQuestion - AFirstQuestion));
  for (auto Q = AFirstQuestion; Q != ALastQuestion; ++Q)
    Order.emplace_back(AQuestions[*Q].OwnerDate, static_cast<size_t>(Q - AFirstQuestion));
  std::sort(Order.begin(), Order.end(),
            [](const auto& A, const auto& B) { return A.first > B.first; });

  // Where each question's two ends fall among the claims' starts and ends, found for all
  // of them by one walk over the sorted ends instead of a search per question: the
  // searches' chains of dependent loads were most of the cost of a large volume. A point
  // below cluster 0 needs no place: no claim reaches there.
  struct TPlace {
    size_t Starts = 0, Ends = 0; // starts at or below the point, ends below it
  };
  std::vector<TPlace> Places(2 * Order.size()); // per question: before its start, its end
  {
    std::vector<std::pair<int64_t, size_t>> Points;
    Points.reserve(Places.size());
    for (size_t I = 0; I < Order.size(); ++I) {
      const TDriveMapQuestion& Q = AQuestions[*(AFirstQuestion + static_cast<ptrdiff_t>(I))];
      if (Q.StartCluster > Q.EndCluster) continue;
      if (Q.StartCluster > 0) Points.emplace_back(Q.StartCluster - 1, 2 * I);
      if (Q.EndCluster >= 0) Points.emplace_back(Q.EndCluster, 2 * I + 1);
    }
    std::sort(Points.begin(), Points.end());
    size_t S = 0, E = 0;
    for (const auto& [Value, Slot] : Points) {
      while (S < Starts.size() && Starts[S] <= Value)
        ++S;
      while (E < Ends.size() && Ends[E] < Value)
        ++E;
      Places[Slot] = {S, E};
    }
  }

  TFenwick<T> ByStart(Starts.size()), ByEnd(Ends.size());
  auto Below = [&](Wide X, const TPlace& APlace) -> T {
    if (X < 0) return 0; // no claim reaches below cluster 0
    const auto S = ByStart.Prefix(APlace.Starts);
    const auto E = ByEnd.Prefix(APlace.Ends);
    const T TX = static_cast<T>(static_cast<uint64_t>(static_cast<int64_t>(X)));
    return S.Count * (TX + 1) - S.Sum - E.Count * TX + E.Sum;
  };
  std::vector<T> Shares(Order.size(), T(0));
  size_t Entered = 0;
  for (const auto& [Date, Place] : Order) {
    for (; Entered < ByDate.size() && ByDate[Entered].Date > Date; ++Entered) {
      const TEntry& C = ByDate[Entered];
      ByStart.Add(C.StartRank, static_cast<T>(static_cast<uint64_t>(C.Start)));
      ByEnd.Add(C.EndRank, static_cast<T>(static_cast<uint64_t>(C.End)));
    }
    const TDriveMapQuestion& Q = AQuestions[*(AFirstQuestion + static_cast<ptrdiff_t>(Place))];
    if (Q.StartCluster <= Q.EndCluster)
      Shares[Place] = Below(Q.EndCluster, Places[2 * Place + 1]) -
                      Below(Wide(Q.StartCluster) - 1, Places[2 * Place]);
  }
  return Shares;
}

// Every claim's share, less the share of the question's own owner, whose claims
// are found by sorting claims and questions by owner alike.
template <typename T>
void Answer(const std::vector<TDriveMapItem>& AClaims, std::vector<TDriveMapQuestion>& AQuestions) {
  std::vector<size_t> All(AQuestions.size());
  for (size_t I = 0; I < All.size(); ++I)
    All[I] = I;
  const std::vector<T> Shares =
      LaterShares<T>(AClaims.begin(), AClaims.end(), AQuestions, All.begin(), All.end());

  const std::less<const void*> Less;
  std::vector<TDriveMapItem> ByOwner = AClaims;
  std::sort(ByOwner.begin(), ByOwner.end(),
            [&](const TDriveMapItem& A, const TDriveMapItem& B) { return Less(A.Owner, B.Owner); });
  std::vector<size_t> QuestionsByOwner = All;
  std::sort(QuestionsByOwner.begin(), QuestionsByOwner.end(), [&](size_t A, size_t B) {
    return Less(AQuestions[A].ExcludeOwner, AQuestions[B].ExcludeOwner);
  });

  std::vector<T> Own(AQuestions.size(), T(0));
  auto Claims = ByOwner.cbegin();
  for (auto Q = QuestionsByOwner.cbegin(); Q != QuestionsByOwner.cend();) {
    const void* Owner = AQuestions[*Q].ExcludeOwner;
    auto QEnd = Q;
    int64_t Earliest = INT64_MAX;
    for (; QEnd != QuestionsByOwner.cend() && AQuestions[*QEnd].ExcludeOwner == Owner; ++QEnd)
      Earliest = std::min(Earliest, AQuestions[*QEnd].OwnerDate);
    while (Claims != ByOwner.cend() && Less(Claims->Owner, Owner))
      ++Claims;
    auto CEnd = Claims;
    int64_t Latest = INT64_MIN;
    for (; CEnd != ByOwner.cend() && CEnd->Owner == Owner; ++CEnd)
      Latest = std::max(Latest, CEnd->OwnerDate);
    // A file's own claims carry its own date, so they rarely count against it.
    if (Latest > Earliest) {
      const std::vector<T> OwnShares = LaterShares<T>(Claims, CEnd, AQuestions, Q, QEnd);
      for (auto It = Q; It != QEnd; ++It)
        Own[*It] = OwnShares[static_cast<size_t>(It - Q)];
    }
    Claims = CEnd;
    Q = QEnd;
  }

  for (size_t I = 0; I < AQuestions.size(); ++I) {
    TDriveMapQuestion& Q = AQuestions[I];
    Q.Answer = Clamp(Wide(static_cast<UWide>(Shares[I] - Own[I])));
  }
}

} // namespace

TDriveMap::TDriveMap(int64_t AClusterCount) {
  SetClusterCount(AClusterCount);
}

void TDriveMap::SetClusterCount(int64_t AClusterCount) {
  if (AClusterCount == FClusterCount) return;
  Clear();
  FClusterCount = AClusterCount;
}

void TDriveMap::Clear() {
  FItems.clear();
  FItems.shrink_to_fit();
}

void TDriveMap::AddUsing(int64_t AStartCluster, int64_t AEndCluster, const void* AOwner,
                         int64_t AOwnerDate) {
  if (AStartCluster > AEndCluster || AEndCluster < 0) return;
  TDriveMapItem Item;
  Item.Owner = AOwner;
  Item.OwnerDate = AOwnerDate;
  Item.StartCluster = std::max<int64_t>(AStartCluster, 0);
  Item.EndCluster = AEndCluster;
  FItems.push_back(Item);
}

int64_t TDriveMap::IsUsed(int64_t AStartCluster, int64_t AEndCluster, const void* AExcludeOwner,
                          int64_t AOwnerDate) const {
  std::vector<TDriveMapQuestion> Question{{AStartCluster, AEndCluster, AExcludeOwner, AOwnerDate}};
  IsUsed(Question);
  return Question[0].Answer;
}

void TDriveMap::IsUsed(std::vector<TDriveMapQuestion>& AQuestions) const {
  if (AQuestions.empty()) return;
  if (FItems.empty()) {
    for (auto& Q : AQuestions)
      Q.Answer = 0;
    return;
  }
  // While every claim together stays below 2^63 clusters, 64-bit sums that wrap
  // still give every answer exactly; only damaged volumes claim more.
  UWide Claimed = 0;
  for (const auto& C : FItems)
    Claimed += static_cast<UWide>(Wide(C.EndCluster) - C.StartCluster + 1);
  if (Claimed < (UWide(1) << 63))
    Answer<uint64_t>(FItems, AQuestions);
  else
    Answer<UWide>(FItems, AQuestions);
}

void TDriveMap::DropUncountedClaims(const std::vector<TDriveMapQuestion>& AQuestions) {
  // The questions' ranges merged where they overlap, each knowing whose they are: one
  // owner's, or several owners' (Mixed).
  struct TRange {
    int64_t First, Last;
    const void* Owner;
    bool Mixed;
  };
  std::vector<TRange> Ranges; // merged, rising
  Ranges.reserve(AQuestions.size());
  for (const auto& Q : AQuestions)
    if (Q.StartCluster <= Q.EndCluster)
      Ranges.push_back({Q.StartCluster, Q.EndCluster, Q.ExcludeOwner, false});
  SortByKey(Ranges, [](const TRange& ARange) { return ARange.First; });
  size_t Merged = 0;
  for (size_t I = 0; I < Ranges.size(); ++I) {
    if (Merged > 0 && Ranges[I].First <= Ranges[Merged - 1].Last) {
      TRange& Into = Ranges[Merged - 1];
      Into.Last = std::max(Into.Last, Ranges[I].Last);
      Into.Mixed = Into.Mixed || Into.Owner != Ranges[I].Owner;
    } else {
      Ranges[Merged++] = Ranges[I];
    }
  }
  Ranges.resize(Merged);
  if (Ranges.empty()) {
    FItems.clear();
    FItems.shrink_to_fit();
    return;
  }
  // SameOwnerTo[I]: the last range of the run of ranges from I on that all belong to
  // I's one owner (I itself when I is mixed).
  std::vector<size_t> SameOwnerTo(Merged);
  for (size_t I = Merged; I-- > 0;)
    SameOwnerTo[I] = I + 1 < Merged && !Ranges[I].Mixed && !Ranges[I + 1].Mixed &&
                             Ranges[I + 1].Owner == Ranges[I].Owner
                         ? SameOwnerTo[I + 1]
                         : I;
  // Every claim of the volume is placed among the ranges: a search of them all per claim
  // waited on a chain of loads for each. The clusters the ranges span are cut into equal
  // buckets, each knowing which ranges end within it, so a claim's search starts within
  // its bucket; ranges crowded into one bucket are still searched in logarithmic time.
  std::vector<int64_t> Ends(Merged);
  for (size_t I = 0; I < Merged; ++I)
    Ends[I] = Ranges[I].Last;
  const int64_t Low = Ranges.front().First, High = Ends.back();
  // Buckets of a power of two clusters, at most twice as many as ranges (and 2^17), so a
  // claim's bucket is a shift away. A difference from Low fits 64 bits unsigned.
  auto Above = [Low](int64_t AValue) { return uint64_t(AValue) - uint64_t(Low); };
  const uint64_t Span = Above(High);
  const uint64_t Wanted = std::min<uint64_t>(Merged, uint64_t(1) << 16);
  unsigned Shift = 0;
  while (Shift < 63 && (Span >> Shift) >= 2 * Wanted)
    ++Shift;
  const size_t Buckets = static_cast<size_t>(Span >> Shift) + 1;
  // First[B]: the first range that ends at or after bucket B's first cluster.
  std::vector<size_t> First(Buckets + 1, Merged);
  for (size_t B = 0, I = 0; B < Buckets; ++B) {
    const uint64_t Start = uint64_t(B) << Shift;
    while (I < Merged && Above(Ends[I]) < Start)
      ++I;
    First[B] = I;
  }
  auto Uncounted = [&](const TDriveMapItem& AClaim) {
    const int64_t X = AClaim.StartCluster;
    // The first range that ends at or after the claim's start.
    size_t At = 0;
    if (X > High) {
      At = Merged;
    } else if (X > Low) {
      const size_t B = static_cast<size_t>(Above(X) >> Shift);
      const size_t From = First[B], To = std::min(Merged, First[B + 1] + 1);
      At = From + CountBelow(Ends.data() + From, To - From, X);
    }
    if (At == Merged || Ranges[At].First > AClaim.EndCluster) return true;
    // Met only where its own owner asks: its share there is counted for the owner and
    // taken off again as the owner's own.
    if (Ranges[At].Mixed || Ranges[At].Owner != AClaim.Owner) return false;
    const size_t Next = SameOwnerTo[At] + 1;
    return Next == Merged || Ranges[Next].First > AClaim.EndCluster;
  };
  // Two halves at once: the claims of a large volume take a few milliseconds.
  const auto Middle = FItems.begin() + static_cast<ptrdiff_t>(FItems.size() / 2);
  auto SecondEnd = FItems.end();
  std::thread Second;
  if (FItems.size() >= (size_t(1) << 15))
    Second = std::thread([&] { SecondEnd = std::remove_if(Middle, FItems.end(), Uncounted); });
  else
    SecondEnd = std::remove_if(Middle, FItems.end(), Uncounted);
  const auto FirstEnd = std::remove_if(FItems.begin(), Middle, Uncounted);
  if (Second.joinable()) Second.join();
  FItems.erase(std::move(Middle, SecondEnd, FirstEnd), FItems.end());
  FItems.shrink_to_fit();
}
