/*
 * Builds a frameless splash widget showing the 48-pixel logo beside an enlarged waiting text
 * inside a bordered white frame. It is sized to its contents and centred on the primary screen's
 * available area.
 */
#include "installer/window/splash_window.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>

#include "installer/window/logo.h"

namespace installer {

FSplash::FSplash(QWidget* parent) : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint) {
  setObjectName("FSplash");
  auto* layout = new QHBoxLayout(this);
  auto* logo = new QLabel(this);
  logo->setPixmap(zurbex_logo(48));
  auto* text = new QLabel("Aguarde un instante ...", this);
  QFont font = text->font();
  font.setPointSize(font.pointSize() + 4);
  text->setFont(font);
  layout->addWidget(logo);
  layout->addWidget(text);
  layout->setContentsMargins(24, 18, 24, 18);
  setStyleSheet("FSplash { background: white; border: 1px solid #0b4f8a; }");
  // Without this attribute, a plain QWidget subclass ignores the style sheet's background and
  // border.
  setAttribute(Qt::WA_StyledBackground);
  // Sized before centring, since the move below uses rect().
  adjustSize();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
}

}  // namespace installer
