#include "progress/uProgressEx.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

namespace {

using TClock = std::function<std::chrono::system_clock::time_point()>;

// One running operation.
struct TProgressExRec {
  int32_t Id = 0;
  int32_t ParentId = 0;
  int64_t Index = 0;
  int32_t Level = 0;
  std::string Title;
  int64_t Progress = 0;
  int64_t Count = 0;
  std::string Measure;
  std::chrono::system_clock::time_point StartTime;
  bool Canceled = false;
  double UpdateStepKoef = 0;
  int64_t LastUpdateNum = 0;
  double ProgressPercent = 0;
  int64_t ElapsedSeconds = 0;
  int64_t EstimatedSeconds = 0;
};

// Rounds halves to even; a value beyond the 64-bit range (a tiny update step
// against a huge progress value) saturates instead of being undefined.
int64_t RoundToInt64(double AValue) {
  const double R = std::nearbyint(AValue);
  if (std::isnan(R)) return 0;
  if (R >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (R <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(R);
}

class TProgressInfo final : public IProgressExInfo {
public:
  TProgressExRec* FRec = nullptr;

  int32_t GetId() override { return FRec ? FRec->Id : 0; }
  int32_t GetParentId() override { return FRec ? FRec->ParentId : 0; }
  int64_t GetIndex() override { return FRec ? FRec->Index : 0; }
  int32_t GetLevel() override { return FRec ? FRec->Level : 0; }
  std::string GetTitle() override { return FRec ? FRec->Title : std::string(); }
  int64_t GetCount() override { return FRec ? FRec->Count : 0; }
  std::string GetMeasure() override { return FRec ? FRec->Measure : std::string(); }
  double GetProgress() override { return FRec ? FRec->ProgressPercent : 0; }
  int64_t GetElapsedSeconds() override { return FRec ? FRec->ElapsedSeconds : 0; }
  int64_t GetEstimatedSeconds() override { return FRec ? FRec->EstimatedSeconds : 0; }
  bool IsCanceled() override { return FRec && FRec->Canceled; }
  void Cancel() override {
    if (FRec) FRec->Canceled = true;
  }
};

class TProgressManager {
public:
  std::vector<std::unique_ptr<TProgressExRec>> FStack;
  std::recursive_mutex FViewsLock;
  std::vector<IProgressExViewPtr> FViews;
  int32_t FIdCounter = 0;
  TProgressInfo FInfo;
  TClock FClock;

  ~TProgressManager() {
    // Views are told of operations left open at program end, as for any Close;
    // nothing may escape a destructor.
    try {
      CloseAll();
    } catch (...) {
    }
  }

  std::chrono::system_clock::time_point Now() {
    return FClock ? FClock() : std::chrono::system_clock::now();
  }

  TProgressExRec* Current() { return FStack.empty() ? nullptr : FStack.back().get(); }

  template <typename TFn> void ForEachView(TFn&& AFn) {
    std::lock_guard<std::recursive_mutex> Lock(FViewsLock);
    // A view may add or remove views from inside its call; the walk goes over
    // the list as it was, and the copy keeps a view alive that removed itself.
    const std::vector<IProgressExViewPtr> Views = FViews;
    for (const IProgressExViewPtr& View : Views)
      AFn(*View);
  }

  // Removes the current operation and hands its cancel flag to the parent. The
  // flag is copied, not combined, so a child that ended normally clears a cancel
  // the parent took from an earlier child.
  void Pop(bool ATellViews) {
    std::unique_ptr<TProgressExRec> Closed = std::move(FStack.back());
    FStack.pop_back();
    FInfo.FRec = Current();
    if (!FInfo.FRec) return;
    if (ATellViews) ForEachView([this](IProgressExView& V) { V.UpdateItem(FInfo); });
    if (TProgressExRec* Parent = Current()) Parent->Canceled = Closed->Canceled;
  }

  // The times the views are shown, as of now and the last progress told.
  void RefreshTimes(TProgressExRec& ARec) {
    const int64_t Elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(Now() - ARec.StartTime).count();
    ARec.ElapsedSeconds = Elapsed;
    ARec.EstimatedSeconds =
        ARec.Progress == 0
            ? 0
            : RoundToInt64(static_cast<double>(ARec.Count) *
                           (static_cast<double>(Elapsed) / static_cast<double>(ARec.Progress)));
  }

  void Close() {
    if (FStack.empty()) return;
    FInfo.FRec = Current();
    RefreshTimes(*Current());
    try {
      ForEachView([this](IProgressExView& V) { V.CloseItem(FInfo); });
    } catch (...) {
      // The stack must stay in step with the callers' scopes even when a view fails.
      Pop(false);
      throw;
    }
    Pop(true);
  }

  void CloseAll() {
    while (!FStack.empty())
      Close();
  }
};

TProgressManager& Manager() {
  static TProgressManager GManager;
  return GManager;
}

} // namespace

void ProgressEx::Start(const std::string& ATitle, int64_t ACount, const std::string& AMeasure,
                       int32_t AUpdatesCount) {
  TProgressManager& M = Manager();
  auto Rec = std::make_unique<TProgressExRec>();
  if (TProgressExRec* Parent = M.Current()) {
    Rec->ParentId = Parent->Id;
    Rec->Index = Parent->Progress + 1;
  } else {
    Rec->ParentId = 0;
    Rec->Index = 1;
  }
  Rec->Id = ++M.FIdCounter;
  Rec->Title = ATitle;
  Rec->Count = ACount == 0 ? 1 : ACount;
  Rec->Measure = AMeasure;
  Rec->Level = static_cast<int32_t>(M.FStack.size());
  Rec->StartTime = M.Now();
  // A count of -1 or below would divide by zero or step backwards; such callers
  // get the usual 101 steps.
  const int64_t Steps = AUpdatesCount >= 1 ? int64_t(AUpdatesCount) + 1 : 101;
  Rec->UpdateStepKoef = static_cast<double>(Rec->Count) / static_cast<double>(Steps);
  M.FStack.push_back(std::move(Rec));
  M.FInfo.FRec = M.Current();
  M.ForEachView([&M](IProgressExView& V) { V.AddItem(M.FInfo); });
}

bool ProgressEx::DoProgress(int64_t AProgress) {
  TProgressManager& M = Manager();
  TProgressExRec* Rec = M.Current();
  if (!Rec) return false;
  Rec->Progress = AProgress;
  // A cancel a view requests during this call is seen at the next one.
  const bool WasCanceled = Rec->Canceled;
  Rec->ProgressPercent = static_cast<double>(AProgress) / static_cast<double>(Rec->Count) * 100;
  // Called once per record or per file: views hear only of changed update steps, and
  // the clock, which costs more than many a caller's own step, is read only for them.
  const int64_t Step = RoundToInt64(static_cast<double>(AProgress) / Rec->UpdateStepKoef);
  if (Step != Rec->LastUpdateNum) {
    M.RefreshTimes(*Rec);
    Rec->LastUpdateNum = Step;
    M.FInfo.FRec = Rec;
    M.ForEachView([&M](IProgressExView& V) { V.UpdateItem(M.FInfo); });
  }
  return !WasCanceled;
}

bool ProgressEx::Detail(TProgressDetailStatus AStatus, const std::string& AMessage) {
  TProgressManager& M = Manager();
  if (!M.Current()) return true;
  M.FInfo.FRec = M.Current();
  M.RefreshTimes(*M.Current());
  M.ForEachView([&](IProgressExView& V) { V.Detail(M.FInfo, AMessage, AStatus); });
  const TProgressExRec* Rec = M.Current();
  return !(Rec && Rec->Canceled);
}

bool ProgressEx::IsCanceled() {
  const TProgressExRec* Rec = Manager().Current();
  return Rec && Rec->Canceled;
}

void ProgressEx::Close() {
  Manager().Close();
}

void ProgressEx::AddView(const IProgressExViewPtr& AView) {
  if (!AView) return;
  TProgressManager& M = Manager();
  std::lock_guard<std::recursive_mutex> Lock(M.FViewsLock);
  M.FViews.push_back(AView);
}

void ProgressEx::RemoveView(const IProgressExViewPtr& AView) {
  TProgressManager& M = Manager();
  std::lock_guard<std::recursive_mutex> Lock(M.FViewsLock);
  for (auto It = M.FViews.begin(); It != M.FViews.end(); ++It)
    if (*It == AView) {
      M.FViews.erase(It);
      return;
    }
}

void ProgressEx::Cancel() {
  if (TProgressExRec* Rec = Manager().Current()) Rec->Canceled = true;
}

void ProgressEx::Shutdown() {
  Manager().CloseAll();
}

void ProgressEx::SetClock(std::function<std::chrono::system_clock::time_point()> AClock) {
  Manager().FClock = std::move(AClock);
}

int32_t ProgressEx::LastId() {
  return Manager().FIdCounter;
}

bool ProgressEx::IsOpen(int32_t AId) {
  for (const auto& Rec : Manager().FStack)
    if (Rec->Id == AId) return true;
  return false;
}

TProgressOperation::TProgressOperation(const std::string& ATitle, int64_t ACount,
                                       const std::string& AMeasure, int32_t AUpdatesCount)
    // Start takes the next number before it tells the views.
    : FId(ProgressEx::LastId() + 1) {
  try {
    ProgressEx::Start(ATitle, ACount, AMeasure, AUpdatesCount);
  } catch (...) {
    // A view that failed in AddItem must not leave the operation open, since no
    // destructor runs for an object whose constructor threw.
    CloseOwn();
    throw;
  }
}

TProgressOperation::~TProgressOperation() {
  CloseOwn();
}

void TProgressOperation::CloseOwn() noexcept {
  // An inner operation somebody left open is closed first, since a parent never
  // closes before its children; an operation already closed (Shutdown) is left
  // alone. Close removes its operation even when a view fails in it.
  while (ProgressEx::IsOpen(FId)) {
    try {
      ProgressEx::Close();
    } catch (...) {
    }
  }
}
