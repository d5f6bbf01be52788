/*
 * TAjustesF is the settings window for one agent instance. Its constructor builds the widgets and
 * sends every logged line to the status bar. FormCreate must run before the window is shown: it
 * opens Log.cfg, reads the version resource, requires elevation, loads the environment table and
 * the config file, and fills the fields. It also adds one radio button per environment and a final
 * "Otro". Choosing an environment fills the central fields and makes them read-only, while "Otro"
 * makes them editable. Each field is checked when it is left. Aceptar checks all fields again and
 * passes the values to run_accept, with callbacks for listing, checking, confirming and saving.
 * The changed_ flag makes closing ask before abandoning changes.
 */
#include "editor/window/settings_window.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QVBoxLayout>
#include <chrono>
#include <thread>

#include "editor/common/service_listing.h"
#include "editor/settings/accept_procedure.h"
#include "editor/settings/config_document.h"
#include "editor/settings/environment_matching.h"
#include "platform/file_replace.h"
#include "platform/process.h"
#include "platform/version_resource.h"

namespace ajustes {
namespace {

using editor_settings::FieldKind;

// Upper bound in bytes handed to read_whole_file for the config file (4 MiB).
constexpr std::size_t kLargestConfigFile = 4 * 1024 * 1024;

// Qt's fromStdString and toStdString treat the std::string as UTF-8.
QString text_of(const std::string& text) { return QString::fromStdString(text); }
std::string text_of(const QString& text) { return text.toStdString(); }

// Our own simple logo: the product's initials on a rounded square.
QPixmap make_logo() {
  // Drawn on a transparent 72 by 72 pixmap so that the rounded corners show the window behind
  // them.
  QPixmap pixmap(72, 72);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x1f, 0x4e, 0x79));
  painter.drawRoundedRect(QRectF(2, 2, 68, 68), 12, 12);
  painter.setBrush(QColor(0xf2, 0xa9, 0x00));
  painter.drawRect(QRectF(12, 50, 48, 5));
  QFont font = painter.font();
  font.setBold(true);
  font.setPixelSize(22);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(QRectF(2, 10, 68, 38), Qt::AlignCenter, QStringLiteral("ZUR"));
  return pixmap;
}

// Bold heading label; the object name lets tests and lookups find it.
QLabel* section_label(const char* name, const char* text) {
  auto* label = new QLabel(QString::fromUtf8(text));
  label->setObjectName(QString::fromLatin1(name));
  QFont font = label->font();
  font.setBold(true);
  label->setFont(font);
  return label;
}

}  // namespace

// logger_ is built from setup_.step_pause after setup_ has been moved in, which relies on setup_
// being declared before logger_.
TAjustesF::TAjustesF(WindowSetup setup) : setup_(std::move(setup)), logger_(setup_.step_pause) {
  setObjectName(QStringLiteral("AjustesF"));
  setWindowTitle(QString::fromUtf8("ZURBEX - configuración de IPs y puertos"));
  build_widgets();
  // The status bar holds one line, so carriage returns are dropped and newlines become spaces; the
  // repaint shows the line at once, even while a long step keeps the event loop from running.
  logger_.set_display([this](const std::string& line) {
    QString shown = text_of(line);
    shown.replace(QLatin1Char('\r'), QString()).replace(QLatin1Char('\n'), QLatin1Char(' '));
    statusBar()->showMessage(shown);
    statusBar()->repaint();
  });
  // The window sees keys before its controls (Enter and Esc).
  qApp->installEventFilter(this);
}

// The filter was installed on the whole application, so it must be removed before this window goes
// away.
TAjustesF::~TAjustesF() {
  qApp->removeEventFilter(this);
  // QWidget's own destructor hides the children after this object's part is
  // gone; a field that loses the focus then must not reach check_left_field.
  for (QObject* child : findChildren<QObject*>()) child->disconnect(this);
}

// Every field is created through this function, so each one is registered in fields_ with its kind
// and is checked when the operator leaves it.
QLineEdit* TAjustesF::add_field(const char* name, const char* mask, int length, const char* hint,
                                const char* placeholder, FieldKind kind) {
  auto* edit = new QLineEdit;
  edit->setObjectName(QString::fromLatin1(name));
  edit->setInputMask(QString::fromLatin1(mask));
  edit->setMaxLength(length);
  edit->setToolTip(QString::fromUtf8(hint));
  if (placeholder != nullptr) edit->setPlaceholderText(QString::fromUtf8(placeholder));
  // As wide as what the mask holds, with room for the frame.
  const QFontMetrics metrics(edit->font());
  // Width comes from one more digit than the field holds, plus 16 pixels of frame; for an address
  // that is 16 zeros.
  edit->setFixedWidth(metrics.horizontalAdvance(QString(length + 1, QLatin1Char('0'))) + 16);
  // The order of add_field calls sets the order in which check_all_fields reports the first bad
  // field.
  fields_.push_back({edit, kind});
  // editingFinished fires on Enter and when the field loses the focus.
  connect(edit, &QLineEdit::editingFinished, this, [this, edit] { check_left_field(edit); });
  return edit;
}

void TAjustesF::build_widgets() {
  auto* central = new QWidget;
  auto* grid = new QGridLayout(central);
  grid->setContentsMargins(14, 12, 14, 8);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(6);

  logo_ = new QLabel;
  logo_->setObjectName(QStringLiteral("I1"));
  logo_->setPixmap(make_logo());
  // Lets eventFilter catch a double-click on the logo to show the version text.
  logo_->installEventFilter(this);
  heading_ = new QLabel(QString::fromUtf8("Configuración de ZURBEX"));
  heading_->setObjectName(QStringLiteral("StaticText5"));
  QFont heading_font = heading_->font();
  heading_font.setBold(true);
  heading_font.setPointSizeF(heading_font.pointSizeF() * 1.6);
  heading_->setFont(heading_font);
  auto* top = new QHBoxLayout;
  top->addWidget(logo_);
  top->addSpacing(8);
  top->addWidget(heading_, 1);
  grid->addLayout(top, 0, 0, 1, 5);

  environment_box_ = new QGroupBox(QStringLiteral("Ambiente central"));
  environment_box_->setObjectName(QStringLiteral("RDAmbiente"));
  environment_box_->setToolTip(
      QString::fromUtf8("Elija un ambiente predefinido u \"Otro\", para modificar los valores"));
  environment_layout_ = new QVBoxLayout(environment_box_);
  environment_layout_->addStretch(1);
  // Button ids are set in FormCreate to the environment's index, and "Otro" gets the last id.
  environment_group_ = new QButtonGroup(this);
  // idToggled fires for the button turned off as well, so only the newly checked one acts;
  // selecting_ mutes this while FormCreate sets the first choice.
  connect(environment_group_, &QButtonGroup::idToggled, this, [this](int, bool checked) {
    if (checked && !selecting_) RDAmbienteClick();
  });
  grid->addWidget(environment_box_, 1, 0, 9, 1);

  grid->addWidget(section_label("StaticText1", " IPs centrales"), 1, 1, 1, 3);
  // In the mask, '0' is an optional digit and "; " makes unfilled places spaces, which is why
  // check_field removes blanks before reading.
  first_address_ = add_field("MEIP1", "000.000.000.000; ", 15, "1era. dirección IP hacia ZUR", "Primera IP de ZUR",
                             FieldKind::address);
  second_address_ = add_field("MEIP2", "000.000.000.000; ", 15, "2da. dirección IP hacia el ZUR", "Primera IP de ZUR",
                              FieldKind::address);
  direct_ = new QCheckBox(QStringLiteral("Directo"));
  direct_->setObjectName(QStringLiteral("Directo"));
  grid->addWidget(first_address_, 2, 1);
  grid->addWidget(second_address_, 2, 2);
  grid->addWidget(direct_, 2, 3);

  grid->addWidget(section_label("StaticText3", "Puertos centrales"), 3, 1, 1, 3);
  // Six places let values up to 999999 be typed; check_range refuses anything above 65535.
  central_ports_[0] = add_field("MEPort1", "000000; ", 6, "Ingrese el puerto remoto del servicio principal o directa",
                                "Puerto ZUR de directa o principal", FieldKind::port);
  central_ports_[1] = add_field("MEPort2", "000000; ", 6, "Ingrese el puerto remoto del servicio de recupero", nullptr,
                                FieldKind::port);
  central_ports_[2] =
      add_field("MEPort3", "000000; ", 6, "Ingrese el puerto remoto del servicio de refresh o broadcast", nullptr,
                FieldKind::port);
  for (int i = 0; i < 3; ++i) grid->addWidget(central_ports_[i], 4, 1 + i);

  grid->addWidget(section_label("StaticText2", "IP local"), 5, 1, 1, 3);
  local_address_ = add_field("MEIPS1", "000.000.000.000; ", 15, "Dirección IP local donde escuchar al MC",
                             "Dirección IP local", FieldKind::address);
  grid->addWidget(local_address_, 6, 1);

  grid->addWidget(section_label("StaticText4", "Puertos locales"), 7, 1, 1, 3);
  local_ports_[0] = add_field("MEPortS1", "000000; ", 6, "Ingrese el puerto local de directa",
                              "Puerto local de directa o principal", FieldKind::port);
  local_ports_[1] = add_field("MEPortS2", "000000; ", 6, "Ingrese el puerto local de recupero",
                              "Puerto local de recupero o refresh", FieldKind::port);
  local_ports_[2] = add_field("MEPortS3", "000000; ", 6, "Ingrese el puerto local de refresh",
                              "Puerto local de broadcast o refresh", FieldKind::port);
  for (int i = 0; i < 3; ++i) grid->addWidget(local_ports_[i], 8, 1 + i);

  auto* bottom = new QHBoxLayout;
  bottom->setSpacing(8);
  bottom->addWidget(section_label("StaticText6", "Nivel de debug"));
  debug_level_ =
      add_field("MEDebug", "000; ", 3, "Ingrese el nivel de debug. Sólo modifique esto si se lo solicita ZUR",
                "Nivel de debug", FieldKind::debug_level);
  bottom->addWidget(debug_level_);
  bottom->addSpacing(16);
  bottom->addWidget(section_label("StaticText7", "Test inactividad "));
  inactivity_ =
      add_field("MEInactividad", "0; ", 1, "Indique si probar inactividad.  Sólo modifique esto si se lo solicita ZUR.",
                nullptr, FieldKind::inactivity);
  bottom->addWidget(inactivity_);
  bottom->addStretch(1);
  accept_ = new QPushButton(QStringLiteral("Aceptar"));
  accept_->setObjectName(QStringLiteral("Aceptar"));
  accept_->setToolTip(QString::fromUtf8("Presione este botón para confirmar los cambios"));
  accept_->setFocusPolicy(Qt::ClickFocus);  // out of the tab order
  // Keeps the button from becoming the default, so Enter is left to eventFilter.
  accept_->setAutoDefault(false);
  connect(accept_, &QPushButton::clicked, this, [this] { AceptarClick(); });
  bottom->addWidget(accept_);
  grid->addLayout(bottom, 9, 1, 1, 4);
  // Spare height goes to the empty row below the controls and spare width to the column on the
  // right.
  grid->setRowStretch(10, 1);
  grid->setColumnStretch(4, 1);

  setCentralWidget(central);
  statusBar()->setObjectName(QStringLiteral("SBLog"));
  statusBar()->setSizeGripEnabled(false);

  // Tab order: top to bottom, left to right; the central fields join it
  // only while "Otro" is chosen.
  QWidget* order[] = {first_address_,    second_address_,   direct_,        central_ports_[0],
                      central_ports_[1], central_ports_[2], local_address_, local_ports_[0],
                      local_ports_[1],   local_ports_[2],   debug_level_,   inactivity_};
  // Each pair links one control to the next, giving a single chain through the array.
  for (std::size_t i = 0; i + 1 < sizeof order / sizeof order[0]; ++i) setTabOrder(order[i], order[i + 1]);
  // The central fields start read-only until FormCreate picks an environment.
  set_central_fields_editable(false);
}

void TAjustesF::put(QLineEdit* edit, const std::string& value) {
  // The masks have fixed places: each group of an address is laid into its
  // own three places, so "10.1.0.1" shows as it reads.
  if (edit->inputMask().contains(QLatin1Char('.'))) {
    QStringList groups = text_of(value).split(QLatin1Char('.'));
    if (groups.size() == 4) {
      for (auto& group : groups) group = group.left(3).leftJustified(3, QLatin1Char(' '));
      edit->setText(groups.join(QLatin1Char('.')));
      return;
    }
  }
  edit->setText(text_of(value));
}

// ---- Steps and state ------------------------------------------------------

void TAjustesF::registrar_linea(const QString& line) { logger_.log(text_of(line)); }

// log and error are this window's report methods; the loaders and run_accept receive the window as
// their report.
void TAjustesF::log(const std::string& line) { logger_.log(line); }

// An error is logged and also shown to the operator, and showing it waits for OK.
void TAjustesF::error(const std::string& text) {
  logger_.log(text);
  setup_.prompter->message(this, text_of(text));
}

// Sets changed_ and enables Aceptar. FormCreate also calls it, so a freshly opened window already
// counts as changed.
void TAjustesF::marcar_cambios() {
  changed_ = true;
  accept_->setEnabled(true);
}

// Names missing from the version resource read as empty. product_version_ is kept because the save
// and the check in AceptarClick both pass it on.
QString TAjustesF::texto_version() {
  const auto fields = platform::read_version_resource(setup_.executable);
  auto field = [&](const char* name) {
    const auto it = fields.find(name);
    return it == fields.end() ? QString() : text_of(it->second);
  };
  product_version_ = field("ProductVersion");
  return QString::fromUtf8("Compañia: ") + field("CompanyName") + QString::fromUtf8("\nDescripción: ") +
         field("FileDescription") + QString::fromUtf8("\nVersiónArchivo: ") + field("FileVersion") +
         QString::fromUtf8("\nNombreInterno: ") + field("InternalName") + QString::fromUtf8("\nCopyright: ") +
         field("LegalCopyright") + QString::fromUtf8("\nNombreOriginal: ") + field("OriginalFilename") +
         QString::fromUtf8("\nNombreProducto: ") + field("ProductName") + QString::fromUtf8("\nVersiónProducto: ") +
         product_version_;
}

// Returns false when the program should stop; main then exits with 1 without showing the window.
bool TAjustesF::FormCreate() {
  const std::string log_path = setup_.directory + "/Log.cfg";
  // A nonzero error number means the log file could not be opened.
  if (const int error_number = logger_.open(log_path)) {
    // The steps still show in the status bar; the operator learns why the file stays empty.
    setup_.prompter->message(
        this, text_of("Advertencia: no se puede escribir " + log_path + ": " + platform::error_text(error_number)));
  }
  registrar_linea(text_of("Inicia configurador en " + setup_.directory + " => " +
                          editor_settings::log_time_text(std::chrono::system_clock::now())));
  version_text_ = texto_version();
  registrar_linea(version_text_);

  // The elevation check comes after the start and version lines, so even a refused run leaves them
  // in the log.
  if (!setup_.elevated) {
    error("ERROR debe tener privilegios de administrador");
    return false;
  }
  // installer_ is set only when the first argument is exactly "instalador".
  if (!setup_.arguments.isEmpty()) installer_ = setup_.arguments.front() == QLatin1String("instalador");
  registrar_linea(QStringLiteral("Instalador= ") + (installer_ ? QStringLiteral("True") : QStringLiteral("False")));

  table_ = editor_settings::CargaAmbientes(setup_.directory + "/" + editor_settings::kEnvironmentsFileName, *this);
  // A fatal table stops the program; a non-fatal failure leaves table_.loaded false and offers
  // only "Otro".
  if (table_.fatal) return false;

  const std::string config_name = editor_settings::kConfigFileName;
  std::string bytes;
  editor_settings::ConfigDocument document;
  // A nonzero result is an error number; a missing file and a file too large both end the program.
  if (const int error_number =
          platform::read_whole_file(setup_.directory + "/" + config_name, kLargestConfigFile, &bytes)) {
    log(config_name + ": " + platform::error_text(error_number));
    error("ERROR: cargando " + config_name + ", el programa termina");
    return false;
  }
  if (!document.parse(bytes)) {
    log(config_name + " línea " + std::to_string(document.problem_line()) + ": " + document.problem());
    error("ERROR: cargando " + config_name + ", el programa termina");
    return false;
  }
  if (!document.has_section(editor_settings::kConfigSection)) {
    error("ERROR: " + config_name + " no existe la secciòn ZURBEX, el programa terminará");
    return false;
  }
  const editor_settings::EditorValues values = editor_settings::read_editor_values(document);

  // The central fields get the config's values first; when an environment matches, its button is
  // checked silently and these values stay in place.
  put(first_address_, values.first_address);
  put(second_address_, values.second_address);
  for (int i = 0; i < 3; ++i) put(central_ports_[i], values.central_ports[i]);
  direct_->setChecked(values.direct);

  int match = -1;
  // Without a loaded table no environment can match, so "Otro" is chosen.
  if (table_.loaded) match = editor_settings::find_matching_environment(values, table_.environments, *this);
  selecting_ = true;
  for (const auto& environment : table_.environments) {
    auto* button = new QRadioButton(text_of(environment.name));
    environment_buttons_.push_back(button);
  }
  // "Otro" always comes last; its id equals the number of environments, so RDAmbienteClick treats
  // it as editable.
  environment_buttons_.push_back(new QRadioButton(QStringLiteral("Otro")));
  for (std::size_t i = 0; i < environment_buttons_.size(); ++i) {
    environment_buttons_[i]->setObjectName(QStringLiteral("RDAmbiente_%1").arg(i));
    environment_group_->addButton(environment_buttons_[i], static_cast<int>(i));
    // Inserting at index i keeps the buttons in order above the stretch added in build_widgets.
    environment_layout_->insertWidget(static_cast<int>(i), environment_buttons_[i]);
  }
  // Tab moves from the last radio button into the first address.
  QWidget::setTabOrder(environment_buttons_.back(), first_address_);
  if (match >= 0) {
    environment_buttons_[static_cast<std::size_t>(match)]->setChecked(true);
    selecting_ = false;
  } else {
    environment_buttons_.back()->setChecked(true);
    selecting_ = false;
    // Called by hand because selecting_ muted the toggle; it makes the central fields editable.
    RDAmbienteClick();
  }

  put(local_address_, values.local_address);
  for (int i = 0; i < 3; ++i) put(local_ports_[i], values.local_ports[i]);
  put(debug_level_, values.debug_level);
  put(inactivity_, values.inactivity);
  // Runs last so that filling the fields cannot leave Aceptar disabled.
  marcar_cambios();
  return true;
}

// checkedId is -1 while no button is checked.
int TAjustesF::selected_index() const { return environment_group_->checkedId(); }

bool TAjustesF::other_selected() const {
  return !environment_buttons_.empty() && environment_buttons_.back()->isChecked();
}

// ClickFocus takes read-only fields out of the tab order; a click can still focus them, and
// check_left_field skips them.
void TAjustesF::set_central_fields_editable(bool editable) {
  for (QLineEdit* edit : {first_address_, second_address_, central_ports_[0], central_ports_[1], central_ports_[2]}) {
    edit->setReadOnly(!editable);
    edit->setFocusPolicy(editable ? Qt::StrongFocus : Qt::ClickFocus);
  }
}

void TAjustesF::RDAmbienteClick() {
  const int index = selected_index();
  // The chosen index and the number of environments are logged each time.
  registrar_linea(QStringLiteral("ItemIndex=%1, lista.count=%2").arg(index).arg(table_.environments.size()));
  // Any id at or beyond the environment count, which includes "Otro" and -1, leads to the editable
  // branch.
  if (index >= 0 && static_cast<std::size_t>(index) < table_.environments.size()) {
    const auto& environment = table_.environments[static_cast<std::size_t>(index)];
    set_central_fields_editable(false);
    put(first_address_, environment.first_address);
    put(second_address_, environment.second_address);
    // Environment ports are numbers, so they are turned into text before being laid into the
    // masks.
    for (int i = 0; i < 3; ++i) put(central_ports_[i], std::to_string(environment.ports[i]));
  } else {
    set_central_fields_editable(true);
  }
  // The focus moves on only when it is inside this window, not when it is in a dialog.
  if (QWidget* focused = QApplication::focusWidget(); focused != nullptr && isAncestorOf(focused)) {
    focusNextChild();
  }
  marcar_cambios();
}

// ---- Field checks ---------------------------------------------------------

void TAjustesF::check_left_field(QLineEdit* edit) {
  // The message box takes the focus away from the field: no second check.
  if (checking_ || edit->isReadOnly()) return;
  // Looks the field up in fields_ to learn its kind; an edit that is not registered is ignored.
  for (const auto& field : fields_) {
    if (field.edit != edit) continue;
    const auto check = editor_settings::check_field(field.kind, text_of(edit->text()));
    if (!check.ok) {
      checking_ = true;
      setup_.prompter->message(this, text_of(check.text + check.message));
      checking_ = false;
      // The focus is returned after checking_ is cleared, so that leaving the field again checks
      // it again.
      edit->setFocus(Qt::OtherFocusReason);
      return;
    }
    // The normalised text is written back, so "001024" shows as "1024".
    put(edit, check.value);
    marcar_cambios();
    return;
  }
}

// Stops at the first refused field in fields_ order and reports only that one.
bool TAjustesF::check_all_fields() {
  for (const auto& field : fields_) {
    const auto check = editor_settings::check_field(field.kind, text_of(field.edit->text()));
    if (!check.ok) {
      checking_ = true;
      setup_.prompter->message(this, text_of(check.text + check.message));
      checking_ = false;
      // A read-only field can only be fixed by changing the environment file or choosing "Otro",
      // so a second box says so.
      if (field.edit->isReadOnly()) {
        // A predefined environment holds a value the field refuses.
        setup_.prompter->message(this, QString::fromUtf8("Revise el ambiente en Ambientes.cfg o elija \"Otro\""));
      } else {
        field.edit->setFocus(Qt::OtherFocusReason);
      }
      return false;
    }
  }
  return true;
}

// Only meaningful after check_all_fields has passed; a refused field would give an empty string
// here.
editor_settings::EditorValues TAjustesF::values_from_fields() const {
  auto value = [](QLineEdit* edit, FieldKind kind) {
    return editor_settings::check_field(kind, text_of(edit->text())).value;
  };
  editor_settings::EditorValues values;
  values.first_address = value(first_address_, FieldKind::address);
  values.second_address = value(second_address_, FieldKind::address);
  values.local_address = value(local_address_, FieldKind::address);
  for (int i = 0; i < 3; ++i) {
    values.central_ports[i] = value(central_ports_[i], FieldKind::port);
    values.local_ports[i] = value(local_ports_[i], FieldKind::port);
  }
  values.debug_level = value(debug_level_, FieldKind::debug_level);
  values.inactivity = value(inactivity_, FieldKind::inactivity);
  values.direct = direct_->isChecked();
  // The role follows the Directo box: "MCDIR" when it is checked, "MCAS" otherwise.
  values.role = values.direct ? "MCDIR" : "MCAS";
  return values;
}

// ---- Aceptar --------------------------------------------------------------

std::optional<QString> TAjustesF::nuevo_ambiente() {
  // Gives nothing when the operator cancels, when the name is blank after trimming, or when it is
  // an existing name.
  const std::optional<QString> answer = setup_.prompter->ask_environment_name(this);
  if (!answer) return std::nullopt;
  const QString name = answer->trimmed();
  if (name.isEmpty()) return std::nullopt;
  if (table_.loaded) {
    for (const auto& environment : table_.environments) {
      // The comparison is exact and case-sensitive, and it is made only when the table was loaded.
      if (text_of(environment.name) == name) {
        error("Ambiente existente");
        return std::nullopt;
      }
    }
  }
  return name;
}

void TAjustesF::AceptarClick() {
  if (!check_all_fields()) return;
  // Disabled for the whole procedure so that a second click cannot start it again; only a declined
  // save enables it again here.
  accept_->setEnabled(false);
  const editor_settings::EditorValues values = values_from_fields();

  editor_settings::AcceptContext context;
  context.report = this;
  context.launcher = setup_.launcher;
  context.sc_path = setup_.sc_path;
  context.current_directory = setup_.directory;
  context.installer = installer_;
  context.list_services = [this] { return operator_common::run_service_listing(setup_.wmic_path); };
  // The callbacks capture values by reference; that is safe only because run_accept finishes
  // before this function returns.
  context.save = [this, &values] {
    const std::string problem =
        editor_settings::guardar_configuracion(setup_.directory + "/" + editor_settings::kConfigFileName, values,
                                               text_of(product_version_), std::chrono::system_clock::now());
    if (!problem.empty()) error(problem);
    return problem.empty();
  };
  // Builds the exact text that would be saved and checks that text, so the findings describe the
  // file about to be written.
  context.check = [this, &values] {
    std::string text;
    const std::string problem = editor_settings::text_to_save(setup_.directory + "/" + editor_settings::kConfigFileName,
                                                              values, text_of(product_version_), &text);
    if (!problem.empty()) return std::vector<service::settings_check::Finding>{};  // the save says why
    return service::settings_check::check_text(text, setup_.directory, text_of(product_version_)).findings;
  };
  context.confirm_save = [this](const std::string& question, bool errors) {
    return setup_.prompter->confirm_save(this, text_of(question), errors);
  };
  context.wait = setup_.wait;

  // changed_ tells run_accept whether the operator changed anything.
  switch (editor_settings::run_accept(context, changed_)) {
    case editor_settings::AcceptOutcome::stopped:
      return;
    case editor_settings::AcceptOutcome::declined:
      // Nothing was done: the operator mends the fields and accepts again.
      accept_->setEnabled(true);
      return;
    case editor_settings::AcceptOutcome::no_changes:
      error("No hubo cambios");
      close();
      return;
    case editor_settings::AcceptOutcome::saved:
      break;
  }
  // A new environment is offered only after a successful save, and only when "Otro" is chosen; its
  // addresses and ports are stored comma-separated.
  if (other_selected()) {
    if (const auto name = nuevo_ambiente()) {
      editor_settings::CreAmbiente(
          setup_.directory + "/" + editor_settings::kEnvironmentsFileName, *this, text_of(*name),
          values.first_address + "," + values.second_address,
          values.central_ports[0] + "," + values.central_ports[1] + "," + values.central_ports[2]);
    }
  }
  // Cleared before close so that closeEvent does not ask about abandoning changes.
  changed_ = false;
  close();
}

// ---- Window events --------------------------------------------------------

bool TAjustesF::eventFilter(QObject* watched, QEvent* event) {
  // Double-clicking the logo reads the version resource again and shows it; returning true stops
  // the click from going further.
  if (watched == logo_ && event->type() == QEvent::MouseButtonDblClick) {
    version_text_ = texto_version();
    setup_.prompter->message(this, version_text_);
    return true;
  }
  if (event->type() == QEvent::KeyPress) {
    auto* widget = qobject_cast<QWidget*>(watched);
    // The filter sees every object in the application, so only keys aimed at this window or its
    // children are taken.
    if (widget == nullptr || (widget != this && !isAncestorOf(widget))) return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Enter moves on like Tab; leaving a field this way also fires its editingFinished check.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      focusNextChild();
      return true;
    }
    // Esc closes through closeEvent, so the abandon question still applies.
    if (key == Qt::Key_Escape) {
      close();
      return true;
    }
  }
  return false;
}

void TAjustesF::closeEvent(QCloseEvent* event) {
  // While changes are pending, No keeps the window open and the logger open.
  if (changed_) {
    if (!setup_.prompter->confirm_abandon(this)) {
      event->ignore();
      return;
    }
    changed_ = false;
  }
  // The log file is closed only once the window really closes.
  logger_.close();
  event->accept();
}

// Shows the version text stored earlier, without reading it again, then lets QMainWindow handle
// the click as usual.
void TAjustesF::mouseDoubleClickEvent(QMouseEvent* event) {
  setup_.prompter->message(this, version_text_);
  QMainWindow::mouseDoubleClickEvent(event);
}

}  // namespace ajustes
