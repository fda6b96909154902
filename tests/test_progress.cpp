// The progress manager, the older fan-out interface, and the two plain-text views.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "progress/uProgress.h"
#include "progress/uProgressEx.h"
#include "progress/uTerminalProgressEx.h"
#include "progress/uTextLogProgressEx.h"

namespace {

using namespace std::chrono_literals;
using TTime = std::chrono::system_clock::time_point;

// What a view saw of the operation at one call.
struct TSeen {
  // Call holds the view method's name; Detail calls carry their numeric status appended, so a
  // warning and an information line record under different names. The remaining fields are read
  // from the info's getters at the moment of the call, so each entry is a snapshot that later
  // changes to the operation cannot alter.
  std::string Call;
  int32_t Id = 0;
  int32_t ParentId = 0;
  int64_t Index = 0;
  int32_t Level = 0;
  std::string Title;
  int64_t Count = 0;
  std::string Measure;
  double Percent = 0;
  int64_t Elapsed = 0;
  int64_t Estimated = 0;
  bool Canceled = false;
  std::string Message;
};

// A view that records every call it gets as a TSeen snapshot, then optionally runs a test hook, so
// tests can check both what views were told and how they react.
class TRecordingView : public IProgressExView {
public:
  std::vector<TSeen> FSeen;
  // Runs after the call is recorded; lets a test act as a view would (Cancel).
  std::function<void(const std::string&, IProgressExInfo&)> FOnCall;

  void AddItem(IProgressExInfo& AItem) override { Record("AddItem", AItem, ""); }
  void UpdateItem(IProgressExInfo& AItem) override { Record("UpdateItem", AItem, ""); }
  void CloseItem(IProgressExInfo& AItem) override { Record("CloseItem", AItem, ""); }
  void Detail(IProgressExInfo& AItem, const std::string& AMessage,
              TProgressDetailStatus AStatus) override {
    // std::to_string of the enumeration gives names such as "Detail0" for pdsInformation; tests
    // match on these strings.
    Record("Detail" + std::to_string(AStatus), AItem, AMessage);
  }

  // Returns copies of the recorded calls with this name, in the order they arrived.
  std::vector<TSeen> Calls(const std::string& ACall) const {
    std::vector<TSeen> Result;
    for (const TSeen& S : FSeen)
      if (S.Call == ACall) Result.push_back(S);
    return Result;
  }
  // Flattens the record to "Call Id" strings so a test can compare the whole interleaving of calls
  // across nested operations in one assertion.
  std::vector<std::string> Sequence() const {
    std::vector<std::string> Result;
    for (const TSeen& S : FSeen)
      Result.push_back(S.Call + " " + std::to_string(S.Id));
    return Result;
  }

private:
  // The snapshot is pushed before the hook runs, so a hook that throws or cancels still leaves its
  // call on the record.
  void Record(const std::string& ACall, IProgressExInfo& AItem, const std::string& AMessage) {
    FSeen.push_back({ACall, AItem.GetId(), AItem.GetParentId(), AItem.GetIndex(), AItem.GetLevel(),
                     AItem.GetTitle(), AItem.GetCount(), AItem.GetMeasure(), AItem.GetProgress(),
                     AItem.GetElapsedSeconds(), AItem.GetEstimatedSeconds(), AItem.IsCanceled(),
                     AMessage});
    if (FOnCall) FOnCall(ACall, AItem);
  }
};

// Every test leaves the manager as it found it: no open operation, no view, the real clock.
class TProgressTest : public testing::Test {
protected:
  // Shutdown runs while the views are still registered, so any operation a failed test left open
  // is closed through them before they are removed. The clock and the interrupt handler go back to
  // their defaults so no test sees another's fake time or handler.
  void TearDown() override {
    ProgressEx::Shutdown();
    for (const IProgressExViewPtr& View : FViews)
      ProgressEx::RemoveView(View);
    FViews.clear();
    ProgressEx::SetClock({});
    TTerminalProgressEx::InstallInterruptHandler(nullptr);
  }

  // Registers the view with the manager and keeps it for TearDown to remove; the typed pointer is
  // returned so a test can still reach members such as IsDrawing or RequestCancel.
  template <typename T> std::shared_ptr<T> AddView(std::shared_ptr<T> AView) {
    ProgressEx::AddView(AView);
    FViews.push_back(AView);
    return AView;
  }
  std::shared_ptr<TRecordingView> AddRecorder() {
    return AddView(std::make_shared<TRecordingView>());
  }
  // Pins the clock at a fixed instant; the lambda reads FNow through this, so a test advances time
  // just by adding to FNow between calls.
  void UseFakeClock() {
    FNow = TTime(1700000000s);
    ProgressEx::SetClock([this] { return FNow; });
  }

  std::vector<IProgressExViewPtr> FViews;
  TTime FNow;
};

// A file the terminal view writes to by descriptor, read back whole.
class TCapture {
public:
  // The temporary file gives the terminal view a real descriptor that is not a terminal; it is
  // removed when closed.
  TCapture() : FFile(std::tmpfile()) {}
  ~TCapture() { std::fclose(FFile); }
  TCapture(const TCapture&) = delete;
  TCapture& operator=(const TCapture&) = delete;
  int Fd() const { return fileno(FFile); }
  // Reads with pread from offset 0 upward, which leaves the descriptor's own position untouched,
  // so whatever the view wrote and wherever it left the offset, the whole file comes back.
  std::string Text() const {
    std::string Result;
    char Buf[4096];
    for (off_t Pos = 0;;) {
      const ssize_t N = ::pread(Fd(), Buf, sizeof Buf, Pos);
      // Zero marks the end of the file and a negative value an error; both end the read.
      if (N <= 0) break;
      Result.append(Buf, static_cast<size_t>(N));
      Pos += N;
    }
    return Result;
  }

private:
  FILE* FFile;
};

// ---- Manager ----

TEST_F(TProgressTest, ZeroCountBecomesOneSoOneStepIsTheWhole) {
  auto View = AddRecorder();
  // A count of 0 is stored as 1, so the single DoProgress(1) is already the whole operation and
  // reports 100%.
  ProgressEx::Start("Analyzing ...", 0, "objects", 100);
  ProgressEx::DoProgress(1);
  ProgressEx::Close();
  ASSERT_EQ(View->Calls("AddItem").size(), 1u);
  EXPECT_EQ(View->Calls("AddItem")[0].Count, 1);
  ASSERT_EQ(View->Calls("UpdateItem").size(), 1u);
  EXPECT_DOUBLE_EQ(View->Calls("UpdateItem")[0].Percent, 100.0);
}

TEST_F(TProgressTest, ViewsHearOfAboutUpdatesCountPlusOneSteps) {
  struct TCase {
    int64_t Count;
    int32_t UpdatesCount;
    size_t Updates;
  };
  // Progress runs 0..Count. Fewer values than steps update at every value;
  // update counts below 1 get the usual 101 steps.
  const TCase Cases[] = {{1000, 100, 101}, {100000, 100, 101}, {1000, 0, 101},
                         {1000, 9, 10},    {10, 100, 10},      {1000, -1, 101}};
  // Worked case: Count 1000 with 9 updates gives 10 steps of 100 units, and values 1..1000 cross
  // 10 step changes; value 0 crosses none. With Count 10 and 100 updates there are only ten values
  // after 0, so each one updates.
  for (const TCase& C : Cases) {
    SCOPED_TRACE("Count " + std::to_string(C.Count) + ", updates " +
                 std::to_string(C.UpdatesCount));
    // Each case uses its own recorder so the counts do not mix; it is removed again before the
    // next case starts.
    auto View = std::make_shared<TRecordingView>();
    ProgressEx::AddView(View);
    ProgressEx::Start("Scanning drive...", C.Count, "records", C.UpdatesCount);
    // The loop includes 0 so the count also shows that the starting value adds no update.
    for (int64_t P = 0; P <= C.Count; ++P)
      ProgressEx::DoProgress(P);
    ProgressEx::Close();
    ProgressEx::RemoveView(View);
    EXPECT_EQ(View->Calls("UpdateItem").size(), C.Updates);
  }
}

TEST_F(TProgressTest, UpdateStepsRoundHalvesToEven) {
  auto View = AddRecorder();
  // Two progress units per step: 0.5, 1.5, 2.5 and 3.5 steps fall on halves.
  ProgressEx::Start("Recovering...", 8, "objects", 3);
  std::vector<double> UpdatedAt;
  for (int64_t P = 1; P <= 8; ++P) {
    const size_t Before = View->Calls("UpdateItem").size();
    ProgressEx::DoProgress(P);
    // An update is counted only when the view's UpdateItem total grows during this call.
    if (View->Calls("UpdateItem").size() != Before) UpdatedAt.push_back(double(P));
  }
  // Halves away from zero would give 1, 3, 5, 7.
  EXPECT_EQ(UpdatedAt, (std::vector<double>{2, 3, 6, 7}));
}

TEST_F(TProgressTest, NestedOperationsRecordTheirPlace) {
  auto View = AddRecorder();
  ProgressEx::Start("Scanning...", 4, "", 100);
  // Moving the outer operation to 4 before the child starts is what gives the child Index 5.
  ProgressEx::DoProgress(4);
  ProgressEx::Start("Building groups...", 10, "objects", 100);
  ProgressEx::Start("Prepare to view...", 3, "objects", 100);
  ProgressEx::Close();
  ProgressEx::Close();
  ProgressEx::Close();

  const auto Added = View->Calls("AddItem");
  ASSERT_EQ(Added.size(), 3u);
  // The first id is not fixed because ids keep growing across tests; everything else is checked
  // relative to it.
  const int32_t Outer = Added[0].Id;
  EXPECT_GT(Outer, 0);
  EXPECT_EQ(Added[0].ParentId, 0);
  EXPECT_EQ(Added[0].Index, 1);
  EXPECT_EQ(Added[0].Level, 0);
  // The child's Index is the parent's progress plus one.
  EXPECT_EQ(Added[1].Id, Outer + 1);
  EXPECT_EQ(Added[1].ParentId, Outer);
  EXPECT_EQ(Added[1].Index, 5);
  EXPECT_EQ(Added[1].Level, 1);
  EXPECT_EQ(Added[1].Title, "Building groups...");
  EXPECT_EQ(Added[1].Measure, "objects");
  EXPECT_EQ(Added[2].ParentId, Outer + 1);
  // The grandchild's Index is 1 because its parent, the second operation, never reported progress.
  EXPECT_EQ(Added[2].Index, 1);
  EXPECT_EQ(Added[2].Level, 2);

  // Each close is followed by an update of the parent, which is current again.
  const auto Id = [](int32_t AId) { return std::to_string(AId); };
  EXPECT_EQ(View->Sequence(),
            (std::vector<std::string>{"AddItem " + Id(Outer), "UpdateItem " + Id(Outer),
                                      "AddItem " + Id(Outer + 1), "AddItem " + Id(Outer + 2),
                                      "CloseItem " + Id(Outer + 2), "UpdateItem " + Id(Outer + 1),
                                      "CloseItem " + Id(Outer + 1), "UpdateItem " + Id(Outer),
                                      "CloseItem " + Id(Outer)}));

  // Ids keep counting across outermost operations.
  ProgressEx::Start("Recovering...", 1, "objects", 100);
  EXPECT_EQ(View->Calls("AddItem").back().Id, Outer + 3);
  EXPECT_EQ(View->Calls("AddItem").back().Level, 0);
  ProgressEx::Close();
}

// A canceled child hands its flag to the parent when it closes; the parent's flag is overwritten,
// not combined, so a later child that ends normally clears it again.
TEST_F(TProgressTest, CancelPassesToTheParentByCopyOnClose) {
  ProgressEx::Start("Recovering...", 3, "objects", 100);
  ProgressEx::Start("Create C:\\out\\a.eml", 1000, "bytes", 100);
  EXPECT_TRUE(ProgressEx::DoProgress(10));
  ProgressEx::Cancel();
  EXPECT_TRUE(ProgressEx::IsCanceled());
  // Once canceled, DoProgress and Detail both return false so the loop doing the work can stop.
  EXPECT_FALSE(ProgressEx::DoProgress(20));
  EXPECT_FALSE(ProgressEx::Detail(pdsInformation, "still going"));
  ProgressEx::Close();

  EXPECT_TRUE(ProgressEx::IsCanceled());
  // The parent now reports canceled because the child's flag was copied onto it at Close.
  EXPECT_FALSE(ProgressEx::DoProgress(1));

  // A new operation starts uncanceled under a canceled parent, and its normal
  // end overwrites the parent's flag.
  ProgressEx::Start("Create C:\\out\\b.eml", 1000, "bytes", 100);
  EXPECT_FALSE(ProgressEx::IsCanceled());
  EXPECT_TRUE(ProgressEx::DoProgress(1000));
  ProgressEx::Close();
  EXPECT_FALSE(ProgressEx::IsCanceled());
  EXPECT_TRUE(ProgressEx::DoProgress(2));
  ProgressEx::Close();
}

// The hook cancels from inside the view's own call; DoProgress returns the state it had before
// notifying, while Detail reports the flag after the views ran.
TEST_F(TProgressTest, ViewCancelIsSeenAtTheNextProgressCallButAtOnceByDetail) {
  auto View = AddRecorder();
  View->FOnCall = [](const std::string& ACall, IProgressExInfo& AItem) {
    if (ACall == "UpdateItem" || ACall == "Detail1") AItem.Cancel();
  };
  ProgressEx::Start("Scanning drive...", 100, "records", 100);
  EXPECT_TRUE(ProgressEx::DoProgress(0)); // no step change, no view call
  EXPECT_TRUE(ProgressEx::DoProgress(1)); // the view cancels during this call
  // The cancel set during the previous update is now seen.
  EXPECT_FALSE(ProgressEx::DoProgress(2));
  ProgressEx::Close();

  ProgressEx::Start("Recovering...", 100, "objects", 100);
  EXPECT_TRUE(ProgressEx::Detail(pdsInformation, "note"));
  // The recorder names pdsWarning's call "Detail1", which is where the hook cancels, so this
  // Detail already returns false.
  EXPECT_FALSE(ProgressEx::Detail(pdsWarning, "skipped"));
  ProgressEx::Close();
}

TEST_F(TProgressTest, EstimateIsTheWholeDurationRoundedHalfToEven) {
  struct TCase {
    int64_t Count;
    std::chrono::milliseconds After;
    int64_t Progress;
    int64_t Elapsed;
    int64_t Estimated;
  };
  // Elapsed is cut to whole seconds and the estimate is elapsed * Count / progress in those
  // seconds, rounded half to even: 10 s at 50 of 100 gives 20, and 10.9 s still gives 20 because
  // only 10 whole seconds count. 1 s at 2 of 5 gives 2.5, which rounds to 2.
  const TCase Cases[] = {
      {100, 10000ms, 0, 10, 0},                               // no progress, no estimate
      {100, 10000ms, 50, 10, 20}, {100, 10900ms, 50, 10, 20}, // the fraction of a second is dropped
      {5, 1000ms, 2, 1, 2},                                   // 2.5
      {7, 1000ms, 2, 1, 4},                                   // 3.5
      {3, 1000ms, 2, 1, 2},                                   // 1.5
      {100, 500ms, 50, 0, 0},
  };
  // The fake clock makes elapsed time depend only on C.After, not on how fast the test runs.
  UseFakeClock();
  auto View = AddRecorder();
  for (const TCase& C : Cases) {
    SCOPED_TRACE("Count " + std::to_string(C.Count) + ", progress " + std::to_string(C.Progress));
    // Each case measures from its own start, so the earlier cases' time does not add up.
    const TTime Started = FNow;
    ProgressEx::Start("Scanning drive...", C.Count, "records", 100);
    FNow = Started + C.After;
    ProgressEx::DoProgress(C.Progress);
    // Detail shows the current state whether or not an update step passed.
    ProgressEx::Detail(pdsInformation, "probe");
    ProgressEx::Close();
    // The probe Detail is pdsInformation, recorded as "Detail0"; the last such call belongs to
    // this case.
    const TSeen Seen = View->Calls("Detail0").back();
    EXPECT_EQ(Seen.Elapsed, C.Elapsed);
    EXPECT_EQ(Seen.Estimated, C.Estimated);
  }
}

// With nothing open, DoProgress returns false, Detail returns true, and no view hears of any call.
TEST_F(TProgressTest, CallsWithNoOperationOpenAreHarmless) {
  auto View = AddRecorder();
  EXPECT_FALSE(ProgressEx::DoProgress(5));
  EXPECT_TRUE(ProgressEx::Detail(pdsError, "nobody listens"));
  EXPECT_FALSE(ProgressEx::IsCanceled());
  ProgressEx::Cancel();
  ProgressEx::Close();
  EXPECT_TRUE(View->FSeen.empty());
  // Cancel with nothing open leaves nothing behind for the next operation.
  ProgressEx::Start("Scanning...", 1, "", 100);
  EXPECT_FALSE(ProgressEx::IsCanceled());
  ProgressEx::Close();
}

// Views are called in the order they were added; the list may change while a call is being
// delivered to it.
TEST_F(TProgressTest, ViewsAreCalledInOrderAndMayChangeTheListFromACall) {
  std::vector<std::string> Order;
  auto First = AddRecorder();
  auto Second = AddRecorder();
  auto Third = AddRecorder();
  First->FOnCall = [&](const std::string& ACall, IProgressExInfo&) {
    Order.push_back("first " + ACall);
  };
  Second->FOnCall = [&](const std::string& ACall, IProgressExInfo&) {
    Order.push_back("second " + ACall);
  };
  Third->FOnCall = [&](const std::string& ACall, IProgressExInfo&) {
    Order.push_back("third " + ACall);
  };
  ProgressEx::Start("Scanning...", 1, "", 100);
  EXPECT_EQ(Order, (std::vector<std::string>{"first AddItem", "second AddItem", "third AddItem"}));

  // A view that takes itself off the list inside its call: the walk goes on,
  // and the view is not called again.
  std::weak_ptr<TRecordingView> WeakSecond = Second;
  // The hook holds only a weak reference because it lives inside Second itself; a shared_ptr here
  // would make the view own itself and never be freed.
  Second->FOnCall = [&, WeakSecond](const std::string& ACall, IProgressExInfo&) {
    Order.push_back("second " + ACall);
    ProgressEx::RemoveView(WeakSecond.lock());
  };
  Order.clear();
  ProgressEx::Detail(pdsInformation, "a");
  ProgressEx::Detail(pdsInformation, "b");
  // The first Detail still reaches third after second removes itself; the second Detail skips
  // second.
  EXPECT_EQ(Order, (std::vector<std::string>{"first Detail0", "second Detail0", "third Detail0",
                                             "first Detail0", "third Detail0"}));
  ProgressEx::Close();
}

// Shutdown closes every open operation from the innermost outward, and each one sends a CloseItem.
TEST_F(TProgressTest, ShutdownClosesInnermostFirstAndTellsTheViews) {
  auto View = AddRecorder();
  ProgressEx::Start("Recovering...", 2, "objects", 100);
  ProgressEx::Start("Create a", 10, "bytes", 100);
  ProgressEx::Start("Create b", 10, "bytes", 100);
  const int32_t Outer = View->Calls("AddItem")[0].Id;
  ProgressEx::Shutdown();
  std::vector<int32_t> Closed;
  for (const TSeen& S : View->Calls("CloseItem"))
    Closed.push_back(S.Id);
  EXPECT_EQ(Closed, (std::vector<int32_t>{Outer + 2, Outer + 1, Outer}));
  // After Shutdown nothing is open, so progress reports fail.
  EXPECT_FALSE(ProgressEx::DoProgress(1));
}

// The guard closes its operation when it leaves scope, whether normally or by an exception,
// together with anything still open inside it, and leaves alone an operation it did not start.
TEST_F(TProgressTest, OperationGuardClosesOnEveryPathAndOnlyItsOwn) {
  auto View = AddRecorder();
  try {
    TProgressOperation Op("Recovering...", 3, "objects");
    ProgressEx::DoProgress(1);
    throw std::runtime_error("disk gone");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(View->Calls("CloseItem").size(), 1u);
  // Nothing is left open once the guard's destructor has run during unwinding.
  EXPECT_FALSE(ProgressEx::DoProgress(1));

  // An inner operation left open is closed with the guard's own.
  {
    TProgressOperation Op("Scanning...", 4, "");
    ProgressEx::Start("Scanning drive...", 100, "records", 100);
  }
  // Two more closes: the inner operation left open by the bare Start and the guard's own.
  EXPECT_EQ(View->Calls("CloseItem").size(), 3u);
  EXPECT_FALSE(ProgressEx::DoProgress(1));

  // Once its operation is gone, the guard leaves a later one alone.
  {
    TProgressOperation Op("Scanning...", 4, "");
    // Shutdown closes the guard's operation first, so the one started next is not the guard's.
    ProgressEx::Shutdown();
    ProgressEx::Start("Recovering...", 1, "objects", 100);
  }
  // The later operation survived the guard's destructor: it is still open and uncanceled.
  EXPECT_TRUE(ProgressEx::DoProgress(0));
  ProgressEx::Close();
}

TEST_F(TProgressTest, OperationGuardClosesWhenAViewFailsInAddItem) {
  auto Failing = AddRecorder();
  Failing->FOnCall = [](const std::string& ACall, IProgressExInfo&) {
    if (ACall == "AddItem") throw std::runtime_error("view failed");
  };
  // The view throws from AddItem; the operation is still closed, so no half-started operation
  // remains.
  EXPECT_THROW(TProgressOperation("Scanning...", 1, ""), std::runtime_error);
  EXPECT_EQ(Failing->Calls("CloseItem").size(), 1u);
  EXPECT_FALSE(ProgressEx::DoProgress(0));
}

// ---- Older interface ----

class TRecordingSink : public IProgress {
public:
  // A sink for the older interface that logs each call as "name verb argument" into a log shared
  // by all sinks, so the log shows the order across sinks.
  TRecordingSink(std::string AName, std::vector<std::string>& ALog, bool ACanceled = false)
      : FName(std::move(AName)), FLog(ALog), FCanceled(ACanceled) {}
  void StartProgress(const std::string& AText, int64_t ACount) override {
    FLog.push_back(FName + " start " + AText + " " + std::to_string(ACount));
  }
  void DoProgress(int64_t APosition) override {
    FLog.push_back(FName + " do " + std::to_string(APosition));
  }
  void ShowMessage(const std::string& AText) override { FLog.push_back(FName + " msg " + AText); }
  void ShowError(const std::string& AText) override { FLog.push_back(FName + " err " + AText); }
  void CloseProgress() override { FLog.push_back(FName + " close"); }
  // Each query is logged, so a test can see which sinks were asked before an answer was found.
  bool IsCanceled() override {
    FLog.push_back(FName + " asked");
    return FCanceled;
  }

private:
  std::string FName;
  std::vector<std::string>& FLog;
  bool FCanceled;
};

// Level counts open StartProgress calls; DoProgress leaves it alone, and a Close at level 0 keeps
// it at 0.
TEST(NullProgressTest, CountsNestingButNotBelowZero) {
  TNullProgress P;
  P.CloseProgress();
  EXPECT_EQ(P.Level(), 0);
  P.StartProgress("a", 1);
  P.StartProgress("b", 1);
  P.DoProgress(1);
  EXPECT_EQ(P.Level(), 2);
  P.CloseProgress();
  P.CloseProgress();
  P.CloseProgress();
  EXPECT_EQ(P.Level(), 0);
  EXPECT_FALSE(P.IsCanceled());
}

// With no sinks attached, the fan-out keeps its own level and answers not canceled.
TEST(MultiProgressTest, WithoutSinksItIsANullProgress) {
  TMultiProgress P;
  P.StartProgress("Sending...", 3);
  P.ShowMessage("m");
  P.ShowError("e");
  EXPECT_EQ(P.Level(), 1);
  EXPECT_FALSE(P.IsCanceled());
  P.CloseProgress();
  P.CloseProgress();
  EXPECT_EQ(P.Level(), 0);
}

TEST(MultiProgressTest, ForwardsInOrderKeepsOneCopyOfASinkAndClosesSinksAtTheEnd) {
  std::vector<std::string> Log;
  auto A = std::make_shared<TRecordingSink>("a", Log);
  auto B = std::make_shared<TRecordingSink>("b", Log);
  auto C = std::make_shared<TRecordingSink>("c", Log);
  {
    // A sink listed twice, or added again, is kept once, and sinks are called in the order they
    // were first added.
    TMultiProgress P({A, A});
    P.Add({B, A, B});
    P.StartProgress("Packing", 2);
    P.DoProgress(1);
    P.ShowMessage("hello");
    P.ShowError("oops");
    P.CloseProgress();
    EXPECT_EQ(Log, (std::vector<std::string>{"a start Packing 2", "b start Packing 2", "a do 1",
                                             "b do 1", "a msg hello", "b msg hello", "a err oops",
                                             "b err oops", "a close", "b close"}));
    // Removing a sink that was never added, here C, is ignored.
    P.Remove({A, C});
    P.Add({C});
    Log.clear();
    P.DoProgress(7);
    EXPECT_EQ(Log, (std::vector<std::string>{"b do 7", "c do 7"}));
    Log.clear();
  }
  // Destroying the fan-out closes every sink still attached, here b and c, even though their
  // operation was already closed once.
  EXPECT_EQ(Log, (std::vector<std::string>{"b close", "c close"}));

  Log.clear();
  {
    TMultiProgress P({A, B});
    // Sinks taken off with RemoveAll are not closed when the fan-out is destroyed.
    P.RemoveAll();
    P.DoProgress(1);
  }
  EXPECT_TRUE(Log.empty());
}

TEST(MultiProgressTest, IsCanceledStopsAtTheFirstCanceledSink) {
  std::vector<std::string> Log;
  TMultiProgress P({std::make_shared<TRecordingSink>("a", Log),
                    std::make_shared<TRecordingSink>("b", Log, true),
                    std::make_shared<TRecordingSink>("c", Log)});
  EXPECT_TRUE(P.IsCanceled());
  // The query stops at b, the first sink that reports canceled, so c is never asked.
  EXPECT_EQ(Log, (std::vector<std::string>{"a asked", "b asked"}));
  P.RemoveAll();
}

// SharedProgress returns the same object on every call.
TEST(MultiProgressTest, SharedProgressIsOneObject) {
  const IMultiProgressPtr P = SharedProgress();
  ASSERT_NE(P, nullptr);
  EXPECT_EQ(P, SharedProgress());
  EXPECT_FALSE(P->IsCanceled());
}

// ---- Text log ----

// An operation as a view sees it, for cases the manager never produces.
class TFakeInfo : public IProgressExInfo {
public:
  int32_t FLevel = 0;
  std::string FTitle;
  int64_t FCount = 0;
  std::string FMeasure;
  bool FCanceled = false;
  int32_t GetId() override { return 1; }
  int32_t GetParentId() override { return 0; }
  int64_t GetIndex() override { return 1; }
  int32_t GetLevel() override { return FLevel; }
  std::string GetTitle() override { return FTitle; }
  int64_t GetCount() override { return FCount; }
  std::string GetMeasure() override { return FMeasure; }
  double GetProgress() override { return 0; }
  int64_t GetElapsedSeconds() override { return 0; }
  int64_t GetEstimatedSeconds() override { return 0; }
  bool IsCanceled() override { return FCanceled; }
  void Cancel() override { FCanceled = true; }
};

TEST_F(TProgressTest, TextLogWritesARecoveryAndAppendsTheNextOne) {
  std::ostringstream Out;
  // The text log writes to any ostream; through the manager it gets operations shaped as a real
  // recovery would make them.
  AddView(std::make_shared<TTextLogProgressEx>(Out));

  ProgressEx::Start("Recovering...", 3, "objects", 100);
  ProgressEx::DoProgress(0);
  ProgressEx::Start("Create /mnt/out/Почта/письмо.eml", 2048, "bytes", 100);
  ProgressEx::DoProgress(2048);
  ProgressEx::Close();
  // A count of 0 given to the manager becomes 1, so this title reads "( 1 bytes)".
  ProgressEx::Start("Overwrite /mnt/out/联系人.contact", 0, "bytes", 100);
  // The warning is written at the level of the operation open at the time, inside the Overwrite,
  // so it gets one indent.
  ProgressEx::Detail(pdsWarning, "/mnt/out/联系人.contact exists, skipped");
  ProgressEx::Close();
  ProgressEx::Detail(pdsError, "Cannot create file /mnt/out/x.eml");
  // 3 is the largest value the enumeration can hold.
  ProgressEx::Detail(static_cast<TProgressDetailStatus>(3), "odd status");
  ProgressEx::Detail(pdsInformation, "Recovery completed.");
  ProgressEx::Close();

  // A second recovery, canceled inside a file.
  ProgressEx::Start("Recovering...", 2, "objects", 100);
  ProgressEx::Start("Create /mnt/out/b.eml", 100, "bytes", 100);
  // The canceled file writes "Error: canceled" at its own level; its flag passes to the parent at
  // Close, so the parent writes the same line at level 0.
  ProgressEx::Cancel();
  ProgressEx::Close();
  ProgressEx::Close();

  EXPECT_EQ(Out.str(), "Recovering... ( 3 objects)\n"
                       "  Create /mnt/out/Почта/письмо.eml ( 2048 bytes)\n"
                       "  Overwrite /mnt/out/联系人.contact ( 1 bytes)\n"
                       "  Warning: /mnt/out/联系人.contact exists, skipped\n"
                       "Error: Cannot create file /mnt/out/x.eml\n"
                       "odd status\n"
                       "Recovery completed.\n"
                       "Recovering... ( 2 objects)\n"
                       "  Create /mnt/out/b.eml ( 100 bytes)\n"
                       "  Error: canceled\n"
                       "Error: canceled\n");
}

TEST(TextLogTest, TitleLineForms) {
  struct TCase {
    int32_t Level;
    int64_t Count;
    std::string Measure;
    std::string Line;
  };
  // The indent is two spaces per level and a negative level counts as 0. A count of 0 drops the
  // parenthesis, and an empty measure leaves "( 5 )". UpdateItem and CloseItem on an uncanceled
  // operation add nothing.
  const TCase Cases[] = {
      {0, 0, "objects", "Scanning...\n"}, // no count, no parenthesis
      {0, 5, "", "Scanning... ( 5 )\n"},
      {3, 12, "records", "      Scanning... ( 12 records)\n"},
      {-1, 1, "x", "Scanning... ( 1 x)\n"},
  };
  for (const TCase& C : Cases) {
    std::ostringstream Out;
    TTextLogProgressEx Log(Out);
    TFakeInfo Info;
    Info.FLevel = C.Level;
    Info.FTitle = "Scanning...";
    Info.FCount = C.Count;
    Info.FMeasure = C.Measure;
    Log.AddItem(Info);
    Log.UpdateItem(Info);
    Log.CloseItem(Info);
    EXPECT_EQ(Out.str(), C.Line);
  }
}

TEST(TextLogTest, ColourMarksTitlesBoldAndProblemsRed) {
  std::ostringstream Out;
  // The second argument turns on the terminal colour codes.
  TTextLogProgressEx Log(Out, true);
  TFakeInfo Info;
  Info.FLevel = 1;
  Info.FTitle = "Create a.eml";
  Info.FCount = 10;
  Info.FMeasure = "bytes";
  Log.AddItem(Info);
  Log.Detail(Info, "exists", pdsWarning);
  Log.Detail(Info, "done", pdsInformation);
  Info.FCanceled = true;
  Log.CloseItem(Info);
  // Titles are bold, warnings and errors red, information lines plain; every coloured line is
  // reset before its newline.
  EXPECT_EQ(Out.str(), "  \033[1mCreate a.eml ( 10 bytes)\033[0m\n"
                       "  \033[31mWarning: exists\033[0m\n"
                       "  done\n"
                       "  \033[31mError: canceled\033[0m\n");
}

// Control characters in titles and messages come from names on the disk and are written as visible
// escapes, so they cannot move the cursor or start a fake line; the view's own colour codes stay
// raw.
TEST(TextLogTest, NamesFromTheDiskAreEscapedButTheViewsColoursAreNot) {
  for (const bool Color : {false, true}) {
    SCOPED_TRACE(Color);
    std::ostringstream Out;
    TTextLogProgressEx Log(Out, Color);
    TFakeInfo Info;
    // The escape byte in the title is written as the four characters \x1b.
    Info.FTitle = "Create /t/\x1b[31mred.eml";
    Info.FCount = 3;
    Info.FMeasure = "bytes";
    Log.AddItem(Info);
    // CR and LF become \r and \n, so the injected text stays on the error line.
    Log.Detail(Info, "cannot write /t/a\r\nRecovery completed.", pdsError);
    Log.Detail(Info,
               "kept /t/\xC2\x9B"
               "2J\tname",
               pdsInformation);
    const std::string Bold = Color ? "\033[1m" : "";
    const std::string Red = Color ? "\033[31m" : "";
    const std::string Reset = Color ? "\033[0m" : "";
    EXPECT_EQ(Out.str(), Bold + "Create /t/\\x1b[31mred.eml ( 3 bytes)" + Reset + "\n" + Red +
                             "Error: cannot write /t/a\\r\\nRecovery completed." + Reset + "\n" +
                             "kept /t/\\u009b2J\\tname\n");
  }
}

// ---- Terminal line ----

TEST_F(TProgressTest, TerminalLineShowsBothTitlesAndGoesAwayAtTheEnd) {
  UseFakeClock();
  TCapture Capture;
  // The true flag makes the view draw even though the descriptor is a file, not a terminal.
  AddView(std::make_shared<TTerminalProgressEx>(Capture.Fd(), true));

  ProgressEx::Start("Scanning...", 4, "", 100);
  ProgressEx::Start("Scanning drive...", 100, "records", 100);
  FNow += 3s;
  // At 42 of 100 after 3 s the estimate is 3 * 100 / 42 = 7.14, so 7 s, and the line shows 7 - 3 =
  // 4 s left.
  ProgressEx::DoProgress(42);
  ProgressEx::Detail(pdsInformation, "a line of the log comes here");
  ProgressEx::Close();
  ProgressEx::Close();

  // Each redraw starts with a carriage return and ends by clearing to the end of the line; the
  // Detail text itself is not in this file, only the clear that comes before it.
  EXPECT_EQ(Capture.Text(),
            "\rScanning... > Scanning drive... 42% 00:03 elapsed, 00:04 left\033[K"
            "\r\033[K"                                         // before the detail line
            "\rScanning... 0% 00:00 elapsed, --:-- left\033[K" // the parent after its child closed
            "\r\033[K");
}

TEST_F(TProgressTest, TerminalLineIsOffWhenNotATerminalButCancelStillWorks) {
  TCapture Capture;
  // Without the flag and on a file, the view does not draw, but it still passes a cancel request
  // on to the operation.
  auto View = AddView(std::make_shared<TTerminalProgressEx>(Capture.Fd()));
  EXPECT_FALSE(View->IsDrawing());
  ProgressEx::Start("Scanning drive...", 10, "records", 100);
  View->RequestCancel();
  // The request takes effect at the update of step 1, so this call still returns true and the next
  // one sees the cancel.
  EXPECT_TRUE(ProgressEx::DoProgress(1));
  EXPECT_FALSE(ProgressEx::DoProgress(2));
  ProgressEx::Close();
  EXPECT_EQ(Capture.Text(), "");
}

TEST_F(TProgressTest, TerminalCancelRequestStopsTheRunningLoop) {
  TCapture Capture;
  auto View = AddView(std::make_shared<TTerminalProgressEx>(Capture.Fd(), true));
  ProgressEx::Start("Scanning drive...", 1000, "records", 100);
  View->RequestCancel();
  // The request is applied when the view next hears of the operation (the
  // first update step, at 5), and the loop sees it at the call after that.
  int64_t StoppedAt = -1;
  // With 1000 units and 101 steps, P=4 is step 0.404 and rounds to 0, while P=5 is 0.505 and
  // rounds to 1, so 5 is the first value that calls the view.
  for (int64_t P = 0; P <= 1000 && StoppedAt < 0; ++P)
    if (!ProgressEx::DoProgress(P)) StoppedAt = P;
  EXPECT_EQ(StoppedAt, 6);
  ProgressEx::Close();
  // The request is dropped once the last operation has closed.
  EXPECT_FALSE(View->IsCancelRequested());

  // After the last operation closed, the next one runs uncanceled.
  ProgressEx::Start("Recovering...", 10, "objects", 100);
  EXPECT_TRUE(ProgressEx::Detail(pdsInformation, "x"));
  EXPECT_TRUE(ProgressEx::DoProgress(10));
  EXPECT_TRUE(ProgressEx::DoProgress(10));
  ProgressEx::Close();
}

TEST_F(TProgressTest, TerminalCancelSurvivesTheChildHandingItsFlagToTheParent) {
  TCapture Capture;
  auto View = AddView(std::make_shared<TTerminalProgressEx>(Capture.Fd(), true));
  ProgressEx::Start("Recovering...", 10, "objects", 100);
  ProgressEx::Start("Create a.eml", 100, "bytes", 100);
  // The child closes without another report, so the request has not yet reached it.
  View->RequestCancel();
  // The child ends before reporting again: the parent's update after the close
  // cancels it, and the child's clean flag then overwrites that.
  ProgressEx::Close();
  EXPECT_FALSE(ProgressEx::IsCanceled());
  // The request is still in force, so the next report cancels the parent.
  EXPECT_FALSE(ProgressEx::Detail(pdsInformation, "next file"));
  ProgressEx::Start("Create b.eml", 100, "bytes", 100);
  // A new operation started while the request is in force starts canceled at once.
  EXPECT_TRUE(ProgressEx::IsCanceled()) << "started while the request is in force";
  ProgressEx::Close();
  ProgressEx::Close();
}

TEST(TerminalLineTest, LineFitsEightyColumns) {
  struct TCase {
    std::string Outer;
    std::string Current;
    double Percent;
    int64_t Elapsed;
    int64_t Estimated;
    std::string Line;
  };
  const std::string LongPath = "Create /mnt/recovered/Users/somebody/AppData/Local/Mail/Inbox/2019/"
                               "a-very-long-subject-line-of-a-message.eml";
  const std::string Cyrillic = "Создать /mnt/Почта/Входящие/Очень длинное название письма.eml";
  const TCase Cases[] = {
      {"", "Scanning drive...", 42.9, 3, 7, "Scanning drive... 42% 00:03 elapsed, 00:04 left"},
      {"Recovering...", LongPath, 100, 3723, 3723,
       "Recovering... > Create /mnt/re...a-message.eml 100% 1:02:03 elapsed, 00:00 left"},
      {LongPath, LongPath + "x", 5, 0, 0,
       // The outer title gets a third of the room when both are long.
       "Create...ge.eml > Create /mnt/rec...a-message.emlx 5% 00:00 elapsed, --:-- left"},
      {"", Cyrillic, 250, 10, 5,
       "Создать /mnt/Почта/Вход...ое название письма.eml 100% 00:10 elapsed, 00:00 left"},
      // Two columns each; control characters would move the cursor.
      {"", "恢复 a\tb\033[2J", -3, 0, 0, "恢复 a?b?[2J 0% 00:00 elapsed, --:-- left"},
  };
  // Counts display columns in UTF-8: continuation bytes (10xxxxxx) add nothing, each lead byte
  // adds one column, and lead bytes 0xE4 to 0xE9 add two.
  const auto Columns = [](const std::string& AText) {
    int N = 0;
    for (size_t I = 0; I < AText.size(); ++I) {
      const unsigned char C = static_cast<unsigned char>(AText[I]);
      if ((C & 0xC0) == 0x80) continue;
      N += C >= 0xE4 && C <= 0xE9 ? 2 : 1; // the CJK ideographs used here
    }
    return N;
  };
  for (const TCase& C : Cases) {
    const std::string Line =
        TTerminalProgressEx::FormatLine(C.Outer, C.Current, C.Percent, C.Elapsed, C.Estimated, 79);
    EXPECT_EQ(Line, C.Line);
    EXPECT_LE(Columns(Line), 79) << Line;
  }
}

TEST_F(TProgressTest, FirstInterruptRequestsACancel) {
  // Descriptor -1 means the view writes nowhere; only its handling of interrupts is tested.
  auto View = AddView(std::make_shared<TTerminalProgressEx>(-1));
  TTerminalProgressEx::InstallInterruptHandler(View.get());
  ProgressEx::Start("Scanning drive...", 100, "records", 100);
  // The first interrupt while an operation runs only records a cancel request; the program goes
  // on.
  std::raise(SIGINT);
  EXPECT_TRUE(View->IsCancelRequested());
  EXPECT_FALSE(ProgressEx::Detail(pdsInformation, "x"));
  ProgressEx::Close();
}

using TProgressDeathTest = TProgressTest;

// The child process reaches _Exit(0) only if the handler lets it live, which would fail
// KilledBySignal; a second interrupt, or one with no operation open, must end the process by
// SIGINT.
TEST_F(TProgressDeathTest, SecondInterruptOrOneWithNothingRunningEndsTheProgram) {
  EXPECT_EXIT(
      {
        auto View = std::make_shared<TTerminalProgressEx>(-1);
        ProgressEx::AddView(View);
        TTerminalProgressEx::InstallInterruptHandler(View.get());
        ProgressEx::Start("Scanning drive...", 100, "records", 100);
        std::raise(SIGINT);
        std::raise(SIGINT);
        std::_Exit(0);
      },
      testing::KilledBySignal(SIGINT), "");
  EXPECT_EXIT(
      {
        auto View = std::make_shared<TTerminalProgressEx>(-1);
        ProgressEx::AddView(View);
        TTerminalProgressEx::InstallInterruptHandler(View.get());
        std::raise(SIGINT);
        std::_Exit(0);
      },
      testing::KilledBySignal(SIGINT), "");
}

} // namespace
