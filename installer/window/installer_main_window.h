#pragma once
// The installer's main window (`FMInstalarBEX`, caption "FInstalarBEXs"):
// the logo (`I1`), the heading (`StaticText1`), "Nuevo" (`BtNuevo`), the grid
// of instances (`SG1` in `Panel1`) with its pop-up menu (`PUM1`), and the
// status bar (`SBLog`) that shows the last step line. It shows what the
// installer's procedures ask and forwards the operator's choices to them;
// the procedures themselves live in InstanceOperations. Closing is refused
// while an operation runs. The dialogs are virtual so that tests can answer
// them. GUI thread only.
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QWidget>

#include "editor/common/step_logger.h"
#include "installer/logic/installer_window.h"

namespace installer {

class InstanceOperations;

class FMInstalarBEX : public QWidget, public InstallerWindow {
  Q_OBJECT

 public:
  // `logger` shows its lines in the status bar; it must outlive the window.
  explicit FMInstalarBEX(operator_common::StepLogger& logger, QWidget* parent = nullptr);

  // The procedures the window's controls run; must outlive the window.
  void attach(InstanceOperations* operations) { operations_ = operations; }

  // InstallerWindow
  bool confirmar(const std::string& question) override;
  void show_message(const std::string& text) override;
  bool choose_directory(std::string* chosen) override;
  void show_rows(const std::vector<InstanceRow>& rows, int selected) override;
  int selected_row() const override;
  void set_enabled(bool enabled) override;
  void wait(std::chrono::milliseconds how_long) override;
  void end_program() override;

  QTableWidget* grid() const { return SG1_; }
  QMenu* popup_menu() const { return PUM1_; }
  QPushButton* new_button() const { return BtNuevo_; }
  QStatusBar* status_bar() const { return SBLog_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private slots:
  void new_instance();
  void update_selected();
  void show_grid_menu(const QPoint& position);
  void show_version();

 private:
  void build_widgets();
  void fit_columns();

  operator_common::StepLogger& logger_;
  InstanceOperations* operations_ = nullptr;
  QWidget* I1_ = nullptr;
  QPushButton* BtNuevo_ = nullptr;
  QTableWidget* SG1_ = nullptr;
  QMenu* PUM1_ = nullptr;
  QStatusBar* SBLog_ = nullptr;
};

}  // namespace installer
