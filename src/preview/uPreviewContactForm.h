#pragma once
// The contact preview of the explorer: four tab sheets of rows drawn from the contact
// model. The tab the user chose stays chosen from one contact to the next.
#include <QWidget>
#include <vector>

#include "preview/uPreviewContact.h"

class QTabWidget;
class QVBoxLayout;

class TPreviewContact final : public QWidget {
  Q_OBJECT
public:
  explicit TPreviewContact(QWidget* AParent = nullptr);

  bool LoadFromStream(const IStreamExPtr& AStream);
  void ShowModel(const TContactPreviewModel& AModel);
  const TContactPreviewModel& Model() const { return FModel; }

  QTabWidget* Tabs() const { return FTabs; }
  QWidget* Sheet(int AIndex) const;

private:
  void Clear();

  TContactPreviewModel FModel;
  QTabWidget* FTabs = nullptr;
  std::vector<QVBoxLayout*> FSheetRows;
};
