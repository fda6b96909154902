#pragma once
// The message preview of the explorer: the header rows over the plain-text body, drawn
// from the message model. Nothing here parses; text from the disk is shown as plain
// text, never taken for markup.
#include <QWidget>

#include "preview/uPreviewEml.h"

class QPlainTextEdit;
class QScrollArea;
class QVBoxLayout;

class TPreviewEml final : public QWidget {
  Q_OBJECT
public:
  explicit TPreviewEml(QWidget* AParent = nullptr);

  // Loads the model from the stream and shows what it holds; the model's answer.
  bool LoadFromStream(const IStreamExPtr& AStream);
  void ShowModel(const TEmlPreviewModel& AModel);
  const TEmlPreviewModel& Model() const { return FModel; }

  QWidget* Header() const { return FHeader; }
  QPlainTextEdit* Body() const { return FBody; }

protected:
  void resizeEvent(QResizeEvent* AEvent) override;

private:
  void FitHeader();
  void Clear();
  void AddRow(const QString& ACaption, const QString& AValue);

  TEmlPreviewModel FModel;
  QScrollArea* FHeaderArea = nullptr;
  QWidget* FHeader = nullptr;
  QVBoxLayout* FRows = nullptr;
  QPlainTextEdit* FBody = nullptr;
};
