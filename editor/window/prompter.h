#pragma once
// The settings editor's questions and messages to the operator: plain
// message boxes, the abandon question, the question before saving settings
// the check found fault with, and the new environment's name. The
// window asks through this, so that tests can answer instead of a person.
#include <QString>
#include <optional>

class QWidget;

namespace ajustes {

class Prompter {
 public:
  virtual ~Prompter() = default;
  // A plain box with the text and an OK button.
  virtual void message(QWidget* parent, const QString& text) = 0;
  // "Abandona los cambios" (caption "Confirmar", Yes/No); true on Yes.
  virtual bool confirm_abandon(QWidget* parent) = 0;
  // `question` (the check's findings, "¿Guardar de todos modos?"), caption
  // "Confirmar", Yes/No; No is offered first when `errors`. True on Yes.
  virtual bool confirm_save(QWidget* parent, const QString& question, bool errors) = 0;
  // "Ingrese nombre del nuevo ambiente" (caption "Nuevo ambiente"); nothing on Cancel.
  virtual std::optional<QString> ask_environment_name(QWidget* parent) = 0;
};

// Asks with Qt's dialogs.
class DialogPrompter final : public Prompter {
 public:
  void message(QWidget* parent, const QString& text) override;
  bool confirm_abandon(QWidget* parent) override;
  bool confirm_save(QWidget* parent, const QString& question, bool errors) override;
  std::optional<QString> ask_environment_name(QWidget* parent) override;
};

}  // namespace ajustes
