// The installer's window on Qt's offscreen platform, listing two test
// services of a private service manager: the grid, its pop-up menu, F2 and
// double click, the status bar, and closing while an operation runs.
#include "installer/window/installer_main_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QTest>
#include <functional>
#include <memory>

#include "editor/common/program_launcher.h"
#include "installer/logic/installer_test_support.h"
#include "installer/logic/instance_operations.h"
#include "installer/logic/waited_runner.h"
#include "platform/svcmgr/test_daemon_harness.h"

namespace installer {
namespace {

// The window with its dialogs answered by the test.
class AnsweredWindow : public FMInstalarBEX {
 public:
  using FMInstalarBEX::FMInstalarBEX;

  // Records the question and runs the optional hook before answering, so a test can act while the
  // operation waits for the reply.
  bool confirmar(const std::string& question) override {
    questions.push_back(question);
    if (on_question) on_question();
    return answer;
  }
  // Messages are collected rather than shown, so no modal box blocks the test.
  void show_message(const std::string& text) override { messages.push_back(text); }
  // Always cancels the directory choice.
  bool choose_directory(std::string*) override { return false; }

  std::vector<std::string> questions;
  std::vector<std::string> messages;
  // Defaults to No, so each operation asks its question and then cancels without touching the
  // services.
  bool answer = false;
  std::function<void()> on_question;
};

class InstallerWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal assertion in SetUp stops the test before its body runs, so no test works against a
    // daemon that failed to start.
    ASSERT_TRUE(daemon_.start(20000, 5000));
    // srvcZURBEX_0 is created and started, so its Proceso cell is nonzero. srvcZURBEX_1 is only
    // created, with a display name that appears in its Alias cell.
    running_path_ = daemon_.make_service("uno", "mode=run");
    ASSERT_EQ(daemon_.run_tool("sc", {"create", "srvcZURBEX_0", "binPath=", running_path_}).status, 0);
    ASSERT_EQ(daemon_.run_tool("sc", {"start", "srvcZURBEX_0"}).status, 0);
    const std::string stopped = daemon_.make_service("dos", "mode=run");
    ASSERT_EQ(
        daemon_.run_tool("sc", {"create", "srvcZURBEX_1", "binPath=", stopped, "DisplayName=", "ZURBEX dos"}).status,
        0);
    // The release folder and build_version() feed the settings, and the running instance's Versión
    // column is expected to match that version.
    installer_test::make_release(tmp_.path() / "release", "release 1");
    window_ = std::make_unique<AnsweredWindow>(logger_);
    ops_ = std::make_unique<InstanceOperations>(
        installer_test::test_settings(tmp_.path() / "release", installer_test::build_version()), *window_, logger_,
        launcher_, runner_);
    window_->attach(ops_.get());
    // iniciar lists the instances into the grid before the window is shown, in the same order as
    // the program's start.
    ASSERT_TRUE(ops_->iniciar());
    window_->show();
  }

  // Returns a cell's rectangle in viewport coordinates, where the mouse and context-menu events
  // below are sent.
  QRect cell_rect(int row, int column) const {
    QTableWidget* grid = window_->grid();
    return grid->visualRect(grid->model()->index(row, column));
  }

  svc_test::DaemonHarness daemon_;
  installer_test::TempDir tmp_;
  std::string running_path_;
  operator_common::StepLogger logger_{std::chrono::milliseconds(0)};
  operator_common::DetachedLauncher launcher_;
  DirectWaitedRunner runner_;
  std::unique_ptr<AnsweredWindow> window_;
  std::unique_ptr<InstanceOperations> ops_;
};

TEST_F(InstallerWindowTest, GridShowsEveryInstanceInSixColumns) {
  QTableWidget* grid = window_->grid();
  ASSERT_EQ(grid->columnCount(), 6);
  const QStringList titles = {"Nombre", "Alias", "Path", "Comando", "Versión", "Proceso"};
  for (int c = 0; c < 6; ++c) EXPECT_EQ(grid->horizontalHeaderItem(c)->text(), titles[c]);
  ASSERT_EQ(grid->rowCount(), 2);
  // Registered with a quoted path: shown without the quotes.
  const std::string unquoted = running_path_.substr(1, running_path_.size() - 2);
  const std::string directory = unquoted.substr(0, unquoted.rfind('/') + 1);
  EXPECT_EQ(grid->item(0, 0)->text().toStdString(), "srvcZURBEX_0");
  EXPECT_EQ(grid->item(0, 2)->text().toStdString(), directory);
  EXPECT_EQ(grid->item(0, 3)->text().toStdString(), "svctestsvc");
  EXPECT_EQ(grid->item(0, 4)->text().toStdString(), installer_test::build_version());
  // A running service shows a positive process number; the stopped one shows "0".
  EXPECT_GT(grid->item(0, 5)->text().toLong(), 0);
  EXPECT_EQ(grid->item(1, 1)->text().toStdString(), "ZURBEX dos");
  EXPECT_EQ(grid->item(1, 5)->text(), "0");

  EXPECT_TRUE(grid->font().bold());
  EXPECT_TRUE(grid->font().fixedPitch());
  EXPECT_FALSE(grid->verticalHeader()->isVisible());
  for (int c = 0; c < 6; ++c) EXPECT_EQ(grid->horizontalHeader()->sectionResizeMode(c), QHeaderView::Interactive);
  const QFontMetrics metrics(grid->font());
  // The Path column must be at least the directory's text width plus fit_columns' 10-pixel margin.
  EXPECT_GE(grid->columnWidth(2), metrics.horizontalAdvance(QString::fromStdString(directory)) + 10);
  // The last step line in the status bar reports the two instances found.
  EXPECT_NE(window_->status_bar()->currentMessage().toStdString().find(" Encontrados  => 2"), std::string::npos);
}

TEST_F(InstallerWindowTest, ClickSelectsTheWholeRow) {
  QTableWidget* grid = window_->grid();
  // Clicking column 3 of row 1 must select all six cells of that row.
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell_rect(1, 3).center());
  EXPECT_EQ(grid->currentRow(), 1);
  EXPECT_EQ(grid->selectedItems().size(), 6);
  EXPECT_EQ(window_->selected_row(), 1);
}

TEST_F(InstallerWindowTest, PopupMenuHoldsTheFiveOperationsInOrder) {
  const QList<QAction*> actions = window_->popup_menu()->actions();
  ASSERT_EQ(actions.size(), 5);
  const char* names[] = {"PUM1MIDet", "PUM1MRun", "PUM1MRem", "PUM1Conf", "PUM1MAct"};
  const char* texts[] = {"Detener", "Activar", "Remover", "Configurar", "Actualizar"};
  // Entries without a hint must still carry an empty status tip.
  const char* hints[] = {"Detener el servicio seleccionado", "", "Remover el servicio seleccionado", "",
                         "Actualizar servicio"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(actions[i]->objectName().toStdString(), names[i]);
    EXPECT_EQ(actions[i]->text().toStdString(), texts[i]);
    EXPECT_EQ(actions[i]->statusTip().toStdString(), hints[i]);
  }
}

TEST_F(InstallerWindowTest, MenuOpensOnTheRowUnderThePointerAndRunsItsOperation) {
  QTableWidget* grid = window_->grid();
  grid->selectRow(0);
  const QPoint at = cell_rect(1, 0).center();
  // A mouse context-menu event on the viewport leads to show_grid_menu, which selects row 1 under
  // the pointer even though row 0 was selected.
  QContextMenuEvent request(QContextMenuEvent::Mouse, at, grid->viewport()->mapToGlobal(at));
  QApplication::sendEvent(grid->viewport(), &request);
  EXPECT_EQ(grid->currentRow(), 1);
  EXPECT_TRUE(window_->popup_menu()->isVisible());
  // Hidden again so the menu is not left open while the cases below trigger its actions directly.
  window_->popup_menu()->hide();

  struct Case {
    int action;
    const char* question;
  };
  const Case cases[] = {
      {0, "Se detendrá el servicio, ¿desea continuar?."},
      {1, "Se activará el servicio, ¿desea continuar?."},
      {2, "Se removerá el servicio, ¿desea continuar?."},
      {3, "Se detendrá el servicio para permitir su re configuración, ¿desea continuar?."},
  };
  for (const Case& c : cases) {
    grid->selectRow(1);
    window_->popup_menu()->actions()[c.action]->trigger();
    ASSERT_FALSE(window_->questions.empty());
    EXPECT_EQ(window_->questions.back(), c.question);
    // After each No the window must be enabled again.
    EXPECT_TRUE(window_->isEnabled());
  }
  // Answered No every time: both services are as they were.
  EXPECT_EQ(daemon_.run_tool("sc", {"query", "srvcZURBEX_1"}).status, 0);
  EXPECT_GT(grid->item(0, 5)->text().toLong(), 0);
}

TEST_F(InstallerWindowTest, F2AndDoubleClickUpdateTheSelectedRow) {
  QTableWidget* grid = window_->grid();
  grid->selectRow(1);
  grid->setFocus();
  QTest::keyClick(grid, Qt::Key_F2);
  ASSERT_EQ(window_->questions.size(), 1u);
  EXPECT_EQ(window_->questions[0], "Se actualizará el servicio, ¿desea continuar?.");
  // The refused update leaves its cancellation line, with a trailing space, in the status bar.
  EXPECT_EQ(window_->status_bar()->currentMessage(), "Actualización cancelada ");

  const QPoint cell = cell_rect(0, 1).center();
  // The first click makes row 0 current, and the double click on the same cell then asks the same
  // update question again.
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell);
  QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell);
  ASSERT_EQ(window_->questions.size(), 2u);
  EXPECT_EQ(window_->questions[1], "Se actualizará el servicio, ¿desea continuar?.");
  EXPECT_TRUE(window_->isEnabled());
}

TEST_F(InstallerWindowTest, ClosingIsRefusedWhileAnOperationRuns) {
  bool closed_while_busy = true;
  bool disabled_while_busy = false;
  // The hook runs while the Detener operation is waiting for its answer, so close() is attempted
  // in the middle of the operation.
  window_->on_question = [&] {
    closed_while_busy = window_->close();
    disabled_while_busy = !window_->isEnabled();
  };
  window_->grid()->selectRow(0);
  window_->popup_menu()->actions()[0]->trigger();
  EXPECT_FALSE(closed_while_busy);
  EXPECT_TRUE(disabled_while_busy);
  EXPECT_TRUE(window_->isVisible());
  // Once the refused operation has ended, closing succeeds.
  EXPECT_TRUE(window_->close());
}

}  // namespace
}  // namespace installer
