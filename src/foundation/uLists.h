/*
 * Declares the untyped list and dictionary interfaces, their implementations and the builder that
 * creates them. Callers go through IExList and IExDictionary, with fixed-size records copied in
 * and out by memcpy. TTwoWayList hands out its nodes as bookmarks and creates enumerators that
 * keep it alive and defer node removal until they are gone. THashTable spreads entries over
 * buckets created on demand.
 */
#pragma once
// Untyped containers of fixed-size byte blocks. Every list of the system holds
// one pointer per item and never frees what the pointer points to.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "uMemoryEx.h"

// Names one list item; valid until the item is physically removed.
using TExListBookmark = void*;

class IExListEnumerator {
public:
  virtual ~IExListEnumerator() = default;
  // Answers false at the end, or once the list was cleared since the enumerator was made.
  virtual bool MoveNext() = 0;
  virtual void ReadData(void* ADest) = 0;
  virtual TExListBookmark GetBookmark() = 0;
};
using IExListEnumeratorPtr = std::shared_ptr<IExListEnumerator>;

class IExList {
public:
  virtual ~IExList() = default;
  virtual int32_t DataSize() = 0;
  virtual TExListBookmark Add(const void* AData) = 0;
  virtual void Delete(TExListBookmark ABookmark) = 0;
  // In TTwoWayList both copy exactly DataSize bytes and answer false for a bookmark the list does
  // not own.
  virtual bool ReadData(TExListBookmark ABookmark, void* ADest) = 0;
  virtual bool WriteData(TExListBookmark ABookmark, const void* AData) = 0;
  virtual void Exchange(TExListBookmark ABookmark1, TExListBookmark ABookmark2) = 0;
  virtual void Clear() = 0;
  virtual int64_t Count() = 0;
  virtual IExListEnumeratorPtr GetItems() = 0;
};
using IExListPtr = std::shared_ptr<IExList>;

class IExDictionary {
public:
  virtual ~IExDictionary() = default;
  virtual int32_t KeySize() = 0;
  virtual int32_t DataSize() = 0;
  virtual void Add(const void* AKey, const void* AData) = 0;
  virtual void Delete(const void* AKey) = 0;
  virtual void Clear() = 0;
  virtual bool Exists(const void* AKey) = 0;
  virtual bool ReadItem(const void* AKey, void* ADest) = 0;
  virtual void WriteItem(const void* AKey, const void* AData) = 0;
};
using IExDictionaryPtr = std::shared_ptr<IExDictionary>;

class TTwoWayList;

// One list node, whose address is the bookmark. Owner lets a bookmark be checked against the list
// it is handed to, and Deleted marks a node removed while enumerators are live: still linked, but
// skipped by them.
struct TTwoWayListItem {
  TTwoWayList* Owner = nullptr;
  TMem Data;
  TTwoWayListItem* Prev = nullptr;
  TTwoWayListItem* Next = nullptr;
  bool Deleted = false;
};

// enable_shared_from_this lets GetItems give each enumerator a shared owner, so the list lives at
// least as long as its enumerators; the list must therefore already be held by a shared_ptr when
// GetItems is called.
class TTwoWayList final : public IExList, public std::enable_shared_from_this<TTwoWayList> {
public:
  explicit TTwoWayList(uint32_t ADataSize) : FDataSize(ADataSize) {}
  ~TTwoWayList() override;
  TTwoWayList(const TTwoWayList&) = delete;
  TTwoWayList& operator=(const TTwoWayList&) = delete;

  int32_t DataSize() override { return static_cast<int32_t>(FDataSize); }
  TExListBookmark Add(const void* AData) override;
  void Delete(TExListBookmark ABookmark) override;
  bool ReadData(TExListBookmark ABookmark, void* ADest) override;
  bool WriteData(TExListBookmark ABookmark, const void* AData) override;
  void Exchange(TExListBookmark ABookmark1, TExListBookmark ABookmark2) override;
  void Clear() override;
  int64_t Count() override { return FCount; }
  IExListEnumeratorPtr GetItems() override;

private:
  friend class TTwoWayListEnumerator;
  TTwoWayListItem* Valid(TExListBookmark ABookmark) const;
  void Unlink(TTwoWayListItem* AItem);
  static void FreeItem(TTwoWayListItem* AItem);
  void EnumeratorReleased();

  uint32_t FDataSize;
  // Counts items not marked Deleted, so it can be lower than the number of linked nodes while
  // enumerators are live.
  int64_t FCount = 0;
  TTwoWayListItem* FItems = nullptr;
  TTwoWayListItem* FItemsEnd = nullptr;
  // Live enumerators; while this is above zero, Delete only marks nodes.
  int32_t FRefEnumCount = 0;
  // Bumped by Clear: an enumerator made before it must not walk freed nodes.
  uint64_t FGeneration = 0;
};

class TTwoWayListEnumerator final : public IExListEnumerator {
public:
  explicit TTwoWayListEnumerator(std::shared_ptr<TTwoWayList> AOwner);
  ~TTwoWayListEnumerator() override;
  TTwoWayListEnumerator(const TTwoWayListEnumerator&) = delete;
  TTwoWayListEnumerator& operator=(const TTwoWayListEnumerator&) = delete;
  bool MoveNext() override;
  void ReadData(void* ADest) override;
  TExListBookmark GetBookmark() override;

private:
  bool Stale() const { return FGeneration != FOwner->FGeneration; }
  std::shared_ptr<TTwoWayList> FOwner;
  // The list's first node when the enumerator was made, taken once by the first MoveNext; an
  // enumerator made on an empty list therefore yields nothing, even after later Adds.
  TTwoWayListItem* FItems;
  TTwoWayListItem* FCurrent = nullptr;
  // The owner's generation at creation; a difference means a Clear came in between and the
  // remembered nodes are freed.
  uint64_t FGeneration;
};

class THashTable final : public IExDictionary {
public:
  // Matches the range of BucketOf, which answers one byte.
  static constexpr int BucketCount = 256;
  THashTable(int32_t AKeySize, int32_t ADataSize) : FDataSize(ADataSize), FKeySize(AKeySize) {}
  ~THashTable() override;
  THashTable(const THashTable&) = delete;
  THashTable& operator=(const THashTable&) = delete;

  int32_t KeySize() override { return FKeySize; }
  int32_t DataSize() override { return FDataSize; }
  // Same as WriteItem: an existing key is overwritten, not rejected.
  void Add(const void* AKey, const void* AData) override { WriteItem(AKey, AData); }
  void Delete(const void* AKey) override;
  void Clear() override;
  bool Exists(const void* AKey) override;
  bool ReadItem(const void* AKey, void* ADest) override;
  void WriteItem(const void* AKey, const void* AData) override;

  // The bucket of a key: the exclusive-or of all its bytes.
  static uint8_t BucketOf(const void* AKey, int32_t AKeySize);

private:
  struct TEntry {
    TMem Key;
    TMem Data;
  };
  using TBucket = std::vector<TEntry>;
  TEntry* Find(const void* AKey);

  int32_t FDataSize;
  int32_t FKeySize;
  // Buckets are allocated on first write and released when emptied, so an unused table holds only
  // null pointers.
  std::array<std::unique_ptr<TBucket>, BucketCount> FBuckets;
};

using TExListFilterProc = std::function<bool(const void* AData)>;
using TExListGetSubItemsProc = std::function<IExListPtr(const void* AData)>;

// Non-positive sizes raise Exception.
class ExListBuilder {
public:
  static IExListPtr CreateList(int32_t ADataSize);
  static IExDictionaryPtr CreateDictionary(int32_t AKeySize, int32_t ADataSize);
  // Depth-first, pre-order: a parent is offered before its children.
  static int32_t GetFilteredList(const IExListPtr& AList,
                                 const TExListGetSubItemsProc& ASubItemsProc,
                                 const TExListFilterProc& AFilter, const IExListPtr& ATargetList);
};
