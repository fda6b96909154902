/*
 * A modal dialog lists the NTFS partitions of a source, one row per partition with its number,
 * size and label. It returns the chosen partition's number from Choose. Each row stores its number
 * under a data role, and SelectedPartition reads it back from the first selected row. Zero means
 * no choice: it is what Cancel returns and what disables Ok.
 */
#include "uSelectPartitionDialog.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "foundation/uText.h"

namespace {
// Keeps the partition number as data, apart from the text shown in the column.
constexpr int CNumberRole = Qt::UserRole;
}

TSelectPartitionDialog::TSelectPartitionDialog(const QString& ASource,
                                               const std::vector<TSourcePartition>& AParts,
                                               QWidget* AParent)
    : QDialog(AParent) {
  setWindowTitle("Select partition");
  auto Layout = new QVBoxLayout(this);
  auto Caption = new QLabel(QString("%1 holds %2 NTFS volumes. Select the one the deleted files "
                                    "were on.")
                                .arg(QFileInfo(ASource).fileName())
                                .arg(AParts.size()),
                            this);
  Caption->setWordWrap(true);
  Caption->setToolTip(ASource);
  Layout->addWidget(Caption);

  FList = new QTreeWidget(this);
  FList->setColumnCount(3);
  FList->setHeaderLabels({"Partition", "Size", "Label"});
  FList->setRootIsDecorated(false);
  FList->setSelectionBehavior(QAbstractItemView::SelectRows);
  FList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  for (const TSourcePartition& P : AParts) {
    auto Item = new QTreeWidgetItem(FList);
    Item->setText(0, QString::number(P.Entry.Number));
    Item->setText(1, QString::fromStdString(SizeText(P.Entry.Length)));
    // The label is text from the disk.
    Item->setText(2, QString::fromStdString(EscapeControlChars(P.Label)));
    // The number is stored as an int, so SelectedPartition reads it back without parsing the text.
    Item->setData(0, CNumberRole, P.Entry.Number);
  }
  // Sized to their contents with room between them.
  FList->header()->setStretchLastSection(true);
  // Only the number and size columns get a fixed width: a column whose content is 50 px wide, with
  // a 7 px average character width, becomes 64 px, and the label column stretches.
  for (int I = 0; I < 2; ++I) {
    FList->resizeColumnToContents(I);
    FList->setColumnWidth(I, FList->columnWidth(I) + 2 * fontMetrics().averageCharWidth());
  }
  // The first row starts selected; the Ok handler is connected afterwards, so Ok starts out
  // enabled.
  if (FList->topLevelItemCount() > 0) FList->setCurrentItem(FList->topLevelItem(0));
  Layout->addWidget(FList, 1);

  FButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  Layout->addWidget(FButtons);
  connect(FButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(FButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // A double-click accepts whatever row was clicked, as Ok would.
  connect(FList, &QTreeWidget::itemDoubleClicked, this, &QDialog::accept);
  connect(FList, &QTreeWidget::itemSelectionChanged, this,
          [this] { FButtons->button(QDialogButtonBox::Ok)->setEnabled(SelectedPartition() != 0); });
  resize(sizeHint().expandedTo(QSize(420, 240)));
}

int TSelectPartitionDialog::SelectedPartition() const {
  const auto Selected = FList->selectedItems();
  // The list allows one selection, so the first selected item is the chosen row.
  return Selected.isEmpty() ? 0 : Selected.first()->data(0, CNumberRole).toInt();
}

int TSelectPartitionDialog::Choose(QWidget* AParent, const QString& ASource,
                                   const std::vector<TSourcePartition>& AParts) {
  TSelectPartitionDialog Dialog(ASource, AParts, AParent);
  // Cancel, or an accept with nothing selected, gives 0.
  return Dialog.exec() == QDialog::Accepted ? Dialog.SelectedPartition() : 0;
}
