#pragma once
// The process-wide progress manager: every long operation reports through it,
// operations nest, any number of views watch, and a view's cancel reaches the
// running loop as the answer of its next progress call.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

enum TProgressDetailStatus { pdsInformation = 0, pdsWarning = 1, pdsError = 2 };

// What views see of the current operation. The manager hands every view the
// same object, which always refers to the operation being reported; a view must
// not keep it to learn about an operation later.
class IProgressExInfo {
public:
  virtual ~IProgressExInfo() = default;
  virtual int32_t GetId() = 0;
  virtual int32_t GetParentId() = 0;
  virtual int64_t GetIndex() = 0;
  virtual int32_t GetLevel() = 0;
  virtual std::string GetTitle() = 0;
  virtual int64_t GetCount() = 0;
  virtual std::string GetMeasure() = 0;
  // Percent of the count reached by the last progress value.
  virtual double GetProgress() = 0;
  virtual int64_t GetElapsedSeconds() = 0;
  // The whole expected duration, not the rest: the rest is estimated minus elapsed.
  virtual int64_t GetEstimatedSeconds() = 0;
  virtual bool IsCanceled() = 0;
  virtual void Cancel() = 0;
};

class IProgressExView {
public:
  virtual ~IProgressExView() = default;
  virtual void AddItem(IProgressExInfo& AItem) = 0;
  // Called about AUpdatesCount + 1 times per operation, and for the parent right
  // after a child closed.
  virtual void UpdateItem(IProgressExInfo& AItem) = 0;
  // AItem still refers to the closing operation.
  virtual void CloseItem(IProgressExInfo& AItem) = 0;
  virtual void Detail(IProgressExInfo& AItem, const std::string& AMessage,
                      TProgressDetailStatus AStatus) = 0;
};
using IProgressExViewPtr = std::shared_ptr<IProgressExView>;

// One thread drives the operations; only the view list is locked, and it stays
// locked while views are called, so a view may call back into the manager
// (Cancel, or even adding and removing views).
class ProgressEx {
public:
  ProgressEx() = delete;

  // AUpdatesCount is how often the views hear of the operation (plus one); 0 or
  // less gives the usual 100.
  static void Start(const std::string& ATitle, int64_t ACount, const std::string& AMeasure,
                    int32_t AUpdatesCount);
  // False when the current operation was canceled before this call, or when none is open.
  static bool DoProgress(int64_t AProgress);
  // False when the current operation is canceled (also by a view during this
  // call); true when none is open.
  static bool Detail(TProgressDetailStatus AStatus, const std::string& AMessage);
  static bool IsCanceled();
  static void Close();
  static void AddView(const IProgressExViewPtr& AView);
  static void RemoveView(const IProgressExViewPtr& AView);
  static void Cancel();
  // Closes every open operation (views are told as for any Close); for program end and tests.
  static void Shutdown();
  // Test hook: the wall clock the manager reads; an empty function restores the real one.
  static void SetClock(std::function<std::chrono::system_clock::time_point()> AClock);

private:
  friend class TProgressOperation;
  // The number the last Start took.
  static int32_t LastId();
  static bool IsOpen(int32_t AId);
};

// Opens an operation for a scope; Close runs on every path out, errors included.
class TProgressOperation {
public:
  TProgressOperation(const std::string& ATitle, int64_t ACount, const std::string& AMeasure,
                     int32_t AUpdatesCount = 100);
  ~TProgressOperation();
  TProgressOperation(const TProgressOperation&) = delete;
  TProgressOperation& operator=(const TProgressOperation&) = delete;

private:
  void CloseOwn() noexcept;
  int32_t FId;
};
