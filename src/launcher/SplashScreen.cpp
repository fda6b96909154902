/*
 * Shows the splash picture in a frameless translucent window. TSplash keeps its own copy of the
 * picture, and Show sizes the window to it, centres it, and hands TSplashForm a premultiplied copy
 * made by PremultipliedBitmap. TSplashForm's paint copies that bitmap onto the window unblended,
 * so the picture's alpha reaches the window system.
 */
#include "SplashScreen.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QtGlobal>

#include "uPremultiply.h"

// PremultiplyRgbaToBgra writes the bytes blue, green, red, alpha, and these match the 32-bit ARGB
// words of Format_ARGB32_Premultiplied only in little-endian memory.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN,
              "ARGB32 pixels are stored as blue, green, red, alpha bytes only on little-endian");

TSplashForm::TSplashForm() {
  setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_NoSystemBackground);
}

void TSplashForm::SetBitmap(QImage ABitmap) {
  FBitmap = std::move(ABitmap);
  update();
}

void TSplashForm::paintEvent(QPaintEvent*) {
  QPainter Painter(this);
  // Source replaces rather than blends, so a see-through pixel clears whatever the window held
  // before.
  Painter.setCompositionMode(QPainter::CompositionMode_Source);
  Painter.setRenderHint(QPainter::SmoothPixmapTransform);
  Painter.drawImage(rect(), FBitmap);
}

QImage PremultipliedBitmap(const QImage& APicture) {
  // Converting first makes every row straight red, green, blue, alpha bytes, whatever format the
  // picture came in.
  const QImage Straight = APicture.convertToFormat(QImage::Format_RGBA8888);
  QImage Bitmap(Straight.size(), QImage::Format_ARGB32_Premultiplied);
  for (int Y = 0; Y < Straight.height(); ++Y)
    PremultiplyRgbaToBgra(Straight.constScanLine(Y), static_cast<size_t>(Straight.width()),
                          Bitmap.scanLine(Y));
  return Bitmap;
}

TSplash::TSplash() : SplashForm(std::make_unique<TSplashForm>()) {}

TSplash::TSplash(const QImage& AImage) : TSplash() {
  SetImage(AImage);
}

TSplash::~TSplash() = default;

void TSplash::Show(bool AStayOnTop) {
  SplashForm->setWindowFlag(Qt::WindowStaysOnTopHint, AStayOnTop);
  SplashForm->setFixedSize(FImage.size());
  if (const QScreen* Screen = QGuiApplication::primaryScreen()) {
    const QRect Area = Screen->geometry();
    // For a 1920-pixel-wide screen at x 0 and a 432-pixel-wide picture, x is (1920 - 432) / 2 =
    // 744.
    SplashForm->move(Area.x() + (Area.width() - FImage.width()) / 2,
                     Area.y() + (Area.height() - FImage.height()) / 2);
  }
  UpdateLayered();
  SplashForm->show();
}

void TSplash::Close() {
  SplashForm->close();
}

void TSplash::UpdateLayered() {
  SplashForm->SetBitmap(PremultipliedBitmap(FImage));
}
