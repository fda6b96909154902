/*
 * Builds the host window's widgets and drives navigation over the pages in the order they were
 * added. Run hands every page the host and then enters the first suitable page. GoPage asks the
 * current page whether it may be left and the target whether it may be entered, and only then
 * swaps the shown control. FChangingPage stays set for the whole change, so CanGoNext and
 * CanGoPrevious report false and the button band stays disabled. FindNextPage and FindPreviousPage
 * skip any page whose IsSuitable is false at the moment of asking, and a shown page's widget is
 * reparented into the page area and later handed back to its former parent.
 */
#include "uWizardMain.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QVBoxLayout>

namespace {

QString Text(const std::string& AText) {
  return QString::fromStdString(AText);
}

// A white band with a hairline on one side, as the header and the logo column are drawn.
QWidget* WhiteBand(QWidget* AParent) {
  // A plain frame filled white with black text; the hairline beside it is a separate Line placed
  // by the caller.
  auto W = new QFrame(AParent);
  W->setAutoFillBackground(true);
  QPalette P = W->palette();
  P.setColor(QPalette::Window, Qt::white);
  P.setColor(QPalette::WindowText, Qt::black);
  W->setPalette(P);
  return W;
}

// A sunken line used as a separator between the header, the middle row and the button band.
QFrame* Line(QWidget* AParent, QFrame::Shape AShape) {
  auto L = new QFrame(AParent);
  L->setFrameShape(AShape);
  L->setFrameShadow(QFrame::Sunken);
  return L;
}

// Turns the override cursor back however a page change ends.
struct TBusyCursor {
  // Qt keeps a stack of override cursors, so each push here is popped exactly once by the
  // destructor, even if a page hook throws.
  TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
  TBusyCursor(const TBusyCursor&) = delete;
  TBusyCursor& operator=(const TBusyCursor&) = delete;
};

} // namespace

TWizardMain::TWizardMain(QWidget* AParent) : QMainWindow(AParent) {
  auto Central = new QWidget(this);
  auto Outer = new QVBoxLayout(Central);
  Outer->setContentsMargins(0, 0, 0, 0);
  Outer->setSpacing(0);

  FTop = WhiteBand(Central);
  FTop->setFixedHeight(67);
  auto TopLayout = new QVBoxLayout(FTop);
  TopLayout->setContentsMargins(16, 8, 16, 8);
  FTitle = new QLabel("<pageTitle>", FTop);
  QFont TitleFont = FTitle->font();
  TitleFont.setBold(true);
  TitleFont.setPixelSize(17);
  FTitle->setFont(TitleFont);
  FDescription = new QLabel("<pageDescription>", FTop);
  FDescription->setIndent(16);
  TopLayout->addWidget(FTitle);
  TopLayout->addWidget(FDescription);
  Outer->addWidget(FTop);
  Outer->addWidget(Line(Central, QFrame::HLine));

  auto Middle = new QHBoxLayout;
  Middle->setSpacing(0);
  FLogo = WhiteBand(Central);
  FLogo->setFixedWidth(152);
  auto LogoLayout = new QVBoxLayout(FLogo);
  FLogoImage = new QLabel(FLogo);
  FLogoImage->setFixedSize(127, 127);
  FLogoImage->setAlignment(Qt::AlignCenter);
  // The style's drive icon shows in the logo column until SetLogo replaces it.
  FLogoImage->setPixmap(style()->standardIcon(QStyle::SP_DriveHDIcon).pixmap(96, 96));
  LogoLayout->addWidget(FLogoImage, 0, Qt::AlignCenter);
  Middle->addWidget(FLogo);
  FLogoLine = Line(Central, QFrame::VLine);
  Middle->addWidget(FLogoLine);
  FClient = new QWidget(Central);
  FClient->setLayout(new QVBoxLayout);
  FClient->layout()->setContentsMargins(0, 0, 0, 0);
  Middle->addWidget(FClient, 1);
  Outer->addLayout(Middle, 1);

  Outer->addWidget(Line(Central, QFrame::HLine));
  FBottom = new QWidget(Central);
  FBottom->setFixedHeight(57);
  auto Buttons = FButtons = new QHBoxLayout(FBottom);
  Buttons->setContentsMargins(16, 0, 16, 0);
  Buttons->addStretch(1);
  FPrev = new QPushButton("  &Back", FBottom);
  FPrev->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
  FPrev->setToolTip("Click to return to the previous step.");
  FNext = new QPushButton("&Next  ", FBottom);
  FNext->setIcon(style()->standardIcon(QStyle::SP_ArrowForward));
  FNext->setLayoutDirection(Qt::RightToLeft); // the picture on the right
  FNext->setToolTip("Click to go next");
  FExit = new QPushButton("  E&xit", FBottom);
  FExit->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
  FExit->setToolTip("Click to exit from application.");
  for (QPushButton* B : {FPrev, FNext, FExit}) {
    B->setMinimumSize(100, 26);
    Buttons->addWidget(B);
  }
  Outer->addWidget(FBottom);
  setCentralWidget(Central);

  connect(FNext, &QPushButton::clicked, this, [this] { btnNextClick(); });
  connect(FPrev, &QPushButton::clicked, this, [this] { btnPrevClick(); });
  connect(FExit, &QPushButton::clicked, this, [this] { btnExitClick(); });
  // Escape works like Exit, and like the button only while the band is enabled.
  auto Escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(Escape, &QShortcut::activated, this, [this] {
    if (FExit->isEnabled() && FBottom->isEnabled()) btnExitClick();
  });

  // The requested 784 by 562 is below the minimum of 800 by 600 set next, so the window opens at
  // the minimum.
  resize(784, 562);
  setMinimumSize(800, 600);
  // No page is current yet, so Next and Back both start disabled.
  UpdateStatus();
}

TWizardMain::~TWizardMain() {
  ReleasePages();
}

void TWizardMain::ReleasePages() {
  // An empty list makes a second call, such as the destructor after an explicit release, do
  // nothing.
  if (FPages.empty()) return;
  Stop();
  // Hands the shown widget back to its former parent, so the window's destruction does not delete
  // it.
  ShowPage(nullptr);
  FCurPage = nullptr;
  FPages.clear();
  FListenPages.clear();
}

void TWizardMain::SetLogo(const QPixmap& ALogo, int AColumnWidth, int ALogoSize) {
  FLogo->setFixedWidth(AColumnWidth);
  FLogoImage->setFixedSize(ALogoSize, ALogoSize);
  FLogoImage->setPixmap(ALogo);
  FLogoImage->setScaledContents(true);
}

void TWizardMain::SetButtonGaps(int ABackNext, int ANextExit, int ARightMargin) {
  // With the spacing at zero, only the spacings inserted here separate the buttons; for example,
  // ABackNext of 6 leaves exactly 6 pixels between Back and Next.
  FButtons->setSpacing(0);
  FButtons->insertSpacing(FButtons->indexOf(FNext), ABackNext);
  FButtons->insertSpacing(FButtons->indexOf(FExit), ANextExit);
  QMargins Margins = FButtons->contentsMargins();
  Margins.setRight(ARightMargin);
  FButtons->setContentsMargins(Margins);
}

void TWizardMain::AddPage(IWizardPage* APage) {
  // The order of addition is the navigation order; whether a page listens to messages is asked
  // only once, here.
  FPages.push_back(APage);
  if (APage->NeedToListenMessages()) FListenPages.push_back(APage);
}

IWizardPage* TWizardMain::FindNextPage(IWizardPage* AFrom) const {
  auto It = FPages.begin();
  // A null AFrom searches from the first page; an AFrom that is not in the list yields null.
  if (AFrom) {
    It = std::find(FPages.begin(), FPages.end(), AFrom);
    if (It == FPages.end()) return nullptr;
    ++It;
  }
  for (; It != FPages.end(); ++It)
    if ((*It)->IsSuitable()) return *It;
  return nullptr;
}

IWizardPage* TWizardMain::FindPreviousPage(IWizardPage* AFrom) const {
  // An AFrom that is not in the list leaves It at end, so the walk covers the whole list and
  // returns the last suitable page.
  if (!AFrom) return nullptr;
  auto It = std::find(FPages.begin(), FPages.end(), AFrom);
  while (It != FPages.begin()) {
    --It;
    if ((*It)->IsSuitable()) return *It;
  }
  return nullptr;
}

bool TWizardMain::CanGoNext() {
  // False before Run, or while a change is under way; otherwise the page must allow it and a
  // suitable later page must exist.
  if (FChangingPage || !FCurPage) return false;
  return FCurPage->GetAllowNext() && FindNextPage(FCurPage);
}

bool TWizardMain::CanGoPrevious() {
  if (FChangingPage || !FCurPage) return false;
  return FCurPage->GetAllowPrevious() && FindPreviousPage(FCurPage);
}

void TWizardMain::UpdateStatus() {
  UpdateButtons();
}

void TWizardMain::UpdateButtons() {
  // The band is disabled while a page change runs, so neither button nor Escape can start a second
  // change.
  FBottom->setEnabled(!FChangingPage);
  FNext->setEnabled(CanGoNext());
  FPrev->setEnabled(CanGoPrevious());
}

void TWizardMain::UpdateHints() {
  // Each tooltip shows the description of the neighbouring page; without a neighbour, the tooltip
  // keeps its previous text.
  if (IWizardPage* Next = FindNextPage(FCurPage)) FNext->setToolTip(Text(Next->GetDescription()));
  if (IWizardPage* Prev = FindPreviousPage(FCurPage))
    FPrev->setToolTip(Text(Prev->GetDescription()));
}

void TWizardMain::ShowPage(IWizardPage* APage) {
  if (FShown) {
    // Back to whoever owned it before it was shown: the host holds its pages without
    // owning them, so its own end must not take a page with it.
    FShown->hide();
    FClient->layout()->removeWidget(FShown);
    FShown->setParent(FShownOwner);
    FShown = nullptr;
    FShownOwner = nullptr;
  }
  if (APage) {
    FTitle->setText(Text(APage->GetTitle()));
    FDescription->setText(Text(APage->GetDescription()));
    if (QWidget* Control = APage->GetControl()) {
      Control->hide();
      FShownOwner = Control->parentWidget();
      Control->setParent(FClient);
      FClient->layout()->addWidget(Control);
      Control->show();
      Control->raise();
      FShown = Control;
    }
  }
  // Paints the new page before the caller goes on to its possibly long page hooks.
  QCoreApplication::processEvents();
}

void TWizardMain::ShowLogo(bool AVisible) {
  // The column's edge line goes with it, or a stray line would border the page.
  FLogo->setVisible(AVisible);
  FLogoLine->setVisible(AVisible);
}

void TWizardMain::Run() {
  for (IWizardPage* Page : FPages)
    Page->WizardRun(this);
  FCurPage = FindNextPage(nullptr);
  if (FCurPage) {
    ShowLogo(FCurPage->GetLogoVisible());
    ShowPage(FCurPage);
    // The first page is always entered.
    bool Ignored = true;
    FCurPage->PageBeforeEnter(true, Ignored);
    FCurPage->PageAfterEnter(true);
  }
  UpdateHints();
  UpdateStatus();
  // Set last, so WndProc does not forward messages while the first page is being entered.
  FRunning = true;
}

void TWizardMain::Stop() {
  // Pages are stopped in the reverse order of addition.
  for (auto It = FPages.rbegin(); It != FPages.rend(); ++It)
    (*It)->WizardStop(this);
  FRunning = false;
}

void TWizardMain::GoNextPage() {
  GoPage(true);
}

void TWizardMain::GoPreviousPage() {
  GoPage(false);
}

void TWizardMain::GoPage(bool AForward) {
  if (!(AForward ? CanGoNext() : CanGoPrevious())) return;
  bool AllowExit = true, AllowEnter = true;
  // Disables the band and both buttons before any hook runs; processEvents below lets that and the
  // wait cursor show.
  FChangingPage = true;
  UpdateStatus();
  {
    TBusyCursor Busy;
    QCoreApplication::processEvents();
    // Clears the flag on leaving the scope, even on an exception, before the final UpdateStatus
    // re-enables the buttons.
    struct TChanging {
      bool& Flag;
      ~TChanging() { Flag = false; }
    } Changing{FChangingPage};

    // Not null, because CanGoNext or CanGoPrevious has just found a suitable neighbour.
    IWizardPage* Target = AForward ? FindNextPage(FCurPage) : FindPreviousPage(FCurPage);
    FCurPage->PageBeforeExit(AForward, AllowExit);
    // A refused exit means the target is never asked. With pages 1, 2 and 3, pressing Next on 2
    // when 3 refuses entry leaves 2 current, and PageAfterExit is not called.
    if (AllowExit) Target->PageBeforeEnter(AForward, AllowEnter);
    if (AllowExit && AllowEnter) {
      FCurPage->PageAfterExit(AForward);
      FCurPage = Target;
      ShowLogo(Target->GetLogoVisible());
      ShowPage(Target);
      Target->PageAfterEnter(AForward);
    }
  }
  UpdateStatus();
  UpdateHints();
}

void TWizardMain::WndProc(TWizardMessage& AMessage) {
  HandleMessage(AMessage);
  if (!FRunning || FListenPages.empty()) return;
  // The count is fixed before dispatch and the size is checked on every turn. A page added during
  // dispatch is not heard this time, and a list cleared by a listener stops the loop.
  const size_t Count = FListenPages.size();
  for (size_t I = 0; I < Count && I < FListenPages.size(); ++I)
    FListenPages[I]->ListenWizardMessage(AMessage);
}

void TWizardMain::btnNextClick() {
  FBottom->setEnabled(false);
  // Re-enables the band however GoNextPage ends, including its early return when Next is not
  // allowed.
  struct TEnable {
    QWidget* Band;
    ~TEnable() { Band->setEnabled(true); }
  } Enable{FBottom};
  GoNextPage();
}

void TWizardMain::btnPrevClick() {
  FBottom->setEnabled(false);
  struct TEnable {
    QWidget* Band;
    ~TEnable() { Band->setEnabled(true); }
  } Enable{FBottom};
  GoPreviousPage();
}

void TWizardMain::btnExitClick() {
  hide();
  close();
}
