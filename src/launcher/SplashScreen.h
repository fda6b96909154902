#pragma once
// The splash: the logo in a borderless window of its own, drawn with the logo's
// per-pixel alpha, so only the picture shows and the desktop shines through its
// transparent parts.
#include <QImage>
#include <QWidget>
#include <memory>

// The window that shows the premultiplied picture as it is: every pixel replaces what
// the window held, and the window system blends it over the desktop.
class TSplashForm final : public QWidget {
public:
  TSplashForm();
  void SetBitmap(QImage ABitmap);
  const QImage& Bitmap() const { return FBitmap; }

protected:
  void paintEvent(QPaintEvent* AEvent) override;

private:
  QImage FBitmap;
};

class TSplash {
public:
  TSplash();
  // Copies AImage; the caller keeps its own.
  explicit TSplash(const QImage& AImage);
  ~TSplash();
  TSplash(const TSplash&) = delete;
  TSplash& operator=(const TSplash&) = delete;

  const QImage& Image() const { return FImage; }
  void SetImage(const QImage& AImage) { FImage = AImage.copy(); }

  // Sizes the window to the picture, centres it on the screen, draws the picture and
  // shows the window; AStayOnTop keeps it above other windows.
  void Show(bool AStayOnTop);
  void Close();
  TSplashForm* Form() const { return SplashForm.get(); }

private:
  // The window's content from the picture: premultiplied blue, green, red and alpha.
  void UpdateLayered();

  QImage FImage;
  std::unique_ptr<TSplashForm> SplashForm;
};

// APicture as the premultiplied 32-bit bitmap the splash window shows.
QImage PremultipliedBitmap(const QImage& APicture);
