/*
 * Builds the installer's main window and carries out the InstallerWindow calls made by
 * InstanceOperations. Questions and messages become modal boxes, and instance rows are written
 * into the SG1_ grid. Enabling and timed waits run through Qt. The step logger's lines are routed
 * into the status bar and pumped out at once, so progress shows during long procedures. Every
 * control handler first checks that operations are attached, so a window used before attach()
 * ignores its controls.
 */
#include "installer/window/installer_main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "installer/logic/instance_operations.h"
#include "installer/window/logo.h"

namespace installer {

namespace {

// Qt reads the std::string as UTF-8, so the accented Spanish texts keep their characters.
QString text_of(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

FMInstalarBEX::FMInstalarBEX(operator_common::StepLogger& logger, QWidget* parent) : QWidget(parent), logger_(logger) {
  setObjectName("FMInstalarBEX");
  setWindowTitle("FInstalarBEXs");
  build_widgets();
  // Each logged line replaces the status bar message. The repaint and processEvents, with user
  // input excluded, make the line visible at once while the GUI thread is inside an operation, and
  // the operator still cannot click anything meanwhile.
  logger_.set_display([this](const std::string& line) {
    SBLog_->showMessage(text_of(line));
    SBLog_->repaint();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  });
  resize(860, 420);
  // Centres on the primary screen's available area; when no screen is reported, the window keeps
  // its default position.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
}

void FMInstalarBEX::build_widgets() {
  auto* logo = new QLabel(this);
  logo->setObjectName("I1");
  logo->setPixmap(zurbex_logo(56));
  // The filter lets eventFilter catch a double click on the logo and show the version text.
  logo->installEventFilter(this);
  I1_ = logo;

  auto* heading = new QLabel("Instalación de ZURBEX", this);
  heading->setObjectName("StaticText1");
  heading->setAlignment(Qt::AlignCenter);
  QFont heading_font = heading->font();
  heading_font.setPointSize(heading_font.pointSize() + 6);
  heading_font.setBold(true);
  heading->setFont(heading_font);

  BtNuevo_ = new QPushButton("Nuevo", this);
  BtNuevo_->setObjectName("BtNuevo");
  BtNuevo_->setToolTip("Agregar nuevo ...");
  BtNuevo_->setFocusPolicy(Qt::ClickFocus);  // out of the tab order
  connect(BtNuevo_, &QPushButton::clicked, this, &FMInstalarBEX::new_instance);

  auto* top = new QHBoxLayout;
  top->addWidget(logo);
  top->addWidget(heading, 1);
  top->addWidget(BtNuevo_);

  auto* panel = new QWidget(this);
  panel->setObjectName("Panel1");
  auto* panel_layout = new QVBoxLayout(panel);
  panel_layout->setContentsMargins(0, 0, 0, 0);

  // One column per title from grid_titles(); show_rows later fills each column index through
  // cell_text.
  SG1_ = new QTableWidget(0, static_cast<int>(grid_titles().size()), panel);
  SG1_->setObjectName("SG1");
  QStringList titles;
  for (const auto& title : grid_titles()) titles << text_of(title);
  SG1_->setHorizontalHeaderLabels(titles);
  SG1_->verticalHeader()->setVisible(false);  // no fixed column
  SG1_->setSelectionBehavior(QAbstractItemView::SelectRows);
  SG1_->setSelectionMode(QAbstractItemView::SingleSelection);
  // Rows are read-only and selected whole, one at a time, so selected_row() always names a single
  // instance.
  SG1_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  SG1_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  SG1_->horizontalHeader()->setStretchLastSection(true);
  QFont grid_font("Courier New");
  grid_font.setStyleHint(QFont::TypeWriter);
  grid_font.setFixedPitch(true);
  grid_font.setBold(true);
  SG1_->setFont(grid_font);
  SG1_->setContextMenuPolicy(Qt::CustomContextMenu);
  // Filtered so that F2 on the grid runs the same update as a double click.
  SG1_->installEventFilter(this);
  connect(SG1_, &QTableWidget::cellDoubleClicked, this, &FMInstalarBEX::update_selected);
  connect(SG1_, &QWidget::customContextMenuRequested, this, &FMInstalarBEX::show_grid_menu);
  panel_layout->addWidget(SG1_);

  PUM1_ = new QMenu(this);
  PUM1_->setObjectName("PUM1");
  PUM1_->setToolTipsVisible(true);
  struct Item {
    const char* name;
    const char* text;
    const char* hint;
    void (*run)(InstanceOperations&);
  };
  // Each entry ties an action's object name, caption and hint to the InstanceOperations method it
  // runs; the array order is the menu order.
  const Item items[] = {
      {"PUM1MIDet", "Detener", "Detener el servicio seleccionado",
       [](InstanceOperations& operations) { operations.PUM1MIDetClick(); }},
      {"PUM1MRun", "Activar", "", [](InstanceOperations& operations) { operations.PUM1MRunClick(); }},
      {"PUM1MRem", "Remover", "Remover el servicio seleccionado",
       [](InstanceOperations& operations) { operations.PUM1MRemClick(); }},
      {"PUM1Conf", "Configurar", "", [](InstanceOperations& operations) { operations.PUM1ConfClick(); }},
      {"PUM1MAct", "Actualizar", "Actualizar servicio",
       [](InstanceOperations& operations) { operations.PUM1MActClick(); }},
  };
  for (const Item& item : items) {
    QAction* action = PUM1_->addAction(QString::fromUtf8(item.text));
    action->setObjectName(item.name);
    // Only a non-empty hint becomes a tooltip, while the status tip is set even when empty.
    if (*item.hint != '\0') action->setToolTip(QString::fromUtf8(item.hint));
    action->setStatusTip(QString::fromUtf8(item.hint));
    const auto run = item.run;
    // The function pointer is captured by value because item is a loop local; the action does
    // nothing when no operations are attached.
    connect(action, &QAction::triggered, this, [this, run] {
      if (operations_) run(*operations_);
    });
  }

  SBLog_ = new QStatusBar(this);
  SBLog_->setObjectName("SBLog");
  SBLog_->setSizeGripEnabled(false);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(panel, 1);
  layout->addWidget(SBLog_);
}

// The operator's language on the buttons; No is the default, so that Enter
// alone never removes or replaces anything.
bool FMInstalarBEX::confirmar(const std::string& question) {
  QMessageBox box(QMessageBox::Question, "Confirmación", text_of(question), QMessageBox::NoButton, this);
  QPushButton* yes = box.addButton("Sí", QMessageBox::YesRole);
  QPushButton* no = box.addButton("No", QMessageBox::NoRole);
  box.setDefaultButton(no);
  box.setEscapeButton(no);
  box.exec();
  // Escape also yields the No button here, because it was made the escape button, so only an
  // explicit Sí returns true.
  return box.clickedButton() == yes;
}

void FMInstalarBEX::show_message(const std::string& text) {
  // Before the window is shown, for example during iniciar, the box gets no parent and is not tied
  // to a hidden window.
  QMessageBox box(QMessageBox::Information, windowTitle(), text_of(text), QMessageBox::NoButton,
                  isVisible() ? this : nullptr);
  box.addButton("Aceptar", QMessageBox::AcceptRole);
  box.exec();
}

bool FMInstalarBEX::choose_directory(std::string* chosen) {
  // Starts at the root directory; a cancelled dialog gives an empty string, reported as false with
  // chosen left untouched.
  const QString directory = QFileDialog::getExistingDirectory(this, "Seleccionar Directorio de destino", "/");
  if (directory.isEmpty()) return false;
  *chosen = directory.toStdString();
  return true;
}

void FMInstalarBEX::show_rows(const std::vector<InstanceRow>& rows, int selected) {
  // The row count is set to the list size first, so a shorter list removes the extra rows before
  // the cells are rewritten.
  SG1_->setRowCount(static_cast<int>(rows.size()));
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    for (int c = 0; c < SG1_->columnCount(); ++c) {
      SG1_->setItem(r, c, new QTableWidgetItem(text_of(cell_text(rows[r], c))));
    }
  }
  // A valid selected index wins. Otherwise row 0 is chosen only when nothing is current. Example:
  // with 2 rows and selected 5, an existing current row stays, else row 0 is selected.
  if (selected >= 0 && selected < SG1_->rowCount()) {
    SG1_->selectRow(selected);
  } else if (SG1_->rowCount() > 0 && SG1_->currentRow() < 0) {
    SG1_->selectRow(0);
  }
  fit_columns();
}

// Each of the first five columns as wide as its widest text plus 10.
void FMInstalarBEX::fit_columns() {
  const QFontMetrics cells(SG1_->font());
  const QFontMetrics titles(SG1_->horizontalHeader()->font());
  // Only columns 0 to 4 are fitted; the last column stretches over the remaining width. Example: a
  // widest text of 120 pixels gives a width of 130.
  for (int c = 0; c < 5 && c < SG1_->columnCount(); ++c) {
    // The title counts too, so a column of short cells is never narrower than its header.
    int widest = titles.horizontalAdvance(SG1_->horizontalHeaderItem(c)->text());
    for (int r = 0; r < SG1_->rowCount(); ++r) {
      if (const QTableWidgetItem* item = SG1_->item(r, c))
        widest = std::max(widest, cells.horizontalAdvance(item->text()));
    }
    SG1_->setColumnWidth(c, widest + 10);
  }
}

// Returns -1 when the grid is empty or no row is current.
int FMInstalarBEX::selected_row() const { return SG1_->currentRow(); }

void FMInstalarBEX::set_enabled(bool enabled) {
  // Disabling the window disables all its children, so no control can start a second operation.
  // Re-enabling also brings the window to the front and activates it after the operation's
  // dialogs.
  setEnabled(enabled);
  if (enabled) {
    raise();
    activateWindow();
  }
}

void FMInstalarBEX::wait(std::chrono::milliseconds how_long) {
  // Waits happen while an operation runs and the window is disabled, so
  // input reaching it meanwhile is dropped rather than replayed afterwards.
  QEventLoop loop;
  // The nested loop quits when the timer fires, so painting and timers keep running during the
  // wait; a zero length returns after one pass of the loop.
  QTimer::singleShot(static_cast<int>(how_long.count()), &loop, &QEventLoop::quit);
  loop.exec();
}

void FMInstalarBEX::end_program() {
  // Deferred to the next pass of the main loop, so the caller's stack unwinds first; app.exec()
  // then returns 1.
  QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(1); });
}

void FMInstalarBEX::closeEvent(QCloseEvent* event) {
  // Closing is refused while the operations report they cannot close. The logger is closed only
  // when the window really closes.
  if (operations_ && !operations_->can_close()) {
    event->ignore();
    return;
  }
  logger_.close();
  event->accept();
}

bool FMInstalarBEX::eventFilter(QObject* watched, QEvent* event) {
  // F2 is consumed by returning true, so the grid does not handle that key itself.
  if (watched == SG1_ && event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F2) {
    update_selected();
    return true;
  }
  if (watched == I1_ && event->type() == QEvent::MouseButtonDblClick) {
    show_version();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void FMInstalarBEX::new_instance() {
  // Nuevo is the only handler here that checks busy() before calling into the operations.
  if (operations_ && !operations_->busy()) operations_->BtNuevoClick();
}

void FMInstalarBEX::update_selected() {
  if (operations_) operations_->SG1DblClick();
}

void FMInstalarBEX::show_grid_menu(const QPoint& position) {
  // The row under the pointer becomes the selected row, as an operator expects.
  const int row = SG1_->rowAt(position.y());
  // A click below the last row gives -1, which keeps the current selection; the menu opens anyway.
  if (row >= 0) SG1_->selectRow(row);
  // The request position is in viewport coordinates, so it is mapped through viewport() to place
  // the menu on screen.
  PUM1_->popup(SG1_->viewport()->mapToGlobal(position));
}

void FMInstalarBEX::show_version() {
  if (operations_) show_message(operations_->version_text());
}

}  // namespace installer
