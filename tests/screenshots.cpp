// Renders every window of the wizard on a volume into PNG files for a person to look
// at: the pages in order, the progress window during the scan, both previews (each
// sheet of a contact), the target page's warning, the log after a recovery and About;
// then the launcher's splash over a striped desktop, grabbed from the screen, so its
// transparency shows (a compositing manager must run for the window system to blend).
//
//   quenwick-screenshots OUT_DIR IMAGE [FOLDER_ON_SOURCE]
//
// FOLDER_ON_SOURCE, a folder of a mount of IMAGE, shows the target page's warning for
// a folder on the source volume; without it the warning is shown for an empty target.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QScreen>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <filesystem>

#include "context/uAppContext.h"
#include "foundation/uMemoryEx.h"
#include "launcher/uMain.h"
#include "preview/uPreviewContactForm.h"
#include "progress/uProgressEx.h"
#include "progress/uProgressExForm.h"
#include "qt_test_support.h"
#include "support/uAboutForm.h"
#include "support/uQuenwickErrorMessage.h"
#include "wizard/uMain.h"
#include "wizard/uSelectPartitionDialog.h"
#include "wizard/uSelectSourceDrivePage.h"
#include "wizard/uSelectTargetDirPage.h"
#include "wizard/uViewSourcePage.h"

namespace {
QString GOut;
int GShots = 0;

void Shot(QWidget* AWidget, const QString& AName) {
  QApplication::processEvents();
  const QString Path = GOut + "/" + AName + ".png";
  if (!AWidget->grab().save(Path)) {
    std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(Path));
    std::exit(1);
  }
  ++GShots;
  std::printf("%s\n", qPrintable(Path));
}

// The part ARect of the screen as the window system shows it.
void ScreenShot(const QRect& ARect, const QString& AName) {
  QApplication::processEvents();
  QTest::qWait(300);
  const QString Path = GOut + "/" + AName + ".png";
  if (!QGuiApplication::primaryScreen()
           ->grabWindow(0, ARect.x(), ARect.y(), ARect.width(), ARect.height())
           .save(Path)) {
    std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(Path));
    std::exit(1);
  }
  ++GShots;
  std::printf("%s\n", qPrintable(Path));
}

// A desktop of coloured stripes: whatever of it shows through the splash is see-through.
class TStripedDesktop final : public QWidget {
public:
  TStripedDesktop() {
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint);
    setGeometry(QGuiApplication::primaryScreen()->geometry());
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter Painter(this);
    Painter.fillRect(rect(), QColor(0, 128, 128));
    Painter.setPen(Qt::NoPen);
    Painter.setBrush(QColor(240, 160, 40));
    for (int X = -height(); X < width(); X += 48)
      Painter.drawPolygon(QPolygon({QPoint(X, height()), QPoint(X + 24, height()),
                                    QPoint(X + 24 + height(), 0), QPoint(X + height(), 0)}));
  }
};

QTreeWidgetItem* FirstChild(QTreeWidget* ATree, const QString& AGroup) {
  const QList<QTreeWidgetItem*> Groups = ATree->findItems(AGroup, Qt::MatchExactly);
  if (Groups.isEmpty() || Groups.first()->childCount() == 0) return nullptr;
  Groups.first()->setExpanded(true);
  return Groups.first()->child(0);
}

QString FileName(const QString& AText) {
  QString Name = AText.toLower();
  for (QChar& C : Name)
    if (!C.isLetterOrNumber()) C = '-';
  return Name;
}
} // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: quenwick-screenshots OUT_DIR IMAGE [FOLDER_ON_SOURCE]\n");
    return 2;
  }
  TQuenwickApplication App(argc, argv);
  GOut = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(GOut);
  const QString Image = QString::fromLocal8Bit(argv[2]);
  const QString OnSource = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
  const std::string Data = std::filesystem::temp_directory_path() / "quenwick-screenshots-data";
  const std::string Target = std::filesystem::temp_directory_path() / "quenwick-screenshots-out";
  std::filesystem::remove_all(Data);
  std::filesystem::remove_all(Target);
  std::filesystem::create_directories(Data);
  SetAppDataDir(Data);

  auto Progress = std::make_shared<TProgressExFormView>();
  ProgressEx::AddView(Progress);
  {
    TAppContext Context;
    TfMain Main(&Context);
    Progress->SetMainWindow(&Main);
    Main.SetUrlOpener([](const QString&) {});
    Main.show();
    if (!QTest::qWaitForWindowExposed(&Main)) return 1;
    Shot(&Main, "01-start-page");

    Main.GoNextPage();
    if (!Main.SourcePage()->AddImage(Image)) {
      std::fprintf(stderr, "screenshots: %s is not an NTFS volume\n", qPrintable(Image));
      return 1;
    }
    Shot(&Main, "02-source-page");

    // The window reports through processed events, so a timer fires while it is up.
    bool ProgressShot = false;
    QTimer Watch;
    Watch.setInterval(0);
    QObject::connect(&Watch, &QTimer::timeout, [&] {
      if (TProgressExForm* Form = Progress->Form(); Form && Form->isVisible() && !ProgressShot) {
        ProgressShot = true;
        Shot(Form, "03-progress-window-scan");
      }
    });
    Watch.start();
    Main.GoNextPage();
    Watch.stop();
    if (!ProgressShot) std::fprintf(stderr, "screenshots: the scan ended before a report\n");

    TViewSourcePage* Explorer = Main.ExplorerPage();
    QTreeWidget* Tree = Explorer->Tree();
    Shot(&Main, "04-explorer-page");
    if (QTreeWidgetItem* Message = FirstChild(Tree, "Mail")) {
      Tree->setCurrentItem(Message);
      QTest::mouseClick(Tree->viewport(), Qt::LeftButton, {}, CheckBoxOf(Tree, Message));
      Shot(&Main, "05-explorer-message-preview");
    }
    if (QTreeWidgetItem* Contact = FirstChild(Tree, "Contacts")) {
      Tree->setCurrentItem(Contact);
      QTabWidget* Sheets = Explorer->PreviewContact()->Tabs();
      for (int I = 0; I < Sheets->count(); ++I) {
        Sheets->setCurrentIndex(I);
        Shot(&Main, QString("06-explorer-contact-sheet-%1-%2")
                        .arg(I + 1)
                        .arg(FileName(Sheets->tabText(I))));
      }
    }
    Explorer->treeSelectGoodClick();

    Main.GoNextPage();
    QComboBox* Folder = Main.TargetPage()->TargetCombo();
    Folder->setEditText(OnSource);
    Shot(&Main, "07-target-page-warning");
    Folder->setEditText(QString::fromStdString(Target));
    Shot(&Main, "08-target-page");

    Main.GoNextPage();
    Shot(&Main, "09-restore-page-after-recovery");

    TAboutDialog About(&Main, {TWebPages::SiteAddress().toStdString(),
                               TWebPages::ProductPage().toStdString(),
                               TWebPages::SupportEmail().toStdString()});
    About.show();
    if (!QTest::qWaitForWindowExposed(&About)) return 1;
    Shot(&About, "10-about-dialog");
    About.close();

    // The choice among the NTFS partitions of a whole disk: the GPT disk built beside
    // the sample volume.
    const std::string Disk = QFileInfo(Image).dir().filePath("gpt-disk.img").toStdString();
    if (std::filesystem::exists(Disk)) {
      std::vector<TSourcePartition> Ntfs;
      for (const TSourcePartition& P : TSourceDisk(Disk).Partitions())
        if (P.Ntfs) Ntfs.push_back(P);
      TSelectPartitionDialog Partitions(QString::fromStdString(Disk), Ntfs, &Main);
      Partitions.show();
      if (!QTest::qWaitForWindowExposed(&Partitions)) return 1;
      Shot(&Partitions, "10b-select-partition-dialog");
      Partitions.close();
    } else {
      std::fprintf(stderr, "screenshots: no %s; the partition dialog is not shown\n", Disk.c_str());
    }
  }
  {
    TStripedDesktop Desktop;
    Desktop.show();
    if (!QTest::qWaitForWindowExposed(&Desktop)) return 1;
    // Offline, and its timer stopped: the launcher only shows itself here.
    launcher::TfMain Launcher(
        {"/nonexistent", "https://127.0.0.1:1/settings.bin", DefaultArchivePassword, ""},
        "/nonexistent/");
    Launcher.Timer()->stop();
    Launcher.show();
    if (!QTest::qWaitForWindowExposed(Launcher.Splash()->Form())) return 1;
    const QRect Around = Launcher.frameGeometry()
                             .united(Launcher.Splash()->Form()->frameGeometry())
                             .adjusted(-32, -32, 32, 32);
    ScreenShot(Around, "11-launcher-splash");
    Launcher.WorkBegin(SetupTransferTag, 0);
    ScreenShot(Around, "12-launcher-splash-setup-download");
    Launcher.WorkEnd(SetupTransferTag);
  }
  ProgressEx::Shutdown();
  ProgressEx::RemoveView(Progress);
  SetAppDataDir("");
  std::filesystem::remove_all(Data);
  std::filesystem::remove_all(Target);
  std::printf("%d screenshots in %s\n", GShots, qPrintable(GOut));
  return 0;
}
