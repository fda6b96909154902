// The main window with its five pages, and the source-drive page: the whole road on the
// sample volume from the start page to the files written, the caption, the feedback page
// on closing, the box for errors nobody handled, image files and the saved choices.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <stdexcept>

#include "context/uAppContext.h"
#include "foundation/uMemoryEx.h"
#include "progress/uProgressEx.h"
#include "support/uQuenwickErrorMessage.h"
#include "test_support.h"
#include "wizard/uMain.h"
#include "wizard/uRestorePage.h"
#include "wizard/uSelectSourceDrivePage.h"
#include "wizard/uSelectTargetDirPage.h"
#include "wizard/uViewSourcePage.h"

namespace {

// A main window over its own context and data folder, with the browser replaced.
struct TMainWindow {
  TTempDir Data;
  TAppContext Context;
  QStringList Opened;
  std::unique_ptr<TfMain> Main;

  TMainWindow() {
    SetAppDataDir(Data.Path);
    Main = std::make_unique<TfMain>(&Context);
    Main->SetUrlOpener([this](const QString& AUrl) { Opened << AUrl; });
    Main->SourcePage()->SetDriveRefresh([] {});
    Main->show();
  }
  ~TMainWindow() {
    Main.reset();
    ProgressEx::Shutdown();
    SetAppDataDir("");
  }
  void Next() { QTest::mouseClick(Main->NextButton(), Qt::LeftButton); }
  QString Title() const { return Main->TitleLabel()->text(); }
};

QPoint CheckBoxOf(QTreeWidget* ATree, QTreeWidgetItem* AItem) {
  QStyleOptionViewItem Option;
  Option.initFrom(ATree);
  Option.rect = ATree->visualItemRect(AItem);
  Option.features |= QStyleOptionViewItem::HasCheckIndicator;
  return ATree->style()
      ->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &Option, ATree)
      .center();
}

} // namespace

class TWizardMainTest : public QObject {
  Q_OBJECT
private slots:
  void cleanup() { QCOMPARE(MemoryEx::AllocatedBytes(), int64_t(0)); }

  void TheWholeRoadOnTheSampleVolume() {
    TTempDir Out;
    TMainWindow W;
    QCOMPARE(W.Main->windowTitle(), QString("Quenwick v."));
    QCOMPARE(W.Title(), QString("Quenwick"));
    QVERIFY(W.Main->LogoColumn()->isVisible());
    W.Next();
    QCOMPARE(W.Title(), QString("Select source disk"));
    QVERIFY(W.Main->SourcePage()->AddImage(QString::fromStdString(FixturePath("sample.img"))));
    QCOMPARE(W.Main->SourcePage()->SelectedSource().toStdString(), FixturePath("sample.img"));
    W.Next();
    QCOMPARE(W.Title(), QString("Explorer of deleted objects"));
    QTreeWidget* Tree = W.Main->ExplorerPage()->Tree();
    QTreeWidgetItem* Mail = Tree->findItems("Mail", Qt::MatchExactly).first();
    Mail->setExpanded(true);
    QTreeWidgetItem* Plain = nullptr;
    for (int I = 0; I < Mail->childCount(); ++I)
      if (Mail->child(I)->text(0) == "plain") Plain = Mail->child(I);
    QVERIFY(Plain);
    QVERIFY(!W.Main->NextButton()->isEnabled());
    QTest::mouseClick(Tree->viewport(), Qt::LeftButton, {}, CheckBoxOf(Tree, Plain));
    QCOMPARE(Mail->checkState(0), Qt::PartiallyChecked);
    QVERIFY(W.Main->NextButton()->isEnabled());
    W.Next();
    QCOMPARE(W.Title(), QString("Target directory"));
    W.Main->TargetPage()->TargetCombo()->setEditText(QString::fromStdString(Out.Path));
    W.Next();
    QCOMPARE(W.Title(), QString("Restore data"));
    QStringList Log;
    for (QTextBlock B = W.Main->RestorePage()->Log()->document()->begin(); B.isValid();
         B = B.next())
      Log << B.text();
    const std::string Path = Out.Path + "/Mail/plain.eml";
    QCOMPARE(Log, (QStringList{"Recovering... ( 2 objects)",
                               QString::fromStdString("Create " + Path + " ( 1337 bytes)"),
                               "Recovery completed."}));
    QCOMPARE(ReadFileBytes(Path), RunCommand("icat '" + FixturePath("sample.img") + "' 80"));
  }

  void ClosingOpensTheFeedbackPageOnce() {
    TMainWindow W;
    W.Main->close();
    W.Main->close();
    QCOMPARE(W.Opened.size(), 1);
    QVERIFY(W.Opened.first().startsWith("https://"));
    QVERIFY(W.Opened.first().endsWith("/like.html?action=events"));
  }

  void AnErrorNobodyHandledIsShownAndTheProgramGoesOn() {
    QStringList Shown;
    TQuenwickApplication::SetErrorHandler([&Shown](const QString& AText) { Shown << AText; });
    QTimer::singleShot(0, qApp, [] { throw std::runtime_error("the preview could not be read"); });
    QTRY_COMPARE(Shown, QStringList{"the preview could not be read"});
    TQuenwickApplication::SetErrorHandler({});
  }

  void ImagesAndChoicesAreRememberedBetweenRuns() {
    TTempDir Images;
    const std::string Image = Images.Path + "/disk.img";
    std::filesystem::copy_file(FixturePath("sample.img"), Image);
    TTempFile NotNtfs(TBytes(8192, 'x'));
    {
      TMainWindow W;
      QVERIFY(!W.Main->SourcePage()->AddImage(QString::fromStdString(NotNtfs.Path())));
      QVERIFY(W.Main->SourcePage()->AddImage(QString::fromStdString(Image)));
      W.Next();
      W.Next(); // the source page leaves with the image chosen
      QCOMPARE(W.Context.SourceDrive(), Image);
      // The next run starts from what this one leaves in the data folder.
      W.Main.reset();
      TAppContext Again;
      SetAppDataDir(W.Data.Path);
      TfMain Next(&Again);
      Next.SetUrlOpener([](const QString&) {});
      QCOMPARE(Again.SourceDrive(), Image);
      Next.GoNextPage();
      QCOMPARE(Next.SourcePage()->SelectedSource().toStdString(), Image);
      // A device arriving while the page is shown rebuilds the list at once.
      int Refreshed = 0;
      Next.SourcePage()->SetDriveRefresh([&Refreshed] { ++Refreshed; });
      TWizardMessage Arrival{WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0, 0};
      Next.WndProc(Arrival);
      TWizardMessage Other{WM_DEVICECHANGE, 0x0007, 0, 0};
      Next.WndProc(Other);
      QCOMPARE(Refreshed, 1);
      QCOMPARE(Next.SourcePage()->SelectedSource().toStdString(), Image);
      // Once the file is gone it is no longer offered.
      std::filesystem::remove(Image);
      Next.WndProc(Arrival);
      QVERIFY(Next.SourcePage()->SelectedSource().isEmpty());
      QVERIFY(!Next.NextButton()->isEnabled());
    }
  }
};

int main(int argc, char** argv) {
  TQuenwickApplication App(argc, argv);
  TWizardMainTest Test;
  return QTest::qExec(&Test, argc, argv);
}

#include "test_wizard_main.moc"
