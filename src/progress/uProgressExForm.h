#pragma once
// The progress window: opens by itself when an operation starts, lists the operations
// with their state, shows the bar with elapsed and remaining time, offers Cancel, and
// goes when the last operation has closed. Each report processes pending events, which
// keeps the one user-interface thread's windows painted and lets Cancel be pressed.
#include <QWidget>
#include <memory>
#include <string>

#include "progress/uProgressEx.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// "hh:mm:ss", hours not limited, truncating toward zero.
std::string FormatSeconds(int64_t ASeconds);
// An operation's line in the window: "3. Scanning... ( 96 records)".
std::string ProgressFormLine(IProgressExInfo& AItem);

class TProgressExForm final : public QWidget {
  Q_OBJECT
public:
  explicit TProgressExForm(QWidget* ACenterOn);

  void AddItem(IProgressExInfo& AItem);
  void UpdateItem(IProgressExInfo& AItem);
  void CloseItem(IProgressExInfo& AItem);
  void Detail(IProgressExInfo& AItem);

  bool Canceled() const { return FCanceled; }
  QPushButton* CancelButton() const { return FCancel; }
  QTreeWidget* Items() const { return FItems; }
  QProgressBar* Bar() const { return FBar; }
  QLabel* DetailLabel() const { return FDetail; }
  QLabel* ElapsedLabel() const { return FElapsed; }
  QLabel* RestLabel() const { return FRest; }
  // The text the detail label was given, before it was shortened to fit.
  const QString& DetailText() const { return FDetailText; }

private:
  QTreeWidgetItem* RowOf(int32_t AId) const;
  void ShowProgress(IProgressExInfo& AItem);
  void SetDetail(const QString& AText);
  static void SetBold(QTreeWidgetItem* ARow, bool ABold);

  bool FCanceled = false;
  int64_t FSubCount = 0;
  QString FDetailText;
  QLabel* FDetail = nullptr;
  QLabel* FElapsed = nullptr;
  QLabel* FRest = nullptr;
  QProgressBar* FBar = nullptr;
  QTreeWidget* FItems = nullptr;
  QPushButton* FCancel = nullptr;
};

// The manager's view that makes, feeds and ends the window; registered once at start.
class TProgressExFormView final : public IProgressExView {
public:
  // The window is centred on the widget AMainWindow names when it opens (on the
  // active window when none is named).
  explicit TProgressExFormView(QWidget* AMainWindow = nullptr) : FMainWindow(AMainWindow) {}
  ~TProgressExFormView() override;

  void AddItem(IProgressExInfo& AItem) override;
  void UpdateItem(IProgressExInfo& AItem) override;
  void CloseItem(IProgressExInfo& AItem) override;
  void Detail(IProgressExInfo& AItem, const std::string& AMessage,
              TProgressDetailStatus AStatus) override;

  void SetMainWindow(QWidget* AMainWindow) { FMainWindow = AMainWindow; }
  TProgressExForm* Form() const { return FForm.get(); }

private:
  TProgressExForm& EnsureForm();

  int32_t FItemCount = 0;
  std::unique_ptr<TProgressExForm> FForm;
  QWidget* FMainWindow;
};
