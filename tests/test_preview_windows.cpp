// The preview windows draw their models: rows, body and sheets; a second object
// replaces the first; text from the disk is never taken for markup.
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTest>
#include <fstream>
#include <iterator>

#include "foundation/uMemoryEx.h"
#include "foundation/uStreamEx.h"
#include "preview/uPreviewContactForm.h"
#include "preview/uPreviewEmlForm.h"

namespace {

std::string FileText(const std::string& AName) {
  std::ifstream In(std::string(QW_TEST_DATA_DIR) + "/" + AName, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

IStreamExPtr StreamOf(const std::string& AText) {
  // The memory stream reads from the text, which the caller keeps alive.
  return StreamEx::GetMemoryStream(AText.data(), static_cast<int32_t>(AText.size()));
}

// The rows of a preview area: each row's labels, "caption|value" or "caption" alone.
QStringList RowsOf(QWidget* AArea) {
  QStringList Out;
  for (QObject* Child : AArea->children()) {
    auto Row = qobject_cast<QWidget*>(Child);
    if (!Row) continue;
    QStringList Labels;
    for (QLabel* L : Row->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
      Labels << L->text();
    Out << (Labels.isEmpty() ? QString("-") : Labels.join("|"));
  }
  return Out;
}

} // namespace

class TPreviewWindowsTest : public QObject {
  Q_OBJECT
private slots:
  // Every counted block is given back once the windows are gone.
  void cleanup() { QCOMPARE(MemoryEx::AllocatedBytes(), int64_t(0)); }

  void AMessageShowsItsRowsAndBodyAndReplacesTheLastOne() {
    TPreviewEml Preview;
    const std::string First = FileText("mail/plain.eml"), Second = FileText("mail/missing_to.eml");
    QVERIFY(Preview.LoadFromStream(StreamOf(First)));
    QCOMPARE(RowsOf(Preview.Header()),
             (QStringList{"From:|Alice Smith <alice@example.com>", "To:|bob@example.org",
                          "Subject:|Lunch on Friday?"}));
    QCOMPARE(Preview.Body()->toPlainText().toStdString(), Preview.Model().Body());
    QVERIFY(!Preview.Body()->toPlainText().isEmpty());
    QVERIFY(Preview.LoadFromStream(StreamOf(Second)));
    QCOMPARE(RowsOf(Preview.Header()).size(), 3);
    QCOMPARE(RowsOf(Preview.Header())[1], QString("To:|"));
    // Bytes that are no message leave an empty preview.
    const std::string Zeros(4096, '\0');
    QVERIFY(!Preview.LoadFromStream(StreamOf(Zeros)));
    QVERIFY(RowsOf(Preview.Header()).isEmpty());
    QVERIFY(Preview.Body()->toPlainText().isEmpty());
  }

  void MarkupFromTheDiskIsShownAsText() {
    TPreviewEml Preview;
    const std::string Message =
        "From: <b>Mallory</b> <m@example.com>\r\nTo: x@example.com\r\n"
        "Subject: <img src=\"file:///etc/passwd\"><i>hi</i>\r\n\r\nBody\r\n";
    QVERIFY(Preview.LoadFromStream(StreamOf(Message)));
    for (QLabel* L : Preview.Header()->findChildren<QLabel*>())
      QCOMPARE(L->textFormat(), Qt::PlainText);
    QVERIFY(RowsOf(Preview.Header())[2].contains("<img src="));
  }

  void LongHeaderValuesWrapWithoutBeingCut() {
    // A narrow pane, many recipients and a long subject: every value label is as tall
    // as its wrapped text, and the header grows (up to a limit, then scrolls).
    std::string To;
    for (int I = 0; I < 3; ++I)
      To += (I ? ", " : "") + std::string("Recipient Number ") + std::to_string(I) + " <recipient" +
            std::to_string(I) + "@example.org>";
    const std::string Message =
        "From: Someone With A Long Name <someone.long@example.com>\r\nTo: " + To +
        "\r\nSubject: " + std::string(60, 'x') + " end\r\n\r\nBody\r\n";
    TPreviewEml Preview;
    Preview.resize(330, 400);
    Preview.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Preview));
    QVERIFY(Preview.LoadFromStream(StreamOf(Message)));
    QApplication::processEvents();
    int Shown = 0;
    for (QLabel* L : Preview.Header()->findChildren<QLabel*>()) {
      if (!L->wordWrap()) continue;
      QVERIFY2(L->height() >= L->heightForWidth(L->width()), qPrintable(L->text()));
      ++Shown;
    }
    QCOMPARE(Shown, 3);
    QVERIFY(Preview.Header()->parentWidget()->height() > 97);
  }

  void AContactFillsItsSheetsAndKeepsTheChosenTab() {
    TPreviewContact Preview;
    QCOMPARE(Preview.Tabs()->count(), 4);
    QStringList Tabs;
    for (int I = 0; I < 4; ++I)
      Tabs << Preview.Tabs()->tabText(I);
    QCOMPARE(Tabs, (QStringList{"General", "Address", "Contact", "Dates"}));
    const std::string Contact = FileText("contacts/garcia-holm.contact");
    QVERIFY(Preview.LoadFromStream(StreamOf(Contact)));
    // Every row of the model is drawn, in order, on its own sheet.
    for (int S = 0; S < 4; ++S) {
      QStringList Want;
      for (const TContactRow& Row : Preview.Model().Sheets()[size_t(S)].Rows)
        Want << (Row.Type == TContactRowType::Spacer ? QString("-")
                 : Row.Type == TContactRowType::Heading
                     ? QString::fromStdString(Row.Caption)
                     : QString::fromStdString(Row.Caption) + ":|" +
                           QString::fromStdString(Row.Value));
      QCOMPARE(RowsOf(Preview.Sheet(S)), Want);
      QVERIFY(!Want.isEmpty());
    }
    QVERIFY(RowsOf(Preview.Sheet(0)).contains("Nick Name:|Malena <3"));
    Preview.Tabs()->setCurrentIndex(2);
    const std::string Other = FileText("contacts/bare.contact");
    Preview.LoadFromStream(StreamOf(Other));
    QCOMPARE(Preview.Tabs()->currentIndex(), 2);
    const std::string NotXml = "not a contact";
    QVERIFY(!Preview.LoadFromStream(StreamOf(NotXml)));
    for (int S = 0; S < 4; ++S)
      QVERIFY(RowsOf(Preview.Sheet(S)).isEmpty());
  }
};

QTEST_MAIN(TPreviewWindowsTest)
#include "test_preview_windows.moc"
