// Counted memory blocks, the general streams, the list and dictionary containers, and text
// made safe for display.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "foundation/uException.h"
#include "foundation/uLists.h"
#include "foundation/uMemoryEx.h"
#include "foundation/uStreamEx.h"
#include "foundation/uText.h"

namespace {

// Builds a byte pattern whose values differ across 256-byte blocks: I * 7 + I / 256, cut to 8
// bits. I = 0 gives 0, I = 256 gives 1793 mod 256 = 1, so a read from the wrong offset shows up
// even when the offsets are a multiple of 256 apart.
std::vector<uint8_t> Pattern(size_t ASize) {
  std::vector<uint8_t> Result(ASize);
  for (size_t I = 0; I < ASize; ++I)
    Result[I] = static_cast<uint8_t>(I * 7 + I / 256);
  return Result;
}

// Runs the action and returns the message of any Exception it raises. Other exception types still
// propagate. If nothing is raised, the fixed text makes a failing EXPECT_EQ show plainly that no
// error came.
template <typename F> std::string MessageOf(F AAction) {
  try {
    AAction();
  } catch (const Exception& E) {
    return E.Message();
  }
  return "(nothing raised)";
}

// ---- Memory blocks ----

TEST(MemoryExTest, AllocMemIsZeroFilledCountedAndFreedOnce) {
  // The byte counter is shared by the whole process, so each test checks the change from a
  // baseline rather than an absolute value.
  const int64_t Base = MemoryEx::AllocatedBytes();
  TMem M = MemoryEx::AllocMem(100);
  ASSERT_NE(M.Ptr, nullptr);
  EXPECT_EQ(M.Size, 100);
  EXPECT_EQ(MemoryEx::AllocatedBytes(), Base + 100);
  // A fresh block must read as all zero bytes.
  EXPECT_TRUE(std::all_of(M.Ptr, M.Ptr + 100, [](uint8_t B) { return B == 0; }));

  // FreeMem takes the handle by reference and empties it, which the next lines check.
  MemoryEx::FreeMem(M);
  EXPECT_EQ(M.Ptr, nullptr);
  EXPECT_EQ(M.Size, 0);
  EXPECT_EQ(MemoryEx::AllocatedBytes(), Base);
  // The handle is empty now, so a second free must not release or uncount anything.
  MemoryEx::FreeMem(M);
  EXPECT_EQ(MemoryEx::AllocatedBytes(), Base);
}

// Zero and negative sizes give an empty handle and leave the counter alone. Freeing that handle
// must not change the counter either.
TEST(MemoryExTest, NonPositiveSizesGiveEmptyBlocks) {
  const int64_t Base = MemoryEx::AllocatedBytes();
  for (int32_t Size : {0, -1, -4096}) {
    SCOPED_TRACE(Size);
    TMem M = MemoryEx::AllocMem(Size);
    EXPECT_TRUE(M.Empty());
    EXPECT_EQ(MemoryEx::AllocatedBytes(), Base);
    MemoryEx::FreeMem(M);
    EXPECT_EQ(MemoryEx::AllocatedBytes(), Base);
  }
}

TEST(MemoryExTest, ResizeMemKeepsContentAndCount) {
  const int64_t Base = MemoryEx::AllocatedBytes();
  // A default-constructed handle is empty, so the first ResizeMem behaves as an allocation.
  TMem M;
  MemoryEx::ResizeMem(M, 16); // an empty block is allocated fresh, zero-filled
  ASSERT_FALSE(M.Empty());
  EXPECT_EQ(M.Size, 16);
  EXPECT_EQ(MemoryEx::AllocatedBytes(), Base + 16);
  EXPECT_TRUE(std::all_of(M.Ptr, M.Ptr + 16, [](uint8_t B) { return B == 0; }));
  for (int I = 0; I < 16; ++I)
    M.Ptr[I] = static_cast<uint8_t>(I + 1);

  MemoryEx::ResizeMem(M, 100000); // large enough that the block has to move
  EXPECT_EQ(M.Size, 100000);
  EXPECT_EQ(MemoryEx::AllocatedBytes(), Base + 100000);
  for (int I = 0; I < 16; ++I)
    EXPECT_EQ(M.Ptr[I], I + 1);

  // Shrinking keeps the leading bytes. The counter follows the requested size exactly (Base + 4),
  // not any larger size held earlier.
  MemoryEx::ResizeMem(M, 4);
  EXPECT_EQ(M.Size, 4);
  EXPECT_EQ(MemoryEx::AllocatedBytes(), Base + 4);
  for (int I = 0; I < 4; ++I)
    EXPECT_EQ(M.Ptr[I], I + 1);

  // Resizing to zero releases the block and empties the handle, so the counter returns to the
  // baseline.
  MemoryEx::ResizeMem(M, 0);
  EXPECT_TRUE(M.Empty());
  EXPECT_EQ(MemoryEx::AllocatedBytes(), Base);
}

class MemoryLeakReportTest : public testing::Test {
protected:
  // Resetting to a default-constructed hook means a later CheckMemoryLeak cannot call a lambda
  // whose captured vector has already been destroyed.
  void TearDown() override { MemoryEx::SetMessageHook(MemoryEx::TMessageHook()); }
};

TEST_F(MemoryLeakReportTest, HeldBlockIsReportedThroughTheHook) {
  // The report text carries the absolute counter, so it is only predictable from 0.
  ASSERT_EQ(MemoryEx::AllocatedBytes(), 0);
  std::vector<std::pair<std::string, std::string>> Shown;
  // The hook gets the caption and the text as separate strings, and the test records each call.
  MemoryEx::SetMessageHook([&](const std::string& ACaption, const std::string& AText) {
    Shown.emplace_back(ACaption, AText);
  });

  MemoryEx::CheckMemoryLeak();
  EXPECT_TRUE(Shown.empty()) << "nothing is shown while no block is held";

  TMem M = MemoryEx::AllocMem(1024);
  // The check runs while the 1024-byte block is held. FreeMem then runs before the assertions, so
  // the counter is back at 0 even if one of them fails.
  MemoryEx::CheckMemoryLeak();
  MemoryEx::FreeMem(M);
  ASSERT_EQ(Shown.size(), 1u);
  EXPECT_EQ(Shown[0].first, "Warning");
  // The text is the fixed prefix followed by the counter value in bytes.
  EXPECT_EQ(Shown[0].second, "Memory leak: 1024");
}

TEST_F(MemoryLeakReportTest, WithoutHookTheWarningGoesToStandardError) {
  ASSERT_EQ(MemoryEx::AllocatedBytes(), 0);
  // TearDown of the previous test has cleared the hook, so the warning goes to standard error as
  // "Caption: Text" plus a newline.
  testing::internal::CaptureStderr();
  MemoryEx::CheckMemoryLeak();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  TMem M = MemoryEx::AllocMem(1024);
  testing::internal::CaptureStderr();
  MemoryEx::CheckMemoryLeak();
  // The capture is ended and read before the block is freed. The expected text therefore carries
  // the 1024 bytes held at the moment of the check.
  const std::string Err = testing::internal::GetCapturedStderr();
  MemoryEx::FreeMem(M);
  EXPECT_EQ(Err, "Warning: Memory leak: 1024\n");
}

// ---- Streams ----

TEST(MemoryStreamTest, ReadsAreClippedToTheEnd) {
  const auto Data = Pattern(10);
  auto S = StreamEx::GetMemoryStream(Data.data(), 10);
  EXPECT_EQ(S->Size(), 10);

  struct TCase {
    int64_t Pos, Size, Expected;
  };
  // Traced against the 10 bytes: (8, 4) leaves only bytes 8 and 9, so 2; (0, 11) is cut to 10;
  // (10, 1) starts at the end and (12, 1) past it, so both give 0; a zero size gives 0.
  const std::vector<TCase> Cases = {
      {0, 4, 4}, {8, 4, 2}, {9, 1, 1}, {0, 10, 10}, {0, 11, 10}, {10, 1, 0}, {12, 1, 0}, {3, 0, 0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(testing::Message() << "Read(" << C.Pos << ", " << C.Size << ")");
    // The destination is prefilled with 0xEE so that any byte written beyond the returned count
    // can be seen.
    std::vector<uint8_t> Dest(16, 0xEE);
    EXPECT_EQ(S->Read(C.Pos, C.Size, Dest.data()), C.Expected);
    for (int64_t I = 0; I < C.Expected; ++I)
      EXPECT_EQ(Dest[I], Data[C.Pos + I]) << I;
    // Nothing past the answered count may be touched.
    for (size_t I = static_cast<size_t>(C.Expected); I < Dest.size(); ++I)
      EXPECT_EQ(Dest[I], 0xEE);
  }
}

// The stream copies the source into a block counted by MemoryEx. The source is then zeroed and
// released, yet reads still return the original bytes. Destroying the stream frees the copy.
TEST(MemoryStreamTest, OwnsACountedPrivateCopy) {
  const int64_t Base = MemoryEx::AllocatedBytes();
  auto Data = Pattern(64);
  const auto Original = Data;
  {
    auto S = StreamEx::GetMemoryStream(Data.data(), 64);
    EXPECT_EQ(MemoryEx::AllocatedBytes(), Base + 64);
    std::fill(Data.begin(), Data.end(), 0);
    Data.clear();
    Data.shrink_to_fit();
    std::vector<uint8_t> Dest(64);
    ASSERT_EQ(S->Read(0, 64, Dest.data()), 64);
    EXPECT_EQ(Dest, Original);
  }
  EXPECT_EQ(MemoryEx::AllocatedBytes(), Base);
}

TEST(MemoryStreamTest, EmptyStream) {
  // A null pointer with size 0 is accepted and gives a stream of size 0 that never writes to the
  // destination.
  auto S = StreamEx::GetMemoryStream(nullptr, 0);
  uint8_t B = 0xEE;
  EXPECT_EQ(S->Size(), 0);
  EXPECT_EQ(S->Read(0, 1, &B), 0);
  EXPECT_EQ(B, 0xEE);
}

// Crashes until TMemoryStreamEx::Read guards APos + ASize against signed overflow.
TEST(MemoryStreamTest, HugeSizeReadsToTheEnd) {
  const auto Data = Pattern(10);
  auto S = StreamEx::GetMemoryStream(Data.data(), 10);
  std::vector<uint8_t> Dest(10);
  // The expected count is the stream size minus the position: 10 - 4 = 6.
  EXPECT_EQ(S->Read(4, INT64_MAX, Dest.data()), 6);
  EXPECT_TRUE(std::equal(Dest.begin(), Dest.begin() + 6, Data.begin() + 4));
}

// Every call to Null hands back the same object, which is an empty stream.
TEST(NullStreamTest, IsOneSharedEmptyObject) {
  auto A = StreamEx::Null();
  auto B = StreamEx::Null();
  ASSERT_NE(A, nullptr);
  EXPECT_EQ(A.get(), B.get());
  uint8_t Dest = 0xEE;
  EXPECT_EQ(A->Size(), 0);
  EXPECT_EQ(A->Read(0, 1, &Dest), 0);
  EXPECT_EQ(Dest, 0xEE);
}

// A proxy's size is the inner size minus the offset: 2048 - 512 = 1536. Proxy position P maps to
// inner position 512 + P, so 1530 maps to 2042, where only 6 bytes remain.
TEST(ProxyStreamTest, ShowsTheInnerStreamFromTheOffset) {
  const auto Data = Pattern(2048);
  auto Inner = StreamEx::GetMemoryStream(Data.data(), 2048);
  auto P = StreamEx::GetProxyStream(Inner, 512);
  EXPECT_EQ(P->Size(), 1536);

  std::vector<uint8_t> Dest(32);
  ASSERT_EQ(P->Read(0, 16, Dest.data()), 16);
  EXPECT_TRUE(std::equal(Dest.begin(), Dest.begin() + 16, Data.begin() + 512));
  // The inner stream's short answer is passed on.
  ASSERT_EQ(P->Read(1530, 32, Dest.data()), 6);
  EXPECT_TRUE(std::equal(Dest.begin(), Dest.begin() + 6, Data.begin() + 2042));
  // Reading at the proxy's own end gives 0.
  EXPECT_EQ(P->Read(1536, 1, Dest.data()), 0);

  // The proxy keeps its inner stream alive.
  Inner.reset();
  ASSERT_EQ(P->Read(100, 4, Dest.data()), 4);
  EXPECT_TRUE(std::equal(Dest.begin(), Dest.begin() + 4, Data.begin() + 612));
}

// An inner stream whose size can change after the proxy was made.
class TGrowingStream : public IStreamEx {
public:
  // FSize is public so the test can change the size after the proxy has been built.
  int64_t FSize = 100;
  // This stream is only ever asked for its size, so Read returns nothing.
  int64_t Read(int64_t, int64_t, void*) override { return 0; }
  int64_t Size() override { return FSize; }
};

// The proxy asks the inner stream on every Size call: first 100 - 40 = 60, then 1000 - 40 = 960.
TEST(ProxyStreamTest, SizeIsTakenAtTheTimeOfTheCall) {
  auto Inner = std::make_shared<TGrowingStream>();
  auto P = StreamEx::GetProxyStream(Inner, 40);
  EXPECT_EQ(P->Size(), 60);
  Inner->FSize = 1000;
  EXPECT_EQ(P->Size(), 960);
}

// An offset equal to the inner size is allowed and gives an empty view. Any offset beyond it, any
// negative offset, and a null source each raise an Exception with a fixed message.
TEST(ProxyStreamTest, OffsetChecks) {
  const auto Data = Pattern(2048);
  auto Inner = StreamEx::GetMemoryStream(Data.data(), 2048);

  auto AtEnd = StreamEx::GetProxyStream(Inner, 2048);
  uint8_t B = 0;
  EXPECT_EQ(AtEnd->Size(), 0);
  EXPECT_EQ(AtEnd->Read(0, 1, &B), 0);

  for (int64_t Offset : {int64_t(2049), int64_t(-1), INT64_MIN}) {
    SCOPED_TRACE(Offset);
    EXPECT_EQ(MessageOf([&] { StreamEx::GetProxyStream(Inner, Offset); }),
              "GetProxyStream: Incorrect offset value.");
  }
  EXPECT_EQ(MessageOf([] { StreamEx::GetProxyStream(nullptr, 0); }),
            "GetProxyStream: Source stream cannot be null.");
}

// ---- Lists ----

using TIntList = std::vector<int32_t>;

// Walks a fresh enumerator and gathers each 4-byte item in list order.
TIntList Contents(const IExListPtr& AList) {
  TIntList Result;
  auto E = AList->GetItems();
  while (E->MoveNext()) {
    int32_t V = 0;
    E->ReadData(&V);
    Result.push_back(V);
  }
  return Result;
}

// A list of ints 1..N with the bookmark of each, so a test can name any item.
struct TNumberedList {
  IExListPtr List = ExListBuilder::CreateList(sizeof(int32_t));
  std::vector<TExListBookmark> Marks;
  explicit TNumberedList(int32_t ACount) {
    for (int32_t V = 1; V <= ACount; ++V)
      Marks.push_back(List->Add(&V));
  }
  // Values start at 1, so value V maps to Marks[V - 1]. Only values from 1 to the count given to
  // the constructor are valid.
  TExListBookmark operator[](int32_t AValue) const {
    return Marks[static_cast<size_t>(AValue - 1)];
  }
};

// A list rejects a data size of zero or less. A dictionary rejects the call when either size is
// zero or less, as the single-zero cases show.
TEST(ListBuilderTest, NonPositiveSizesAreRejected) {
  const std::string ListMsg = "ListBuilder.CreateList: DataSize must be greater than 0.";
  const std::string DictMsg =
      "ListBuilder.CreateDictionary: KeySize or DataSize must be greater than 0.";
  EXPECT_EQ(MessageOf([] { ExListBuilder::CreateList(0); }), ListMsg);
  EXPECT_EQ(MessageOf([] { ExListBuilder::CreateList(-1); }), ListMsg);
  EXPECT_EQ(MessageOf([] { ExListBuilder::CreateDictionary(8, 0); }), DictMsg);
  EXPECT_EQ(MessageOf([] { ExListBuilder::CreateDictionary(0, 4); }), DictMsg);
  EXPECT_EQ(MessageOf([] { ExListBuilder::CreateDictionary(-3, -3); }), DictMsg);

  EXPECT_EQ(ExListBuilder::CreateList(3)->DataSize(), 3);
  auto D = ExListBuilder::CreateDictionary(6, 8);
  EXPECT_EQ(D->KeySize(), 6);
  EXPECT_EQ(D->DataSize(), 8);
}

TEST(ListTest, AddReadWriteAndCountedBlocks) {
  const int64_t Base = MemoryEx::AllocatedBytes();
  {
    TNumberedList L(3);
    EXPECT_EQ(L.List->Count(), 3);
    EXPECT_EQ(Contents(L.List), (TIntList{1, 2, 3}));
    // Only the item data goes through the counter here: 3 items of 4 bytes each, so 12 bytes.
    EXPECT_EQ(MemoryEx::AllocatedBytes(), Base + 3 * 4);

    int32_t V = 0;
    EXPECT_TRUE(L.List->ReadData(L[2], &V));
    EXPECT_EQ(V, 2);
    const int32_t New = 20;
    EXPECT_TRUE(L.List->WriteData(L[2], &New));
    EXPECT_EQ(Contents(L.List), (TIntList{1, 20, 3}));
  }
  // The last reference frees every node's block.
  EXPECT_EQ(MemoryEx::AllocatedBytes(), Base);
}

TEST(ListTest, DeleteWithoutEnumeratorsFreesAtOnceAndKeepsEndsLinked) {
  struct TCase {
    const char* Name;
    std::vector<int32_t> Delete;
    TIntList Expected;
  };
  const std::vector<TCase> Cases = {
      {"first", {1}, {2, 3, 4}},
      {"last", {4}, {1, 2, 3}},
      {"middle", {2}, {1, 3, 4}},
      {"all from the front", {1, 2, 3, 4}, {}},
      {"all from the back", {4, 3, 2, 1}, {}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TNumberedList L(4);
    // The baseline is taken after the list is built, so only the deletes are measured. Each delete
    // must free its 4 bytes at once.
    const int64_t Before = MemoryEx::AllocatedBytes();
    for (int32_t V : C.Delete)
      L.List->Delete(L[V]);
    EXPECT_EQ(L.List->Count(), static_cast<int64_t>(C.Expected.size()));
    EXPECT_EQ(MemoryEx::AllocatedBytes(), Before - 4 * static_cast<int64_t>(C.Delete.size()));
    EXPECT_EQ(Contents(L.List), C.Expected);
    // A new item must be linked after the surviving last node.
    const int32_t Tail = 99;
    L.List->Add(&Tail);
    TIntList WithTail = C.Expected;
    WithTail.push_back(99);
    EXPECT_EQ(Contents(L.List), WithTail);
  }
}

// While any enumerator is alive, Delete only marks the node. Count drops at once, but the memory
// is kept until the last enumerator is released.
TEST(ListTest, DeleteDuringEnumerationIsDeferredUntilTheLastEnumeratorGoes) {
  TNumberedList L(5);
  const int64_t Full = MemoryEx::AllocatedBytes();
  auto E1 = L.List->GetItems();
  auto E2 = L.List->GetItems();
  ASSERT_TRUE(E1->MoveNext());
  ASSERT_TRUE(E1->MoveNext());
  // E1 now stands on item 2, the item about to be deleted under it.
  ASSERT_EQ(E1->GetBookmark(), L[2]);

  // The current item and one ahead of the walk.
  L.List->Delete(L[2]);
  L.List->Delete(L[4]);
  L.List->Delete(L[4]); // a second delete of the same item counts once
  EXPECT_EQ(L.List->Count(), 3);
  EXPECT_EQ(MemoryEx::AllocatedBytes(), Full);

  // The walk steps past the marked nodes.
  TIntList Rest;
  while (E1->MoveNext()) {
    int32_t V = 0;
    E1->ReadData(&V);
    Rest.push_back(V);
  }
  EXPECT_EQ(Rest, (TIntList{3, 5}));

  // A marked item can still be read through its bookmark until the purge.
  int32_t V = 0;
  EXPECT_TRUE(L.List->ReadData(L[4], &V));
  EXPECT_EQ(V, 4);

  E1.reset();
  EXPECT_EQ(MemoryEx::AllocatedBytes(), Full) << "another enumerator is still alive";
  EXPECT_TRUE(L.List->ReadData(L[2], &V));
  E2.reset();
  // Releasing the last enumerator frees the two marked nodes: 2 * 4 bytes.
  EXPECT_EQ(MemoryEx::AllocatedBytes(), Full - 2 * 4);
  EXPECT_EQ(L.List->Count(), 3);
  EXPECT_EQ(Contents(L.List), (TIntList{1, 3, 5}));
  // The ends must still be linked right after the purge.
  const int32_t Tail = 6;
  L.List->Add(&Tail);
  EXPECT_EQ(Contents(L.List), (TIntList{1, 3, 5, 6}));
}

// A new enumerator stands before the first item with no current item, and it sees items added
// while the walk is still running. Once MoveNext has returned false, items added later are not
// seen.
TEST(ListTest, EnumeratorSeesAppendedItemsButStaysAtTheEnd) {
  TNumberedList L(2);
  auto E = L.List->GetItems();
  EXPECT_EQ(E->GetBookmark(), nullptr);
  int32_t V = -1;
  E->ReadData(&V); // no current item: nothing is copied
  EXPECT_EQ(V, -1);

  ASSERT_TRUE(E->MoveNext());
  const int32_t Three = 3;
  L.List->Add(&Three);
  ASSERT_TRUE(E->MoveNext());
  ASSERT_TRUE(E->MoveNext());
  E->ReadData(&V);
  EXPECT_EQ(V, 3);
  EXPECT_FALSE(E->MoveNext());
  EXPECT_EQ(E->GetBookmark(), nullptr);

  const int32_t Four = 4;
  L.List->Add(&Four);
  EXPECT_FALSE(E->MoveNext());
  EXPECT_FALSE(E->MoveNext());
}

// The enumerator was taken on an empty list, so it already counts as finished. The item added
// afterwards is not reached by it, though a new walk finds it.
TEST(ListTest, EnumeratorOfAnEmptyListYieldsNothing) {
  auto List = ExListBuilder::CreateList(4);
  auto E = List->GetItems();
  const int32_t V = 1;
  List->Add(&V);
  EXPECT_FALSE(E->MoveNext());
  EXPECT_EQ(Contents(List), (TIntList{1}));
}

// The enumerator holds the list alive after TNumberedList goes out of scope. Releasing the
// enumerator frees every block.
TEST(ListTest, EnumeratorKeepsTheListAlive) {
  const int64_t Base = MemoryEx::AllocatedBytes();
  IExListEnumeratorPtr E;
  {
    TNumberedList L(3);
    E = L.List->GetItems();
  }
  TIntList Seen;
  while (E->MoveNext()) {
    int32_t V = 0;
    E->ReadData(&V);
    Seen.push_back(V);
  }
  EXPECT_EQ(Seen, (TIntList{1, 2, 3}));
  E.reset();
  EXPECT_EQ(MemoryEx::AllocatedBytes(), Base);
}

// Clear frees every block at once, the marked node included, even with an enumerator alive. That
// enumerator is then at the end, with no current item.
TEST(ListTest, ClearWithALiveEnumeratorFreesAtOnce) {
  const int64_t Base = MemoryEx::AllocatedBytes();
  TNumberedList L(4);
  auto E = L.List->GetItems();
  ASSERT_TRUE(E->MoveNext());
  L.List->Delete(L[3]); // marked only; Clear must free it exactly once

  L.List->Clear();
  EXPECT_EQ(L.List->Count(), 0);
  EXPECT_EQ(MemoryEx::AllocatedBytes(), Base);
  EXPECT_FALSE(E->MoveNext());
  EXPECT_EQ(E->GetBookmark(), nullptr);

  // The stale enumerator still counts as alive: deletes stay deferred until it goes.
  const int32_t Seven = 7, Eight = 8;
  auto B7 = L.List->Add(&Seven);
  L.List->Add(&Eight);
  L.List->Delete(B7);
  EXPECT_EQ(L.List->Count(), 1);
  // Item 7 is marked but not freed and item 8 is live, so 8 bytes are held. Releasing E purges 7,
  // leaving 4.
  EXPECT_EQ(MemoryEx::AllocatedBytes(), Base + 8);
  E.reset();
  EXPECT_EQ(MemoryEx::AllocatedBytes(), Base + 4);
  EXPECT_EQ(Contents(L.List), (TIntList{8}));
}

// A bookmark from another list and a null bookmark are both ignored. Reads and writes return false
// without touching the value, Delete and Exchange do nothing, and neither list's contents or
// memory change.
TEST(ListTest, ForeignAndNullBookmarksAreIgnored) {
  TNumberedList A(2), B(3);
  const int64_t Before = MemoryEx::AllocatedBytes();
  for (TExListBookmark Mark : {A[1], TExListBookmark(nullptr)}) {
    SCOPED_TRACE(Mark ? "foreign" : "none");
    int32_t V = -1;
    const int32_t New = 42;
    EXPECT_FALSE(B.List->ReadData(Mark, &V));
    EXPECT_EQ(V, -1);
    EXPECT_FALSE(B.List->WriteData(Mark, &New));
    B.List->Delete(Mark);
    B.List->Exchange(Mark, B[1]);
    B.List->Exchange(B[3], Mark);
    EXPECT_EQ(B.List->Count(), 3);
    EXPECT_EQ(Contents(B.List), (TIntList{1, 2, 3}));
  }
  EXPECT_EQ(Contents(A.List), (TIntList{1, 2}));
  EXPECT_EQ(MemoryEx::AllocatedBytes(), Before);
}

TEST(ListTest, ExchangeSwapsPositionsAndUpdatesEnds) {
  struct TCase {
    int32_t Count, X, Y;
    TIntList Expected;
  };
  // The cases cover each order of the arguments, adjacent and distant items, both ends together,
  // and an item swapped with itself (3, 2, 2), which changes nothing. For example, 5 items with
  // (2, 4) give 1, 4, 3, 2, 5.
  const std::vector<TCase> Cases = {
      {3, 1, 3, {3, 2, 1}},       {3, 3, 1, {3, 2, 1}}, {3, 1, 2, {2, 1, 3}},
      {3, 2, 1, {2, 1, 3}},       {3, 2, 3, {1, 3, 2}}, {3, 3, 2, {1, 3, 2}},
      {2, 1, 2, {2, 1}},          {3, 2, 2, {1, 2, 3}}, {5, 2, 4, {1, 4, 3, 2, 5}},
      {5, 1, 5, {5, 2, 3, 4, 1}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Count << " items, Exchange(" << C.X << ", " << C.Y << ")");
    TNumberedList L(C.Count);
    L.List->Exchange(L[C.X], L[C.Y]);
    EXPECT_EQ(Contents(L.List), C.Expected);
    // Bookmarks keep naming their own data.
    int32_t V = 0;
    EXPECT_TRUE(L.List->ReadData(L[C.X], &V));
    EXPECT_EQ(V, C.X);
    // The new last node must take the next Add, and the first must start the walk.
    const int32_t Tail = 99;
    L.List->Add(&Tail);
    TIntList WithTail = C.Expected;
    WithTail.push_back(99);
    EXPECT_EQ(Contents(L.List), WithTail);
    // Deleting the item now first checks that the walk starts from the node that took the new
    // front place.
    L.List->Delete(L[C.Expected.front()]);
    EXPECT_EQ(Contents(L.List), TIntList(WithTail.begin() + 1, WithTail.end()));
  }
}

// ---- Dictionary ----

struct TKey {
  // A six-byte key with no padding, so the raw bytes are the whole key, as the static_assert
  // ensures.
  uint8_t B[6];
};
static_assert(sizeof(TKey) == 6);

TEST(DictionaryTest, KeysOfOneBucketStayDistinct) {
  auto D = ExListBuilder::CreateDictionary(6, sizeof(int64_t));
  // All three share the exclusive-or 0x03 and so one bucket; the last differs from the
  // second only in its final byte pair.
  const TKey K1{{0x03, 0, 0, 0, 0, 0}}, K2{{0x01, 0x02, 0, 0, 0, 0}},
      K3{{0x01, 0x02, 0, 0, 0x10, 0x10}};
  // These asserts keep the test meaningful. If the bucket function changes so the keys no longer
  // collide, the test stops here instead of passing without testing collisions.
  ASSERT_EQ(THashTable::BucketOf(&K1, 6), THashTable::BucketOf(&K2, 6));
  ASSERT_EQ(THashTable::BucketOf(&K1, 6), THashTable::BucketOf(&K3, 6));
  const int64_t V1 = 100, V2 = 200, V3 = 300;
  D->WriteItem(&K1, &V1);
  D->WriteItem(&K2, &V2);
  D->Add(&K3, &V3);

  int64_t Got = 0;
  EXPECT_TRUE(D->ReadItem(&K1, &Got));
  EXPECT_EQ(Got, 100);
  EXPECT_TRUE(D->ReadItem(&K2, &Got));
  EXPECT_EQ(Got, 200);
  EXPECT_TRUE(D->ReadItem(&K3, &Got));
  EXPECT_EQ(Got, 300);

  // Removing one entry from the shared bucket leaves the other two reachable.
  D->Delete(&K2);
  EXPECT_FALSE(D->Exists(&K2));
  EXPECT_TRUE(D->Exists(&K1));
  EXPECT_TRUE(D->ReadItem(&K3, &Got));
  EXPECT_EQ(Got, 300);
}

TEST(DictionaryTest, WritingAnExistingKeyReplacesItsData) {
  auto D = ExListBuilder::CreateDictionary(6, sizeof(int64_t));
  const TKey K{{1, 2, 3, 4, 5, 6}};
  const int64_t V1 = 1, V2 = 2, V3 = 3;
  D->WriteItem(&K, &V1);
  // The baseline is taken after the first insert. Replacing the value with WriteItem and then with
  // Add must not allocate a second entry.
  const int64_t Held = MemoryEx::AllocatedBytes();
  D->WriteItem(&K, &V2);
  int64_t Got = 0;
  EXPECT_TRUE(D->ReadItem(&K, &Got));
  EXPECT_EQ(Got, 2);
  D->Add(&K, &V3);
  EXPECT_TRUE(D->ReadItem(&K, &Got));
  EXPECT_EQ(Got, 3);
  // No second entry was made for the same key.
  EXPECT_EQ(MemoryEx::AllocatedBytes(), Held);
  D->Delete(&K);
  EXPECT_FALSE(D->Exists(&K));
  EXPECT_FALSE(D->ReadItem(&K, &Got));
}

TEST(DictionaryTest, MissingKeys) {
  auto D = ExListBuilder::CreateDictionary(6, sizeof(int64_t));
  const TKey Present{{0x03, 0, 0, 0, 0, 0}};
  const TKey SameBucket{{0, 0, 0, 0, 0, 0x03}}, OtherBucket{{9, 9, 9, 9, 9, 8}};
  const int64_t V = 5;
  D->WriteItem(&Present, &V);
  const int64_t Held = MemoryEx::AllocatedBytes();
  // For both missing keys, ReadItem returns false and leaves the destination alone, Exists returns
  // false, and Delete does nothing and frees nothing.
  for (const TKey* K : {&SameBucket, &OtherBucket}) {
    int64_t Dest = -7;
    EXPECT_FALSE(D->ReadItem(K, &Dest));
    EXPECT_EQ(Dest, -7);
    EXPECT_FALSE(D->Exists(K));
    D->Delete(K);
  }
  EXPECT_TRUE(D->Exists(&Present));
  EXPECT_EQ(MemoryEx::AllocatedBytes(), Held);
}

TEST(DictionaryTest, ClearAndDestructionFreeEveryEntry) {
  const int64_t Base = MemoryEx::AllocatedBytes();
  auto D = ExListBuilder::CreateDictionary(6, sizeof(int64_t));
  // Each key is copied from the first six bytes of I's storage. Every entry counts key plus data,
  // so 600 * (6 + 8) = 8400 bytes.
  for (int64_t I = 0; I < 600; ++I) {
    TKey K{};
    std::memcpy(K.B, &I, sizeof(K.B));
    D->WriteItem(&K, &I);
  }
  EXPECT_EQ(MemoryEx::AllocatedBytes(), Base + 600 * (6 + 8));
  // Every 97th key is checked: 0, 97, 194, and so on up to 582.
  for (int64_t I = 0; I < 600; I += 97) {
    TKey K{};
    std::memcpy(K.B, &I, sizeof(K.B));
    int64_t Got = -1;
    EXPECT_TRUE(D->ReadItem(&K, &Got));
    EXPECT_EQ(Got, I);
  }
  // Clear frees every entry, and the dictionary stays usable afterwards. Releasing the last
  // reference frees the one entry added after the Clear.
  D->Clear();
  EXPECT_EQ(MemoryEx::AllocatedBytes(), Base);
  const TKey K{{0, 0, 0, 0, 0, 0}};
  EXPECT_FALSE(D->Exists(&K));
  const int64_t V = 1;
  D->WriteItem(&K, &V);
  D.reset();
  EXPECT_EQ(MemoryEx::AllocatedBytes(), Base);
}

// ---- Filtered lists over trees ----

struct TTreeNode {
  int32_t Id;
  IExListPtr Children; // none for a leaf
};

class FilteredListTest : public testing::Test {
protected:
  // 1 ( 2 ( 3, 4 ), 5 ), 6 ( 7 )
  std::vector<TTreeNode> Nodes{{1, nullptr}, {2, nullptr}, {3, nullptr}, {4, nullptr},
                               {5, nullptr}, {6, nullptr}, {7, nullptr}};
  // Each list item is a TTreeNode pointer stored by value. Nodes is never resized after
  // construction, so these pointers stay valid.
  IExListPtr Root = ExListBuilder::CreateList(sizeof(TTreeNode*));

  // Link creates a children list on first use and then appends pointers to the nodes with the
  // given ids, which are 1-based indexes into Nodes.
  void SetUp() override {
    auto Link = [&](IExListPtr& AList, std::initializer_list<int> AIds) {
      if (!AList) AList = ExListBuilder::CreateList(sizeof(TTreeNode*));
      for (int Id : AIds) {
        TTreeNode* P = &Nodes[static_cast<size_t>(Id - 1)];
        AList->Add(&P);
      }
    };
    Link(Root, {1, 6});
    Link(Nodes[0].Children, {2, 5});
    Link(Nodes[1].Children, {3, 4});
    Link(Nodes[5].Children, {7});
  }

  // AData points at the stored pointer, not at the node itself, so it is dereferenced once.
  static TTreeNode* NodeOf(const void* AData) { return *static_cast<TTreeNode* const*>(AData); }
  TExListGetSubItemsProc SubItems = [](const void* AData) { return NodeOf(AData)->Children; };

  static TIntList Ids(const IExListPtr& AList) {
    TIntList Result;
    auto E = AList->GetItems();
    while (E->MoveNext()) {
      TTreeNode* P = nullptr;
      E->ReadData(&P);
      Result.push_back(P->Id);
    }
    return Result;
  }
};

// Nodes are offered parent first, then its children in order. The return value is the number
// accepted: seven visited minus ids 2 and 6 gives 5.
TEST_F(FilteredListTest, VisitsParentsBeforeChildren) {
  auto Target = ExListBuilder::CreateList(sizeof(TTreeNode*));
  TIntList Visited;
  // Children of a rejected parent are still offered.
  auto Filter = [&](const void* AData) {
    Visited.push_back(NodeOf(AData)->Id);
    return NodeOf(AData)->Id != 2 && NodeOf(AData)->Id != 6;
  };
  EXPECT_EQ(ExListBuilder::GetFilteredList(Root, SubItems, Filter, Target), 5);
  EXPECT_EQ(Visited, (TIntList{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(Ids(Target), (TIntList{1, 3, 4, 5, 7}));
}

// With no children callback, only the two top-level items are offered.
TEST_F(FilteredListTest, WithoutSubItemsOnlyTheTopLevelIsSeen) {
  auto Target = ExListBuilder::CreateList(sizeof(TTreeNode*));
  EXPECT_EQ(ExListBuilder::GetFilteredList(
                Root, nullptr, [](const void*) { return true; }, Target),
            2);
  EXPECT_EQ(Ids(Target), (TIntList{1, 6}));
}

// A null list and an empty list both return 0 without calling the filter.
TEST_F(FilteredListTest, EmptyOrAbsentListAddsNothing) {
  auto Target = ExListBuilder::CreateList(sizeof(TTreeNode*));
  int Calls = 0;
  auto Filter = [&](const void*) {
    ++Calls;
    return true;
  };
  EXPECT_EQ(ExListBuilder::GetFilteredList(nullptr, SubItems, Filter, Target), 0);
  EXPECT_EQ(ExListBuilder::GetFilteredList(ExListBuilder::CreateList(sizeof(TTreeNode*)), SubItems,
                                           Filter, Target),
            0);
  EXPECT_EQ(Calls, 0);
  EXPECT_EQ(Target->Count(), 0);
}

TEST_F(FilteredListTest, AFailingFilterReleasesTheScratchBlocks) {
  auto Target = ExListBuilder::CreateList(sizeof(TTreeNode*));
  const int64_t Before = MemoryEx::AllocatedBytes();
  // Thrown two levels down, so two scratch blocks and two enumerators are in flight.
  auto Filter = [&](const void* AData) {
    if (NodeOf(AData)->Id == 4) throw Exception("stop");
    return true;
  };
  // The Exception from the filter reaches the caller unchanged. Items accepted before it (1, 2, 3)
  // stay in Target.
  EXPECT_EQ(MessageOf([&] { ExListBuilder::GetFilteredList(Root, SubItems, Filter, Target); }),
            "stop");
  EXPECT_EQ(Ids(Target), (TIntList{1, 2, 3}));
  // The only bytes still held are Target's three pointer-sized items.
  EXPECT_EQ(MemoryEx::AllocatedBytes(), Before + 3 * static_cast<int64_t>(sizeof(TTreeNode*)));
}

// ---- Text for display ----

TEST(EscapeControlCharsTest, OnlySafeValidUtf8ComesOut) {
  using namespace std::string_literals;
  struct TCase {
    std::string Text;
    std::string OneLine;    // line breaks escaped
    std::string KeepBreaks; // line breaks kept
  };
  const TCase Cases[] = {
      {"", "", ""},
      {"plain text \\ stays", "plain text \\ stays", "plain text \\ stays"},
      {"a\x1b[31mred\x1b[0m", "a\\x1b[31mred\\x1b[0m", "a\\x1b[31mred\\x1b[0m"},
      {"a\0b"s, "a\\x00b", "a\\x00b"},
      {"one\r\ntwo\n", "one\\r\\ntwo\\n", "one\ntwo\n"},
      // Only the CR right before an LF goes; a lone one or one before another CR is shown.
      {"a\rb\r\r\nc\r", "a\\rb\\r\\r\\nc\\r", "a\\rb\\r\nc\\r"},
      {"\tx\ty", "\\tx\\ty", "\tx\ty"},
      {"\x01\x1f\x7f"
       "ab",
       "\\x01\\x1f\\x7fab", "\\x01\\x1f\\x7fab"},
      // C1 controls, with the first and last of the range and the printable U+00A0 after it.
      {"x\xC2\x9B"
       "31m\xC2\x80\xC2\x9F\xC2\xA0",
       "x\\u009b31m\\u0080\\u009f\xC2\xA0", "x\\u009b31m\\u0080\\u009f\xC2\xA0"},
      {"Zoë Ångström, Привет", "Zoë Ångström, Привет", "Zoë Ångström, Привет"},
      {"mail 📧.eml", "mail 📧.eml", "mail 📧.eml"},
      {"\xFF"
       "a\x80"
       "b",
       "\\xffa\\x80b", "\\xffa\\x80b"},
      {"euro \xE2\x82", "euro \\xe2\\x82", "euro \\xe2\\x82"},
      {"\xC2", "\\xc2", "\\xc2"},
      // A bad sequence costs only its lead byte; the text after it is read again.
      {"\xE2(\xA1"
       "ok\xC3\xA9",
       "\\xe2(\\xa1ok\xC3\xA9", "\\xe2(\\xa1ok\xC3\xA9"},
      {"\xF0\x9F\x93\n", "\\xf0\\x9f\\x93\\n", "\\xf0\\x9f\\x93\n"},
      // Overlong forms (of '/' and of ESC), a surrogate, past U+10FFFF, and leads that never
      // start a sequence.
      {"\xC0\xAF\xE0\x80\x9B\xED\xA0\x80\xF4\x90\x80\x80\xF5\x80",
       "\\xc0\\xaf\\xe0\\x80\\x9b\\xed\\xa0\\x80\\xf4\\x90\\x80\\x80\\xf5\\x80",
       "\\xc0\\xaf\\xe0\\x80\\x9b\\xed\\xa0\\x80\\xf4\\x90\\x80\\x80\\xf5\\x80"},
      // The highest code point and the ones next to the surrogates are fine.
      {"\xF4\x8F\xBF\xBF\xED\x9F\xBF\xEE\x80\x80", "\xF4\x8F\xBF\xBF\xED\x9F\xBF\xEE\x80\x80",
       "\xF4\x8F\xBF\xBF\xED\x9F\xBF\xEE\x80\x80"},
  };
  // Each input is checked both with line breaks escaped and, through the second argument, with
  // them kept.
  for (const TCase& C : Cases) {
    SCOPED_TRACE(testing::PrintToString(C.Text));
    EXPECT_EQ(EscapeControlChars(C.Text), C.OneLine);
    EXPECT_EQ(EscapeControlChars(C.Text, true), C.KeepBreaks);
  }
}

} // namespace
