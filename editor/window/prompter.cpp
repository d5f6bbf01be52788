#include "editor/window/prompter.h"

#include <QInputDialog>
#include <QMessageBox>

namespace ajustes {

void DialogPrompter::message(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Ajustes"), text, QMessageBox::Ok, parent);
  box.exec();
}

bool DialogPrompter::confirm_abandon(QWidget* parent) {
  return QMessageBox::question(parent, QStringLiteral("Confirmar"), QStringLiteral("Abandona los cambios"),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

bool DialogPrompter::confirm_save(QWidget* parent, const QString& question, bool errors) {
  QMessageBox box(errors ? QMessageBox::Critical : QMessageBox::Warning, QStringLiteral("Confirmar"), question,
                  QMessageBox::Yes | QMessageBox::No, parent);
  box.setDefaultButton(errors ? QMessageBox::No : QMessageBox::Yes);
  box.setEscapeButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

std::optional<QString> DialogPrompter::ask_environment_name(QWidget* parent) {
  bool ok = false;
  const QString name =
      QInputDialog::getText(parent, QStringLiteral("Nuevo ambiente"),
                            QStringLiteral("Ingrese nombre del nuevo ambiente"), QLineEdit::Normal, QString(), &ok);
  if (!ok) return std::nullopt;
  return name;
}

}  // namespace ajustes
