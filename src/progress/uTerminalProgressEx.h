#pragma once
// One status line on a terminal for the command-line front end: the outermost
// operation, the current one, its percent and the elapsed and remaining time,
// redrawn in place. It also carries Ctrl-C to the running operation the way the
// progress window's Cancel button does.
#include <atomic>
#include <cstdint>
#include <string>
#include <unistd.h>
#include <vector>

#include "progress/uProgressEx.h"

class TTerminalProgressEx final : public IProgressExView {
public:
  // Draws on AFd only when it is a terminal, or always with AForce (tests).
  // Cancel requests work either way. The descriptor is not owned.
  explicit TTerminalProgressEx(int AFd = STDERR_FILENO, bool AForce = false);
  ~TTerminalProgressEx() override;
  TTerminalProgressEx(const TTerminalProgressEx&) = delete;
  TTerminalProgressEx& operator=(const TTerminalProgressEx&) = delete;

  // The line is erased when an operation starts or closes and at each detail
  // message, and drawn at the next update step. So register this view before
  // any view that writes to the same terminal, and its line never collides with
  // their lines.
  void AddItem(IProgressExInfo& AItem) override;
  void UpdateItem(IProgressExInfo& AItem) override;
  void CloseItem(IProgressExInfo& AItem) override;
  void Detail(IProgressExInfo& AItem, const std::string& AMessage,
              TProgressDetailStatus AStatus) override;

  // Safe from any thread and from a signal handler. The request cancels the
  // operation reported at each later AddItem, UpdateItem and Detail until the
  // last open operation closes; a request made while none is open cancels the
  // next one. It stays in force that long because Close hands the closed child's
  // flag to its parent after the parent's UpdateItem, which would undo a
  // cancel made only once there.
  void RequestCancel() noexcept { FCancelRequested.store(true); }
  bool IsCancelRequested() const noexcept { return FCancelRequested.load(); }
  // For a caller about to write to the same terminal; the line comes back at the next update.
  void ClearLine();
  bool IsDrawing() const { return FEnabled; }

  // The first Ctrl-C while an operation is open requests a cancel; a second one
  // while that request is in force, or any Ctrl-C while no operation is open,
  // ends the program as Ctrl-C normally does. nullptr restores the handler that
  // was there before. The view must stay alive while installed; its destructor
  // uninstalls it.
  static void InstallInterruptHandler(TTerminalProgressEx* AView);

  // The status line, at most AWidth columns: titles are shortened in the middle
  // (paths keep their drive and their file name) and control characters in them
  // become '?'. AOuter empty or equal to the current operation shows one title.
  static std::string FormatLine(const std::string& AOuter, const std::string& ACurrent,
                                double APercent, int64_t AElapsed, int64_t AEstimated, int AWidth);

private:
  struct TOpenItem {
    int32_t Id;
    std::string Title;
  };

  static void OnInterrupt(int ASignal);
  void ApplyCancel(IProgressExInfo& AItem);
  void Draw(IProgressExInfo& AItem);
  void Write(const std::string& AText) const;
  int LineWidth() const;

  const int FFd;
  const bool FEnabled;
  std::atomic<bool> FCancelRequested{false};
  // Read by the signal handler, hence atomic.
  std::atomic<int32_t> FOpenCount{0};
  std::atomic<bool> FLineShown{false};
  std::vector<TOpenItem> FOpen;
};
