#pragma once
// The splash window (`TFSplash`): no border, centred, "Aguarde un instante
// ..." while the installer starts and lists the instances.
#include <QWidget>

namespace installer {

class FSplash : public QWidget {
  Q_OBJECT

 public:
  explicit FSplash(QWidget* parent = nullptr);
};

}  // namespace installer
