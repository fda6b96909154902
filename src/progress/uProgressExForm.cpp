/*
 * Implements the progress window and the manager view that drives it. TProgressExFormView creates
 * the form on the first report it gets, passes each report on, and destroys the form once its
 * count of open operations falls to zero. The form gives rows to operations of level 0 and 1 while
 * the open operations' units stay small, and finds them again by the id stored in each row. Its
 * bar and time labels follow the last operation with a row that reported. A Cancel click only sets
 * a flag, which the next update or detail report passes to the operation through its info.
 */
#include "uProgressExForm.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>

namespace {
// Pixels; the label is fixed to this width and SetDetail elides to the same width, so the two
// always match.
constexpr int CDetailWidth = 337;
// Children get rows only while the open operations count no more than this many units:
// a recovery of 500 files shows one row, not 500.
constexpr int64_t CRowUnits = 20;
constexpr int CIdRole = Qt::UserRole;

QString Text(const std::string& AText) {
  return QString::fromStdString(AText);
}
} // namespace

// Hours come from whole division and %.2lld pads each field to two digits, so 3725 gives 01:02:05
// and 360000 gives 100:00:00.
std::string FormatSeconds(int64_t ASeconds) {
  char Buf[64];
  std::snprintf(Buf, sizeof Buf, "%.2lld:%.2lld:%.2lld", static_cast<long long>(ASeconds / 3600),
                static_cast<long long>(ASeconds % 3600 / 60),
                static_cast<long long>(ASeconds % 60));
  return Buf;
}

// The suffix appears only for a positive count: index 2, title "Copy", count 5, measure "files"
// gives "2. Copy ( 5 files)".
std::string ProgressFormLine(IProgressExInfo& AItem) {
  std::string Line = std::to_string(AItem.GetIndex()) + ". " + AItem.GetTitle();
  if (AItem.GetCount() > 0)
    Line += " ( " + std::to_string(AItem.GetCount()) + " " + AItem.GetMeasure() + ")";
  return Line;
}

// ---- the window ----

TProgressExForm::TProgressExForm(QWidget* ACenterOn)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint) {
  setFixedSize(565, 175);
  auto Frame = new QFrame(this);
  Frame->setFrameShape(QFrame::StyledPanel);
  auto Outer = new QVBoxLayout(this);
  Outer->setContentsMargins(0, 0, 0, 0);
  Outer->addWidget(Frame);
  auto Layout = new QVBoxLayout(Frame);
  Layout->setContentsMargins(10, 10, 10, 0);
  Layout->setSpacing(4);

  auto Top = new QHBoxLayout;
  FDetail = new QLabel(Frame);
  FDetail->setFixedWidth(CDetailWidth);
  // SetDetail reads FDetail's font metrics, so it must come after the label exists.
  SetDetail("Waiting...");
  Top->addWidget(FDetail);
  Top->addStretch(1);
  Top->addWidget(new QLabel("Elapsed:", Frame));
  FElapsed = new QLabel("00:00:00", Frame);
  FElapsed->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  Top->addWidget(FElapsed);
  Top->addSpacing(8);
  Top->addWidget(new QLabel("Remain:", Frame));
  FRest = new QLabel("00:00:00", Frame);
  FRest->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  Top->addWidget(FRest);
  Layout->addLayout(Top);

  FBar = new QProgressBar(Frame);
  // A range of 0 to 1000 shows tenths of a percent; ShowProgress scales the percent by 10, so
  // 42.37 becomes 424.
  FBar->setRange(0, 1000);
  FBar->setFixedHeight(18);
  FBar->setTextVisible(false);
  Layout->addWidget(FBar);

  FItems = new QTreeWidget(Frame);
  FItems->setColumnCount(2);
  FItems->setHeaderHidden(true);
  FItems->setRootIsDecorated(false);
  FItems->setSelectionBehavior(QAbstractItemView::SelectRows);
  FItems->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Rows show state; none is to be chosen, so none shows as selected either.
  FItems->setSelectionMode(QAbstractItemView::NoSelection);
  FItems->setFocusPolicy(Qt::NoFocus);
  FItems->setColumnWidth(0, 410);
  FItems->setColumnWidth(1, 100);
  FItems->header()->setSectionResizeMode(QHeaderView::Fixed);
  QPalette White = FItems->palette();
  White.setColor(QPalette::Base, Qt::white);
  FItems->setPalette(White);
  Layout->addWidget(FItems, 1);

  auto Line = new QFrame(Frame);
  Line->setFrameShape(QFrame::HLine);
  Line->setFrameShadow(QFrame::Sunken);
  Layout->addWidget(Line);
  auto Bottom = new QHBoxLayout;
  Bottom->setContentsMargins(0, 0, 0, 5);
  Bottom->addStretch(1);
  FCancel = new QPushButton("Cancel", Frame);
  FCancel->setFixedSize(75, 25);
  Bottom->addWidget(FCancel);
  Bottom->addStretch(1);
  Layout->addLayout(Bottom);
  // The first step of a cancel: the running loop hears of it at its next report.
  connect(FCancel, &QPushButton::clicked, this, [this] { FCanceled = true; });

  // The fallback rectangle has the window's own centre, so without a widget or a screen the window
  // moves to the origin.
  const QRect Around = ACenterOn                       ? ACenterOn->frameGeometry()
                       : QApplication::primaryScreen() ? QApplication::primaryScreen()->geometry()
                                                       : QRect(0, 0, width(), height());
  move(Around.center() - rect().center());
}

void TProgressExForm::SetDetail(const QString& AText) {
  FDetailText = AText;
  FDetail->setText(FDetail->fontMetrics().elidedText(AText, Qt::ElideMiddle, CDetailWidth));
}

void TProgressExForm::SetBold(QTreeWidgetItem* ARow, bool ABold) {
  for (int C = 0; C < 2; ++C) {
    QFont F = ARow->font(C);
    F.setBold(ABold);
    ARow->setFont(C, F);
  }
}

QTreeWidgetItem* TProgressExForm::RowOf(int32_t AId) const {
  // Every row is top-level, so a linear scan finds any of them; a row whose id was cleared holds
  // an invalid QVariant and never matches.
  for (int I = 0; I < FItems->topLevelItemCount(); ++I) {
    QTreeWidgetItem* Row = FItems->topLevelItem(I);
    const QVariant Id = Row->data(0, CIdRole);
    if (Id.isValid() && Id.toInt() == AId) return Row;
  }
  return nullptr;
}

void TProgressExForm::ShowProgress(IProgressExInfo& AItem) {
  FBar->setValue(static_cast<int>(std::nearbyint(AItem.GetProgress() / 100.0 * 1000.0)));
  FElapsed->setText(Text(FormatSeconds(AItem.GetElapsedSeconds())));
  // The estimate is the whole expected duration, so the difference is what remains: an estimate of
  // 300 and an elapsed time of 120 show 00:03:00.
  FRest->setText(Text(FormatSeconds(AItem.GetEstimatedSeconds() - AItem.GetElapsedSeconds())));
}

void TProgressExForm::AddItem(IProgressExInfo& AItem) {
  const QString Line = Text(ProgressFormLine(AItem));
  // FSubCount is read before this operation's units are added. A parent of count 500 raises it to
  // 500, so its children get no rows, while a parent of count 5 leaves room for them.
  if (AItem.GetLevel() <= 1 && FSubCount <= CRowUnits) {
    auto Row = new QTreeWidgetItem(FItems);
    // Four spaces per level make children stand out under their parent.
    Row->setText(0, QString(std::max(AItem.GetLevel(), 0) * 4, ' ') + Line);
    Row->setText(1, "in progress");
    Row->setData(0, CIdRole, AItem.GetId());
    SetBold(Row, true);
    ShowProgress(AItem);
    FItems->scrollToItem(Row);
    // Lets the new row paint before the caller, on this same thread, resumes its work.
    QCoreApplication::processEvents();
  }
  // Counted for every operation, shown or not, and taken back in CloseItem, so the sum follows the
  // counts of the open operations.
  FSubCount += AItem.GetCount();
  SetDetail(Line);
}

void TProgressExForm::UpdateItem(IProgressExInfo& AItem) {
  // An operation without a row leaves the bar alone, but still pumps events and still receives a
  // cancel.
  if (RowOf(AItem.GetId())) ShowProgress(AItem);
  QCoreApplication::processEvents();
  // FCanceled is never reset, so once Cancel is pressed, every later report to this window cancels
  // the operation it concerns.
  if (FCanceled) AItem.Cancel();
}

void TProgressExForm::CloseItem(IProgressExInfo& AItem) {
  FSubCount -= AItem.GetCount();
  QTreeWidgetItem* Row = RowOf(AItem.GetId());
  // Without a row, only the unit count changes, and the detail label keeps its text.
  if (!Row) return;
  Row->setText(1, AItem.IsCanceled() ? "canceled" : "success");
  ShowProgress(AItem);
  SetDetail(Text(AItem.GetTitle()));
  // Clearing the id keeps RowOf from matching this row again, while its text and state stay
  // visible.
  Row->setData(0, CIdRole, QVariant());
  SetBold(Row, false);
  // Schedules a repaint of the list, which happens the next time events are processed.
  FItems->viewport()->update();
}

// The message is not shown; this only pumps events and passes on a cancel.
void TProgressExForm::Detail(IProgressExInfo& AItem) {
  QCoreApplication::processEvents();
  if (FCanceled) AItem.Cancel();
}

// ---- the view ----

TProgressExFormView::~TProgressExFormView() = default;

// Any report, not only AddItem, creates the window if it is missing, and each report calls show
// again.
TProgressExForm& TProgressExFormView::EnsureForm() {
  if (!FForm)
    FForm =
        std::make_unique<TProgressExForm>(FMainWindow ? FMainWindow : QApplication::activeWindow());
  FForm->show();
  return *FForm;
}

void TProgressExFormView::AddItem(IProgressExInfo& AItem) {
  ++FItemCount;
  EnsureForm().AddItem(AItem);
}

void TProgressExFormView::UpdateItem(IProgressExInfo& AItem) {
  EnsureForm().UpdateItem(AItem);
}

void TProgressExFormView::CloseItem(IProgressExInfo& AItem) {
  // A close that arrives with no open operation counted is not shown, and the count is brought
  // back to zero below.
  if (FItemCount > 0) EnsureForm().CloseItem(AItem);
  if (--FItemCount <= 0) {
    // Destroying the form drops its rows and its cancel flag, so the next operation opens a fresh
    // window.
    FForm.reset();
    FItemCount = 0;
  }
}

void TProgressExFormView::Detail(IProgressExInfo& AItem, const std::string&,
                                 TProgressDetailStatus) {
  EnsureForm().Detail(AItem);
}
