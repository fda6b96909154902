/*
 * Implements the older progress interface: a sink that does nothing but track how deeply
 * operations nest, and a fan-out built on it that counts nesting the same way and forwards every
 * call, under one mutex, to a list of distinct sinks in the order they joined. Sinks may join or
 * leave at any time, and SharedProgress hands out one process-wide fan-out, created empty on first
 * use.
 */
#include "progress/uProgress.h"

#include <algorithm>

void TNullProgress::StartProgress(const std::string&, int64_t) {
  ++FLevel;
}
void TNullProgress::DoProgress(int64_t) {}
void TNullProgress::ShowMessage(const std::string&) {}
void TNullProgress::ShowError(const std::string&) {}
void TNullProgress::CloseProgress() {
  // Extra closes stop at zero, so Level never goes negative.
  if (FLevel > 0) --FLevel;
}
bool TNullProgress::IsCanceled() {
  return false;
}

TMultiProgress::TMultiProgress(const std::vector<IProgressPtr>& ASinks) {
  Add(ASinks);
}

TMultiProgress::~TMultiProgress() {
  // A sink may still show an open operation when the fan-out goes away.
  std::lock_guard<std::mutex> Lock(FLock);
  for (const IProgressPtr& Sink : FList) {
    // Destructors are implicitly noexcept, so a sink that throws here would end the program;
    // swallowing it also lets the remaining sinks be closed.
    try {
      Sink->CloseProgress();
    } catch (...) {
    }
  }
}

void TMultiProgress::StartProgress(const std::string& AText, int64_t ACount) {
  TNullProgress::StartProgress(AText, ACount);
  std::lock_guard<std::mutex> Lock(FLock);
  for (const IProgressPtr& Sink : FList)
    Sink->StartProgress(AText, ACount);
}

void TMultiProgress::DoProgress(int64_t APosition) {
  TNullProgress::DoProgress(APosition);
  std::lock_guard<std::mutex> Lock(FLock);
  for (const IProgressPtr& Sink : FList)
    Sink->DoProgress(APosition);
}

void TMultiProgress::ShowMessage(const std::string& AText) {
  TNullProgress::ShowMessage(AText);
  std::lock_guard<std::mutex> Lock(FLock);
  for (const IProgressPtr& Sink : FList)
    Sink->ShowMessage(AText);
}

void TMultiProgress::ShowError(const std::string& AText) {
  TNullProgress::ShowError(AText);
  std::lock_guard<std::mutex> Lock(FLock);
  for (const IProgressPtr& Sink : FList)
    Sink->ShowError(AText);
}

void TMultiProgress::CloseProgress() {
  TNullProgress::CloseProgress();
  std::lock_guard<std::mutex> Lock(FLock);
  for (const IProgressPtr& Sink : FList)
    Sink->CloseProgress();
}

bool TMultiProgress::IsCanceled() {
  std::lock_guard<std::mutex> Lock(FLock);
  for (const IProgressPtr& Sink : FList)
    if (Sink->IsCanceled()) return true;
  return false;
}

void TMultiProgress::Add(const std::vector<IProgressPtr>& ASinks) {
  std::lock_guard<std::mutex> Lock(FLock);
  // Each candidate is checked against the list as it grows, so nulls and repeats, even within
  // ASinks itself, are dropped: {A, B, A} onto an empty list gives {A, B}.
  for (const IProgressPtr& Sink : ASinks)
    if (Sink && std::find(FList.begin(), FList.end(), Sink) == FList.end()) FList.push_back(Sink);
}

void TMultiProgress::Remove(const std::vector<IProgressPtr>& ASinks) {
  std::lock_guard<std::mutex> Lock(FLock);
  for (const IProgressPtr& Sink : ASinks)
    std::erase(FList, Sink);
}

void TMultiProgress::RemoveAll() {
  std::lock_guard<std::mutex> Lock(FLock);
  FList.clear();
}

IMultiProgressPtr SharedProgress() {
  // A function-local static is initialised once, even when the first calls come from several
  // threads at once.
  static const IMultiProgressPtr GShared = std::make_shared<TMultiProgress>();
  return GShared;
}
