#include "progress/uTerminalProgressEx.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <sys/ioctl.h>

namespace {

const char* const CEraseLine = "\r\033[K";
const char CCancelNote[] = "\r\033[KCanceling... (Ctrl-C again to quit)";

// Terminals wrap a line that fills the last column, and a wrapped line can no
// longer be erased with one carriage return.
constexpr int CMaxColumns = 80;

static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
static_assert(std::atomic<int32_t>::is_always_lock_free, "read from a signal handler");
static_assert(std::atomic<TTerminalProgressEx*>::is_always_lock_free, "read from a signal handler");

std::atomic<TTerminalProgressEx*> GInterruptTarget{nullptr};
struct sigaction GPreviousAction;
bool GHandlerInstalled = false;

struct TGlyph {
  std::string Bytes;
  int Width;
};

bool IsWide(uint32_t ACode) {
  return (ACode >= 0x1100 && ACode <= 0x115F) || (ACode >= 0x2E80 && ACode <= 0xA4CF) ||
         (ACode >= 0xAC00 && ACode <= 0xD7A3) || (ACode >= 0xF900 && ACode <= 0xFAFF) ||
         (ACode >= 0xFE30 && ACode <= 0xFE4F) || (ACode >= 0xFF00 && ACode <= 0xFF60) ||
         (ACode >= 0xFFE0 && ACode <= 0xFFE6) || (ACode >= 0x1F300 && ACode <= 0x1F64F) ||
         (ACode >= 0x1F900 && ACode <= 0x1F9FF) || (ACode >= 0x20000 && ACode <= 0x3FFFD);
}

bool IsZeroWidth(uint32_t ACode) {
  return (ACode >= 0x0300 && ACode <= 0x036F) || (ACode >= 0x200B && ACode <= 0x200F) ||
         (ACode >= 0xFE00 && ACode <= 0xFE0F);
}

// Splits UTF-8 text into what the terminal shows. Titles carry file names from
// a damaged volume: a control character or a broken sequence would move the
// cursor or spoil the line, so each becomes '?'.
std::vector<TGlyph> Glyphs(const std::string& AText) {
  std::vector<TGlyph> Result;
  const auto* P = reinterpret_cast<const unsigned char*>(AText.data());
  const size_t N = AText.size();
  for (size_t I = 0; I < N;) {
    const unsigned char C = P[I];
    size_t Len = 0;
    uint32_t Code = 0;
    uint32_t Min = 0;
    if (C < 0x80) {
      Len = 1;
      Code = C;
    } else if (C >= 0xC2 && C <= 0xDF) {
      Len = 2;
      Code = C & 0x1F;
      Min = 0x80;
    } else if (C >= 0xE0 && C <= 0xEF) {
      Len = 3;
      Code = C & 0x0F;
      Min = 0x800;
    } else if (C >= 0xF0 && C <= 0xF4) {
      Len = 4;
      Code = C & 0x07;
      Min = 0x10000;
    }
    bool Valid = Len > 0 && I + Len <= N;
    for (size_t K = 1; Valid && K < Len; ++K) {
      if ((P[I + K] & 0xC0) != 0x80)
        Valid = false;
      else
        Code = (Code << 6) | (P[I + K] & 0x3F);
    }
    if (Valid && Len > 1)
      Valid = Code >= Min && Code <= 0x10FFFF && !(Code >= 0xD800 && Code <= 0xDFFF);
    if (!Valid) {
      Result.push_back({"?", 1});
      ++I;
      continue;
    }
    if (Code < 0x20 || (Code >= 0x7F && Code <= 0x9F))
      Result.push_back({"?", 1});
    else
      Result.push_back({AText.substr(I, Len), IsZeroWidth(Code) ? 0 : IsWide(Code) ? 2 : 1});
    I += Len;
  }
  return Result;
}

int WidthOf(const std::vector<TGlyph>& AGlyphs) {
  int W = 0;
  for (const TGlyph& G : AGlyphs)
    W += G.Width;
  return W;
}

// Keeps the beginning and the end, which for a path are the drive and the file name.
std::string ShortenMiddle(const std::vector<TGlyph>& AGlyphs, int AWidth) {
  std::string Result;
  if (AWidth <= 0) return Result;
  if (WidthOf(AGlyphs) <= AWidth) {
    for (const TGlyph& G : AGlyphs)
      Result += G.Bytes;
    return Result;
  }
  const int Dots = std::min(AWidth, 3);
  const int HeadBudget = (AWidth - Dots + 1) / 2;
  int TailBudget = AWidth - Dots - HeadBudget;
  size_t Head = 0;
  for (int W = 0; Head < AGlyphs.size() && W + AGlyphs[Head].Width <= HeadBudget; ++Head)
    W += AGlyphs[Head].Width;
  size_t Tail = AGlyphs.size();
  for (; Tail > Head && AGlyphs[Tail - 1].Width <= TailBudget; --Tail)
    TailBudget -= AGlyphs[Tail - 1].Width;
  for (size_t I = 0; I < Head; ++I)
    Result += AGlyphs[I].Bytes;
  Result.append(static_cast<size_t>(Dots), '.');
  for (size_t I = Tail; I < AGlyphs.size(); ++I)
    Result += AGlyphs[I].Bytes;
  return Result;
}

std::string FormatDuration(int64_t ASeconds) {
  if (ASeconds < 0) ASeconds = 0;
  char Buf[40];
  if (ASeconds >= 3600)
    std::snprintf(Buf, sizeof Buf, "%lld:%02d:%02d", static_cast<long long>(ASeconds / 3600),
                  static_cast<int>(ASeconds % 3600 / 60), static_cast<int>(ASeconds % 60));
  else
    std::snprintf(Buf, sizeof Buf, "%02d:%02d", static_cast<int>(ASeconds / 60),
                  static_cast<int>(ASeconds % 60));
  return Buf;
}

} // namespace

TTerminalProgressEx::TTerminalProgressEx(int AFd, bool AForce)
    : FFd(AFd), FEnabled(AForce || ::isatty(AFd) == 1) {}

TTerminalProgressEx::~TTerminalProgressEx() {
  if (GInterruptTarget.load() == this) InstallInterruptHandler(nullptr);
  ClearLine();
}

std::string TTerminalProgressEx::FormatLine(const std::string& AOuter, const std::string& ACurrent,
                                            double APercent, int64_t AElapsed, int64_t AEstimated,
                                            int AWidth) {
  int Percent = 0;
  if (APercent > 0) Percent = APercent >= 100 ? 100 : static_cast<int>(APercent);
  // Without progress there is no estimate yet (it is 0 then).
  const std::string Left =
      AEstimated > 0 ? FormatDuration(std::max<int64_t>(AEstimated - AElapsed, 0)) : "--:--";
  const std::string Suffix = " " + std::to_string(Percent) + "% " + FormatDuration(AElapsed) +
                             " elapsed, " + Left + " left";
  const int Room = std::max(AWidth - static_cast<int>(Suffix.size()), 0);
  const std::vector<TGlyph> Current = Glyphs(ACurrent);
  const std::string Separator = " > ";
  const int Both = Room - static_cast<int>(Separator.size());
  // Below this the outer title would be dots only; the current one matters more.
  constexpr int CMinBoth = 16;
  if (AOuter.empty() || AOuter == ACurrent || Both < CMinBoth)
    return ShortenMiddle(Current, Room) + Suffix;
  const std::vector<TGlyph> Outer = Glyphs(AOuter);
  const int OuterWidth = WidthOf(Outer);
  const int CurrentWidth = WidthOf(Current);
  int OuterRoom = OuterWidth;
  if (OuterWidth + CurrentWidth > Both)
    OuterRoom = std::min(OuterWidth, std::max(Both / 3, Both - CurrentWidth));
  return ShortenMiddle(Outer, OuterRoom) + Separator + ShortenMiddle(Current, Both - OuterRoom) +
         Suffix;
}

void TTerminalProgressEx::Write(const std::string& AText) const {
  const char* P = AText.data();
  size_t Rest = AText.size();
  while (Rest > 0) {
    const ssize_t N = ::write(FFd, P, Rest);
    if (N < 0 && errno == EINTR) continue;
    // A status line is not worth failing the operation for.
    if (N <= 0) return;
    P += N;
    Rest -= static_cast<size_t>(N);
  }
}

int TTerminalProgressEx::LineWidth() const {
  int Columns = CMaxColumns;
  winsize Size{};
  if (::ioctl(FFd, TIOCGWINSZ, &Size) == 0 && Size.ws_col > 0)
    Columns = std::min<int>(Columns, Size.ws_col);
  return Columns - 1;
}

void TTerminalProgressEx::ClearLine() {
  if (FEnabled && FLineShown.exchange(false)) Write(CEraseLine);
}

void TTerminalProgressEx::ApplyCancel(IProgressExInfo& AItem) {
  if (FCancelRequested.load() && !AItem.IsCanceled()) AItem.Cancel();
}

void TTerminalProgressEx::Draw(IProgressExInfo& AItem) {
  if (!FEnabled) return;
  const std::string Outer = FOpen.empty() ? std::string() : FOpen.front().Title;
  const bool IsOuter = FOpen.empty() || FOpen.front().Id == AItem.GetId();
  const std::string Line =
      FormatLine(IsOuter ? std::string() : Outer, AItem.GetTitle(), AItem.GetProgress(),
                 AItem.GetElapsedSeconds(), AItem.GetEstimatedSeconds(), LineWidth());
  // Clearing after the text rather than before keeps the line from flickering.
  Write("\r" + Line + "\033[K");
  FLineShown.store(true);
}

void TTerminalProgressEx::AddItem(IProgressExInfo& AItem) {
  ApplyCancel(AItem);
  FOpen.push_back({AItem.GetId(), AItem.GetTitle()});
  FOpenCount.fetch_add(1);
  // Views registered after this one may write the operation's title now.
  ClearLine();
}

void TTerminalProgressEx::UpdateItem(IProgressExInfo& AItem) {
  ApplyCancel(AItem);
  Draw(AItem);
}

void TTerminalProgressEx::CloseItem(IProgressExInfo& AItem) {
  ClearLine();
  const int32_t Id = AItem.GetId();
  std::erase_if(FOpen, [Id](const TOpenItem& AOpen) { return AOpen.Id == Id; });
  // A view registered while operations ran hears of closes it never saw open.
  if (FOpenCount.load() > 0) FOpenCount.fetch_sub(1);
  if (FOpenCount.load() == 0) {
    FOpen.clear();
    FCancelRequested.store(false);
  }
}

void TTerminalProgressEx::Detail(IProgressExInfo& AItem, const std::string&,
                                 TProgressDetailStatus) {
  ApplyCancel(AItem);
  ClearLine();
}

void TTerminalProgressEx::OnInterrupt(int) {
  const int SavedErrno = errno;
  TTerminalProgressEx* View = GInterruptTarget.load();
  if (View == nullptr || View->FOpenCount.load() == 0 || View->FCancelRequested.exchange(true)) {
    // Ends the program the way an unhandled Ctrl-C does, so the shell sees it;
    // the signal is blocked until this handler returns.
    struct sigaction Default {};
    Default.sa_handler = SIG_DFL;
    sigemptyset(&Default.sa_mask);
    sigaction(SIGINT, &Default, nullptr);
    raise(SIGINT);
  } else if (View->FEnabled) {
    // The running loop may take a while to reach its next progress call.
    if (::write(View->FFd, CCancelNote, sizeof CCancelNote - 1) > 0) View->FLineShown.store(true);
  }
  errno = SavedErrno;
}

void TTerminalProgressEx::InstallInterruptHandler(TTerminalProgressEx* AView) {
  GInterruptTarget.store(AView);
  if (AView && !GHandlerInstalled) {
    struct sigaction Action {};
    Action.sa_handler = &TTerminalProgressEx::OnInterrupt;
    sigemptyset(&Action.sa_mask);
    // Reads and writes of the engine carry on instead of failing with EINTR.
    Action.sa_flags = SA_RESTART;
    if (sigaction(SIGINT, &Action, &GPreviousAction) == 0) GHandlerInstalled = true;
  } else if (!AView && GHandlerInstalled) {
    sigaction(SIGINT, &GPreviousAction, nullptr);
    GHandlerInstalled = false;
  }
}
