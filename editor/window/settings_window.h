#pragma once
// `AjustesF`, the settings editor's window: the central environment to use
// (or "Otro" with its own addresses and ports), the local address and
// ports, the debug level, the inactivity test and the "Directo" role of one
// agent instance, whose bin directory it works in. It builds its widgets in
// one place and leaves the work to the window-free classes: the field rules,
// "ZURBEX.cfg" and "Ambientes.cfg" handling and the Aceptar procedure. Every
// step goes to the status bar and "Log.cfg" through the step logger. Used by
// Ajustes' main and by the window tests; GUI thread only.
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "editor/common/program_launcher.h"
#include "editor/common/step_logger.h"
#include "editor/settings/editor_report.h"
#include "editor/settings/editor_values.h"
#include "editor/settings/environments_file.h"
#include "editor/settings/field_rules.h"
#include "editor/window/prompter.h"

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

namespace ajustes {

// What the window needs from outside; main fills it from the process, tests
// with their own directory, answers and launcher.
struct WindowSetup {
  QStringList arguments;   // the command-line arguments after the program name
  std::string directory;   // the instance's bin directory (the current directory)
  std::string executable;  // this program's file, for its version fields
  bool elevated = false;
  Prompter* prompter = nullptr;
  operator_common::ProgramLauncher* launcher = nullptr;
  std::string sc_path;
  std::string wmic_path;
  std::chrono::milliseconds step_pause{1000};
  // Waits between a service's stop and its start.
  std::function<void(std::chrono::milliseconds)> wait;
};

class TAjustesF final : public QMainWindow, private editor_settings::EditorReport {
 public:
  explicit TAjustesF(WindowSetup setup);
  ~TAjustesF() override;

  // `FormCreate`: the start-up steps. False when the program must end (the
  // reason was shown and logged).
  bool FormCreate();

  bool changed() const { return changed_; }
  bool installer() const { return installer_; }
  const QString& version_text() const { return version_text_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  struct Field {
    QLineEdit* edit;
    editor_settings::FieldKind kind;
  };

  void build_widgets();
  QLineEdit* add_field(const char* name, const char* mask, int length, const char* hint, const char* placeholder,
                       editor_settings::FieldKind kind);

  // EditorReport: a step line, or an error shown and logged.
  void log(const std::string& line) override;
  void error(const std::string& text) override;

  void registrar_linea(const QString& line);
  void marcar_cambios();
  QString texto_version();
  void RDAmbienteClick();
  void check_left_field(QLineEdit* edit);
  bool check_all_fields();
  void AceptarClick();
  std::optional<QString> nuevo_ambiente();
  void set_central_fields_editable(bool editable);
  void select_environment(int index);
  int selected_index() const;
  bool other_selected() const;
  editor_settings::EditorValues values_from_fields() const;
  static void put(QLineEdit* edit, const std::string& value);

  WindowSetup setup_;
  operator_common::StepLogger logger_;
  bool changed_ = false;
  bool installer_ = false;
  bool checking_ = false;   // a field check is showing its message
  bool selecting_ = false;  // the environment is chosen by the program, not the operator
  QString version_text_;
  QString product_version_;
  editor_settings::EnvironmentTable table_;

  QLabel* heading_ = nullptr;
  QLabel* logo_ = nullptr;
  QGroupBox* environment_box_ = nullptr;
  QVBoxLayout* environment_layout_ = nullptr;
  QButtonGroup* environment_group_ = nullptr;
  std::vector<QRadioButton*> environment_buttons_;
  QLineEdit* first_address_ = nullptr;
  QLineEdit* second_address_ = nullptr;
  QCheckBox* direct_ = nullptr;
  QLineEdit* central_ports_[3] = {};
  QLineEdit* local_address_ = nullptr;
  QLineEdit* local_ports_[3] = {};
  QLineEdit* debug_level_ = nullptr;
  QLineEdit* inactivity_ = nullptr;
  QPushButton* accept_ = nullptr;
  std::vector<Field> fields_;
};

}  // namespace ajustes
