// The progress window and the recovery log, fed by the real progress manager.
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTreeWidget>
#include <memory>

#include "foundation/uMemoryEx.h"
#include "progress/uProgressEx.h"
#include "progress/uProgressExForm.h"
#include "progress/uRichEditProgressEx.h"

namespace {

// Registers a view for one test, and closes whatever a failed test left open.
struct TViewScope {
  // Shutdown comes before RemoveView so the view still hears the closes and can take its window
  // down; the clock is reset because one test installs a fake one.
  IProgressExViewPtr View;
  explicit TViewScope(IProgressExViewPtr AView) : View(std::move(AView)) {
    ProgressEx::AddView(View);
  }
  ~TViewScope() {
    ProgressEx::Shutdown();
    ProgressEx::RemoveView(View);
    ProgressEx::SetClock({});
  }
};

// A tree row as the test compares it: caption, status text and whether the caption column is bold.
struct TRow {
  QString Caption, Status;
  bool Bold;
  bool operator==(const TRow& A) const {
    return Caption == A.Caption && Status == A.Status && Bold == A.Bold;
  }
};

// Reads only the top-level rows, in display order.
std::vector<TRow> Rows(TProgressExForm* AForm) {
  std::vector<TRow> Out;
  for (int I = 0; I < AForm->Items()->topLevelItemCount(); ++I) {
    QTreeWidgetItem* R = AForm->Items()->topLevelItem(I);
    Out.push_back({R->text(0), R->text(1), R->font(0).bold()});
  }
  return Out;
}

// QCOMPARE prints a failing vector of rows through this overload; QTest takes ownership of the
// qstrdup copy.
char* toString(const std::vector<TRow>& ARows) {
  QString S;
  for (const auto& R : ARows)
    S += "[" + R.Caption + " | " + R.Status + (R.Bold ? " | bold" : "") + "]";
  return qstrdup(S.toUtf8().constData());
}

// One paragraph of the log: text, indent in points, bold, red.
struct TLogLine {
  QString Text;
  double IndentPoints;
  bool Bold, Red;
  bool operator==(const TLogLine& A) const {
    return Text == A.Text && qAbs(IndentPoints - A.IndentPoints) < 0.01 && Bold == A.Bold &&
           Red == A.Red;
  }
};

// Each block's format is taken from its first fragment, so the test assumes one format per
// paragraph; the indent is converted from pixels to points at the editor's logical DPI.
std::vector<TLogLine> LogLines(QTextEdit& AEdit) {
  std::vector<TLogLine> Out;
  for (QTextBlock B = AEdit.document()->begin(); B.isValid(); B = B.next()) {
    const QTextCharFormat F = B.begin().fragment().charFormat();
    // Bold is any weight at or above QFont::Bold; red means exactly Qt::red.
    Out.push_back({B.text(), B.blockFormat().textIndent() * 72.0 / AEdit.logicalDpiX(),
                   F.fontWeight() >= QFont::Bold, F.foreground().color() == QColor(Qt::red)});
  }
  return Out;
}

// Same as the row printer, for paragraphs of the log.
char* toString(const std::vector<TLogLine>& ALines) {
  QString S;
  for (const auto& L : ALines)
    S += QString("[%1 @%2%3%4]")
             .arg(L.Text)
             .arg(L.IndentPoints)
             .arg(L.Bold ? " bold" : "")
             .arg(L.Red ? " red" : "");
  return qstrdup(S.toUtf8().constData());
}

} // namespace

class TProgressWindowsTest : public QObject {
  Q_OBJECT
private slots:
  // Every counted block is given back once the windows are gone.
  void cleanup() { QCOMPARE(MemoryEx::AllocatedBytes(), int64_t(0)); }

  // Hours are not wrapped at 24 or capped at 99; negative values are cut toward zero part by part,
  // so -61 gives 0 hours, -1 minute and -1 second.
  void FormatSecondsShowsHoursUnboundedAndTruncates_data() {
    QTest::addColumn<qint64>("Seconds");
    QTest::addColumn<QString>("Text");
    QTest::newRow("zero") << qint64(0) << "00:00:00";
    QTest::newRow("a minute and a second") << qint64(61) << "00:01:01";
    QTest::newRow("a day and more") << qint64(90061) << "25:01:01";
    QTest::newRow("past 99 hours") << qint64(360000) << "100:00:00";
    QTest::newRow("behind the estimate") << qint64(-61) << "00:-01:-01";
  }
  void FormatSecondsShowsHoursUnboundedAndTruncates() {
    QFETCH(qint64, Seconds);
    QFETCH(QString, Text);
    QCOMPARE(QString::fromStdString(FormatSeconds(Seconds)), Text);
  }

  // The outer operation and its level-1 children get rows while no more than 20 units
  // are open; deeper operations and children of a large outer one get none.
  void RowsFollowTheTwentyUnitRule() {
    auto View = std::make_shared<TProgressExFormView>();
    TViewScope Scope(View);
    {
      // The outer count of 4 keeps it within the row rule, so its level-1 children get rows.
      TProgressOperation Scan("Scanning...", 4, "", 100);
      QVERIFY(View->Form() && View->Form()->isVisible());
      {
        TProgressOperation Sweep("Scanning drive...", 96, "records", 100);
        { TProgressOperation Deep("Deeper", 0, "things", 100); }
        ProgressEx::DoProgress(96);
      }
      ProgressEx::DoProgress(1);
      { TProgressOperation Analyze("Analyzing ...", 0, "objects", 100); }
      ProgressEx::DoProgress(4);
      QCOMPARE(Rows(View->Form()),
               (std::vector<TRow>{{"1. Scanning... ( 4 )", "in progress", true},
                                  {"    1. Scanning drive... ( 96 records)", "success", false},
                                  {"    2. Analyzing ... ( 1 objects)", "success", false}}));
      // The bar follows the outer operation: 4 of 4 fills it, and a half-way value gives 500
      // below, so the full bar is 1000.
      QCOMPARE(View->Form()->Bar()->value(), 1000);
    }
    // The window is gone once the outermost operation has closed.
    QVERIFY(!View->Form());

    // Count 500 is over the rule, so its child gets no row.
    TProgressOperation Recover("Recovering...", 500, "objects", 100);
    { TProgressOperation File("Create /t/a.eml", 10, "bytes", 100); }
    QCOMPARE(Rows(View->Form()),
             (std::vector<TRow>{{"1. Recovering... ( 500 objects)", "in progress", true}}));
    // A child without a row leaves only its starting line behind.
    QCOMPARE(View->Form()->DetailText(), QString("1. Create /t/a.eml ( 10 bytes)"));
  }

  // Update count 10 on count 10 makes each value a step, so each DoProgress reaches the view.
  void CancelWorksInTwoStepsAndTheNextWindowStartsAfresh() {
    auto View = std::make_shared<TProgressExFormView>();
    TViewScope Scope(View);
    {
      TProgressOperation Recover("Recovering...", 10, "objects", 10);
      QVERIFY(ProgressEx::DoProgress(1));
      QTest::mouseClick(View->Form()->CancelButton(), Qt::LeftButton);
      QVERIFY(View->Form()->Canceled());
      // Pressing only marks the window; the loop learns of it at the report after next.
      QVERIFY(!ProgressEx::IsCanceled());
      // The view applies the press during this update, and the next report returns false.
      ProgressEx::DoProgress(2);
      QVERIFY(!ProgressEx::DoProgress(3));
      { TProgressOperation File("Create /t/b.eml", 5, "bytes", 10); }
    }
    QVERIFY(!View->Form());
    // A new outermost operation opens a new window that is not canceled.
    TProgressOperation Next("Scanning...", 4, "", 100);
    QVERIFY(!View->Form()->Canceled());
    QCOMPARE(Rows(View->Form()).size(), size_t(1));
    QVERIFY(ProgressEx::DoProgress(1));
  }

  void ACanceledRowReadsCanceledAndTheBarFollowsItsOperation() {
    auto View = std::make_shared<TProgressExFormView>();
    TViewScope Scope(View);
    // The lambda reads Now by reference, so adding to it moves the manager's clock.
    auto Now = std::chrono::system_clock::now();
    ProgressEx::SetClock([&Now] { return Now; });
    TProgressOperation Outer("Recovering...", 4, "objects", 100);
    {
      TProgressOperation File("Create /t/c.eml", 8, "bytes", 100);
      Now += std::chrono::seconds(3725);
      ProgressEx::DoProgress(4);
      // At 4 of 8 after 3725 s the estimate is 7450 s, so elapsed and time left both read
      // 01:02:05.
      QCOMPARE(View->Form()->Bar()->value(), 500);
      QCOMPARE(View->Form()->ElapsedLabel()->text(), QString("01:02:05"));
      QCOMPARE(View->Form()->RestLabel()->text(), QString("01:02:05"));
      ProgressEx::Cancel();
    }
    // Row 1 is the file's row; its operation was canceled before it closed.
    QCOMPARE(Rows(View->Form())[1].Status, QString("canceled"));
    QCOMPARE(View->Form()->DetailText(), QString("Create /t/c.eml"));
  }

  void TheLogWritesBoldTitlesRedProblemsAndIndentsByLevel() {
    QTextEdit Edit;
    auto View = std::make_shared<TRichEditProgressEx>(&Edit);
    TViewScope Scope(View);
    for (int Run = 0; Run < 2; ++Run) {
      TProgressOperation Recover("Recovering...", 2, "objects", 100);
      { TProgressOperation File("Create /t/Дмитрий 王.contact", 10, "bytes", 100); }
      ProgressEx::Detail(pdsWarning, "Skip file /t/a.eml. (Already exists)");
      ProgressEx::Detail(pdsInformation, "Recovery completed.");
      if (Run == 1) {
        TProgressOperation File("Create /t/b.eml", 10, "bytes", 100);
        ProgressEx::Cancel();
        ProgressEx::DoProgress(1);
      }
    }
    // Titles are bold and indented 10 points per level; warnings are red; information lines are
    // plain.
    const std::vector<TLogLine> Once{
        {"Recovering... ( 2 objects)", 0, true, false},
        {"Create /t/Дмитрий 王.contact ( 10 bytes)", 10, true, false},
        {"Warning: Skip file /t/a.eml. (Already exists)", 0, false, true},
        {"Recovery completed.", 0, false, false},
    };
    std::vector<TLogLine> Want = Once;
    Want.insert(Want.end(), Once.begin(), Once.end());
    // Only the second run opens the canceled file, so its lines follow both copies of the run.
    Want.push_back({"Create /t/b.eml ( 10 bytes)", 10, true, false});
    Want.push_back({"Error: canceled", 10, false, true});
    // The canceled file's flag passes to Recover at Close, so the outer operation also ends with a
    // red error at level 0.
    Want.push_back({"Error: canceled", 0, false, true});
    QCOMPARE(LogLines(Edit), Want);
  }
};

QTEST_MAIN(TProgressWindowsTest)
#include "test_progress_windows.moc"
