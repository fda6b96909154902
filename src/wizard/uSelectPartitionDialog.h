#pragma once
// Asks which NTFS partition of a whole-disk image or container to read, when it holds
// more than one: number, size and label of each, OK and Cancel.
#include <QDialog>
#include <vector>

#include "ntfs/uSourceDisk.h"

class QLabel;
class QTreeWidget;
class QDialogButtonBox;

class TSelectPartitionDialog final : public QDialog {
  Q_OBJECT
public:
  // AParts: the partitions to offer (the NTFS ones); the first is selected.
  TSelectPartitionDialog(const QString& ASource, const std::vector<TSourcePartition>& AParts,
                         QWidget* AParent = nullptr);

  // The chosen partition's number; 0 when none is selected.
  int SelectedPartition() const;
  QTreeWidget* List() const { return FList; }
  QDialogButtonBox* Buttons() const { return FButtons; }

  // Shows the dialog and answers the chosen number, 0 when it was canceled.
  static int Choose(QWidget* AParent, const QString& ASource,
                    const std::vector<TSourcePartition>& AParts);

private:
  QTreeWidget* FList = nullptr;
  QDialogButtonBox* FButtons = nullptr;
};
