/*
 * Implements the Prompter questions with modal Qt dialogs, each shown with exec so that the caller
 * waits for the answer. The save confirmation adapts its icon, its default button and its width to
 * the findings it shows. The other questions use Qt's standard static helpers.
 */
#include "editor/window/prompter.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QScreen>
#include <QSpacerItem>
#include <algorithm>

namespace ajustes {

void DialogPrompter::message(QWidget* parent, const QString& text) {
  // No icon is shown; the caption is always the program name.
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
  // With errors, pressing Enter answers No, so a saving mistake needs a deliberate Yes.
  box.setDefaultButton(errors ? QMessageBox::No : QMessageBox::Yes);
  // Esc or closing the box counts as No.
  box.setEscapeButton(QMessageBox::No);
  // A finding reads best on one line: the box widens to the longest one
  // (beside the icon), up to most of the screen, instead of Qt's narrow
  // default.
  const QFontMetrics metrics(box.font());
  int widest = 0;
  for (const QString& line : question.split(QLatin1Char('\n')))
    widest = std::max(widest, metrics.horizontalAdvance(line));
  // 900 pixels is used only when no screen can be found; on a 1920-pixel-wide screen the room is
  // 1536.
  int room = 900;
  if (const QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen()) {
    room = screen->availableGeometry().width() * 4 / 5;
  }
  // A fixed-height spacer is added below every row, spanning all columns, to force the minimum
  // width; if the layout is not a grid, the default width stays.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    grid->addItem(new QSpacerItem(std::min(widest + box.iconPixmap().width() + 48, room), 0, QSizePolicy::Minimum,
                                  QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
  return box.exec() == QMessageBox::Yes;
}

std::optional<QString> DialogPrompter::ask_environment_name(QWidget* parent) {
  bool ok = false;
  const QString name =
      QInputDialog::getText(parent, QStringLiteral("Nuevo ambiente"),
                            QStringLiteral("Ingrese nombre del nuevo ambiente"), QLineEdit::Normal, QString(), &ok);
  // Cancel gives nothing, but an empty name after OK is still returned.
  if (!ok) return std::nullopt;
  return name;
}

}  // namespace ajustes
