#pragma once
// The older, simpler progress interface with a fan-out to any number of sinks;
// the support-mail sender reports through it.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class IProgress {
public:
  virtual ~IProgress() = default;
  virtual void StartProgress(const std::string& AText, int64_t ACount) = 0;
  virtual void DoProgress(int64_t APosition) = 0;
  virtual void ShowMessage(const std::string& AText) = 0;
  virtual void ShowError(const std::string& AText) = 0;
  virtual void CloseProgress() = 0;
  virtual bool IsCanceled() = 0;
};
using IProgressPtr = std::shared_ptr<IProgress>;

class IMultiProgress : public virtual IProgress {
public:
  virtual void Add(const std::vector<std::shared_ptr<IProgress>>& ASinks) = 0;
  virtual void Remove(const std::vector<std::shared_ptr<IProgress>>& ASinks) = 0;
  virtual void RemoveAll() = 0;
};
using IMultiProgressPtr = std::shared_ptr<IMultiProgress>;

// Counts the nesting and otherwise does nothing; never canceled.
class TNullProgress : public virtual IProgress {
public:
  void StartProgress(const std::string& AText, int64_t ACount) override;
  void DoProgress(int64_t APosition) override;
  void ShowMessage(const std::string& AText) override;
  void ShowError(const std::string& AText) override;
  void CloseProgress() override;
  bool IsCanceled() override;
  int32_t Level() const { return FLevel; }

private:
  int32_t FLevel = 0;
};

// Forwards every call to its sinks in the order they were added. The list is
// locked while sinks are called, so a sink must not call back into this object.
class TMultiProgress final : public TNullProgress, public IMultiProgress {
public:
  explicit TMultiProgress(const std::vector<IProgressPtr>& ASinks = {});
  // Sends one CloseProgress to every sink.
  ~TMultiProgress() override;
  TMultiProgress(const TMultiProgress&) = delete;
  TMultiProgress& operator=(const TMultiProgress&) = delete;

  void StartProgress(const std::string& AText, int64_t ACount) override;
  void DoProgress(int64_t APosition) override;
  void ShowMessage(const std::string& AText) override;
  void ShowError(const std::string& AText) override;
  void CloseProgress() override;
  // True as soon as one sink answers true; later sinks are not asked.
  bool IsCanceled() override;
  // A sink already in the list is not added again.
  void Add(const std::vector<IProgressPtr>& ASinks) override;
  void Remove(const std::vector<IProgressPtr>& ASinks) override;
  void RemoveAll() override;

private:
  std::mutex FLock;
  std::vector<IProgressPtr> FList;
};

// The one shared fan-out, made with no sinks on the first request.
IMultiProgressPtr SharedProgress();
