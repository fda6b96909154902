/*
 * Keeps fixed-size records in two containers: a doubly linked list whose nodes double as
 * bookmarks, and a dictionary of 256 buckets keyed by fixed-size byte strings. Each record's bytes
 * sit in a block from MemoryEx, so both containers free them on Delete, Clear and destruction.
 * List enumerators hold the list through a shared pointer and count themselves in it. While any
 * enumerator is alive, Delete only marks nodes; the release of the last enumerator unlinks and
 * frees them. Clear instead frees everything at once and bumps a generation so that older
 * enumerators stop. The builder checks sizes and walks nested lists to collect filtered records.
 */
#include "uLists.h"

#include <cstring>

#include "uException.h"

// ---- TTwoWayList ----

TTwoWayList::~TTwoWayList() {
  Clear();
}

// Accepts a bookmark only if it is non-null and its node names this list as owner; a bookmark from
// another list answers nullptr, so the public methods treat it as absent.
TTwoWayListItem* TTwoWayList::Valid(TExListBookmark ABookmark) const {
  auto Item = static_cast<TTwoWayListItem*>(ABookmark);
  if (!Item || Item->Owner != this) return nullptr;
  return Item;
}

void TTwoWayList::FreeItem(TTwoWayListItem* AItem) {
  MemoryEx::FreeMem(AItem->Data);
  delete AItem;
}

void TTwoWayList::Unlink(TTwoWayListItem* AItem) {
  // The head and tail pointers are moved when the node is first or last; clearing the node's own
  // links afterwards leaves nothing pointing from it into the list.
  if (AItem->Prev)
    AItem->Prev->Next = AItem->Next;
  else
    FItems = AItem->Next;
  if (AItem->Next)
    AItem->Next->Prev = AItem->Prev;
  else
    FItemsEnd = AItem->Prev;
  AItem->Prev = AItem->Next = nullptr;
}

TExListBookmark TTwoWayList::Add(const void* AData) {
  auto Item = new TTwoWayListItem;
  Item->Owner = this;
  // The block is allocated before the node is linked, so a failed allocation leaves the list
  // unchanged: the node is deleted and the exception passes on.
  try {
    Item->Data = MemoryEx::AllocMem(static_cast<int32_t>(FDataSize));
  } catch (...) {
    delete Item;
    throw;
  }
  // A null AData leaves the record zero-filled, since AllocMem clears the block.
  if (AData) std::memcpy(Item->Data.Ptr, AData, FDataSize);
  Item->Prev = FItemsEnd;
  if (FItemsEnd)
    FItemsEnd->Next = Item;
  else
    FItems = Item;
  FItemsEnd = Item;
  ++FCount;
  return Item;
}

void TTwoWayList::Delete(TExListBookmark ABookmark) {
  auto Item = Valid(ABookmark);
  if (!Item) return;
  // A node already marked was counted off before, so a second Delete of the same bookmark while
  // enumerators live does not lower FCount twice; Valid still accepts the marked node until it is
  // freed.
  if (!Item->Deleted) --FCount;
  if (FRefEnumCount > 0) {
    // Live enumerators may stand on this node; it goes when the last one does.
    Item->Deleted = true;
    return;
  }
  Unlink(Item);
  FreeItem(Item);
}

bool TTwoWayList::ReadData(TExListBookmark ABookmark, void* ADest) {
  auto Item = Valid(ABookmark);
  if (!Item) return false;
  std::memcpy(ADest, Item->Data.Ptr, FDataSize);
  return true;
}

bool TTwoWayList::WriteData(TExListBookmark ABookmark, const void* AData) {
  auto Item = Valid(ABookmark);
  if (!Item) return false;
  std::memcpy(Item->Data.Ptr, AData, FDataSize);
  return true;
}

void TTwoWayList::Exchange(TExListBookmark ABookmark1, TExListBookmark ABookmark2) {
  auto A = Valid(ABookmark1);
  auto B = Valid(ABookmark2);
  if (!A || !B || A == B) return;
  // Swapping the links (not the data) keeps every bookmark naming its own data.
  if (A->Next == B) {
    // neighbours: A B -> B A
  } else if (B->Next == A) {
    // B stood before A; renaming them lets the neighbour code at the end assume A comes first.
    std::swap(A, B);
  } else {
    // Non-neighbours: the four outer links are saved before any pointer changes, then each outer
    // node, or the head or tail where there is none, is repointed to the other node. Example: X A
    // Y B Z becomes X B Y A Z.
    auto APrev = A->Prev, ANext = A->Next, BPrev = B->Prev, BNext = B->Next;
    A->Prev = BPrev;
    A->Next = BNext;
    B->Prev = APrev;
    B->Next = ANext;
    if (APrev)
      APrev->Next = B;
    else
      FItems = B;
    if (ANext)
      ANext->Prev = B;
    else
      FItemsEnd = B;
    if (BPrev)
      BPrev->Next = A;
    else
      FItems = A;
    if (BNext)
      BNext->Prev = A;
    else
      FItemsEnd = A;
    return;
  }
  // Neighbours A then B: Before and After are the nodes outside the pair, so X A B Y becomes X B A
  // Y, with head or tail updated when A was first or B last.
  auto Before = A->Prev, After = B->Next;
  B->Prev = Before;
  B->Next = A;
  A->Prev = B;
  A->Next = After;
  if (Before)
    Before->Next = B;
  else
    FItems = B;
  if (After)
    After->Prev = A;
  else
    FItemsEnd = A;
}

// Frees every node, marked or not, whether or not enumerators are live; bumping FGeneration makes
// those enumerators answer false and nullptr from then on instead of touching freed nodes.
void TTwoWayList::Clear() {
  auto Item = FItems;
  while (Item) {
    auto Next = Item->Next;
    FreeItem(Item);
    Item = Next;
  }
  FItems = FItemsEnd = nullptr;
  FCount = 0;
  ++FGeneration;
}

IExListEnumeratorPtr TTwoWayList::GetItems() {
  return std::make_shared<TTwoWayListEnumerator>(shared_from_this());
}

void TTwoWayList::EnumeratorReleased() {
  // Called from each enumerator's destructor. Only when the count reaches zero are the nodes
  // marked by Delete unlinked and freed, and Next is read before a node can be freed.
  if (--FRefEnumCount > 0) return;
  FRefEnumCount = 0;
  auto Item = FItems;
  while (Item) {
    auto Next = Item->Next;
    if (Item->Deleted) {
      Unlink(Item);
      FreeItem(Item);
    }
    Item = Next;
  }
}

// ---- TTwoWayListEnumerator ----

TTwoWayListEnumerator::TTwoWayListEnumerator(std::shared_ptr<TTwoWayList> AOwner)
    : FOwner(std::move(AOwner)), FItems(FOwner->FItems), FGeneration(FOwner->FGeneration) {
  // Counted before the first MoveNext, so deletions from now on are deferred until this enumerator
  // is destroyed.
  ++FOwner->FRefEnumCount;
}

TTwoWayListEnumerator::~TTwoWayListEnumerator() {
  FOwner->EnumeratorReleased();
}

bool TTwoWayListEnumerator::MoveNext() {
  // Stale after a Clear of the owner: the nodes it remembered are gone.
  if (Stale()) {
    FCurrent = nullptr;
    return false;
  }
  // The remembered first node is only taken once: a walk that reached the end stays there
  // instead of starting over.
  FCurrent = FCurrent ? FCurrent->Next : FItems;
  FItems = nullptr;
  // Skips nodes marked by Delete, so an item deleted during the walk is never yielded even though
  // it is still linked.
  while (FCurrent && FCurrent->Deleted)
    FCurrent = FCurrent->Next;
  return FCurrent != nullptr;
}

void TTwoWayListEnumerator::ReadData(void* ADest) {
  if (Stale() || !FCurrent) return;
  std::memcpy(ADest, FCurrent->Data.Ptr, FOwner->FDataSize);
}

// Answers nullptr before the first MoveNext, after the end, or once stale.
TExListBookmark TTwoWayListEnumerator::GetBookmark() {
  if (Stale()) return nullptr;
  return FCurrent;
}

// ---- THashTable ----

THashTable::~THashTable() {
  Clear();
}

// Example: key bytes 01 02 03 give 01^02^03 = 00, bucket 0; any reordering of the same bytes lands
// in the same bucket.
uint8_t THashTable::BucketOf(const void* AKey, int32_t AKeySize) {
  auto P = static_cast<const uint8_t*>(AKey);
  uint8_t H = 0;
  for (int32_t I = 0; I < AKeySize; ++I)
    H ^= P[I];
  return H;
}

// Scans the bucket linearly, comparing whole keys of FKeySize bytes.
THashTable::TEntry* THashTable::Find(const void* AKey) {
  auto& Bucket = FBuckets[BucketOf(AKey, FKeySize)];
  if (!Bucket) return nullptr;
  for (auto& E : *Bucket)
    if (std::memcmp(E.Key.Ptr, AKey, static_cast<size_t>(FKeySize)) == 0) return &E;
  return nullptr;
}

// An existing key has its data overwritten in place, so no key is ever stored twice. A new entry's
// blocks are built in TMemHolders so a failing allocation or push_back frees them; after the push
// the holders are emptied, which hands the blocks to the entry.
void THashTable::WriteItem(const void* AKey, const void* AData) {
  if (auto E = Find(AKey)) {
    std::memcpy(E->Data.Ptr, AData, static_cast<size_t>(FDataSize));
    return;
  }
  auto& Bucket = FBuckets[BucketOf(AKey, FKeySize)];
  if (!Bucket) Bucket = std::make_unique<TBucket>();
  TMemHolder Key(FKeySize), Data(FDataSize);
  std::memcpy(Key.Ptr(), AKey, static_cast<size_t>(FKeySize));
  std::memcpy(Data.Ptr(), AData, static_cast<size_t>(FDataSize));
  Bucket->push_back(TEntry{Key.Mem(), Data.Mem()});
  Key.Mem() = TMem{};
  Data.Mem() = TMem{};
}

bool THashTable::ReadItem(const void* AKey, void* ADest) {
  auto E = Find(AKey);
  if (!E) return false;
  std::memcpy(ADest, E->Data.Ptr, static_cast<size_t>(FDataSize));
  return true;
}

bool THashTable::Exists(const void* AKey) {
  return Find(AKey) != nullptr;
}

// Frees both blocks of the first matching entry before erasing it; an emptied bucket is released
// so it reads as null again.
void THashTable::Delete(const void* AKey) {
  auto& Bucket = FBuckets[BucketOf(AKey, FKeySize)];
  if (!Bucket) return;
  for (auto It = Bucket->begin(); It != Bucket->end(); ++It) {
    if (std::memcmp(It->Key.Ptr, AKey, static_cast<size_t>(FKeySize)) == 0) {
      MemoryEx::FreeMem(It->Key);
      MemoryEx::FreeMem(It->Data);
      Bucket->erase(It);
      break;
    }
  }
  if (Bucket->empty()) Bucket.reset();
}

void THashTable::Clear() {
  for (auto& Bucket : FBuckets) {
    if (!Bucket) continue;
    for (auto& E : *Bucket) {
      MemoryEx::FreeMem(E.Key);
      MemoryEx::FreeMem(E.Data);
    }
    Bucket.reset();
  }
}

// ---- ExListBuilder ----

IExListPtr ExListBuilder::CreateList(int32_t ADataSize) {
  // Rejecting non-positive sizes keeps every record backed by a real block, since AllocMem answers
  // an empty block for sizes of zero or below.
  if (ADataSize <= 0) throw Exception("ListBuilder.CreateList: DataSize must be greater than 0.");
  return std::make_shared<TTwoWayList>(static_cast<uint32_t>(ADataSize));
}

IExDictionaryPtr ExListBuilder::CreateDictionary(int32_t AKeySize, int32_t ADataSize) {
  if (AKeySize <= 0 || ADataSize <= 0)
    throw Exception("ListBuilder.CreateDictionary: KeySize or DataSize must be greater than 0.");
  return std::make_shared<THashTable>(AKeySize, ADataSize);
}

int32_t ExListBuilder::GetFilteredList(const IExListPtr& AList,
                                       const TExListGetSubItemsProc& ASubItemsProc,
                                       const TExListFilterProc& AFilter,
                                       const IExListPtr& ATargetList) {
  // A null or empty list yields 0 without calling the callbacks. Each item is copied into a
  // scratch block, offered to AFilter and added to ATargetList on a match. Then, if ASubItemsProc
  // is set, the list it returns for that item is walked the same way, and its matches join the
  // count. Example: a matching parent with two matching children gives 3.
  if (!AList || AList->Count() == 0) return 0;
  TMemHolder Scratch(AList->DataSize());
  int32_t Result = 0;
  auto Items = AList->GetItems();
  while (Items->MoveNext()) {
    Items->ReadData(Scratch.Ptr());
    if (AFilter(Scratch.Ptr())) {
      ATargetList->Add(Scratch.Ptr());
      ++Result;
    }
    if (ASubItemsProc)
      Result += GetFilteredList(ASubItemsProc(Scratch.Ptr()), ASubItemsProc, AFilter, ATargetList);
  }
  return Result;
}
