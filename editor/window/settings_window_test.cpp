// The settings editor's real window on Qt's offscreen platform: keys, field
// checks, the environment choice and Aceptar against a private service
// manager. The operator's answers come from a scripted prompter.
#include "editor/window/settings_window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "editor/common/recording_launcher.h"
#include "editor/settings/config_document.h"
#include "platform/svcmgr/test_daemon_harness.h"

namespace {

namespace fs = std::filesystem;
namespace svc = platform::svc;
using ajustes::TAjustesF;

// Records every message and question the window puts to the operator and returns the answer a test
// sets beforehand, so the window's real code runs without dialogs. Because the window reads each
// answer at the moment it asks, a test can change one between two clicks.
class ScriptedPrompter final : public ajustes::Prompter {
 public:
  // Messages are kept in order, so a test can compare the whole vector and prove that exactly one
  // refusal was shown.
  void message(QWidget*, const QString& text) override { messages.push_back(text.toStdString()); }
  // Counts each question; the default answer, false, keeps the window open.
  bool confirm_abandon(QWidget*) override {
    ++abandon_questions;
    return abandon_answer;
  }
  // The question and its errors flag are stored side by side, so save_question_errors[i] belongs
  // to save_questions[i].
  bool confirm_save(QWidget*, const QString& question, bool errors) override {
    save_questions.push_back(question.toStdString());
    save_question_errors.push_back(errors);
    return save_answer;
  }
  // Counts the asks and returns name_answer, which has no value unless the test sets one.
  std::optional<QString> ask_environment_name(QWidget*) override {
    ++name_questions;
    return name_answer;
  }
  std::vector<std::string> messages;
  bool abandon_answer = false;
  int abandon_questions = 0;
  std::vector<std::string> save_questions;
  std::vector<bool> save_question_errors;
  bool save_answer = false;
  std::optional<QString> name_answer;
  int name_questions = 0;
};

const char* const kConfig =
    "; instancia de prueba\n"
    "[ZURBEX]\n"
    "DEBUG=150\n"
    "IP_ZUR_1=10.1.1.1\n"
    "IP_ZUR_2=10.1.1.2\n"
    "PORTTARGET_1=5700\n"
    "PORTTARGET_2=5701\n"
    "PORTTARGET_3=5702\n"
    "IPSOURCE_1=127.0.0.1\n"
    "PORTSOURCE_1=9000\n"
    "PORTSOURCE_2=9001\n"
    "PORTSOURCE_3=9002\n"
    "STARTTIME=08:00:00\n";

// Two environments in LISTA order, PROD at index 0 and HOMO at index 1. HOMO differs in every
// address and port, so selecting it visibly changes every central field. Tests compare
// Ambientes.cfg with this text to show that nothing was written.
const char* const kEnvironments =
    "[AMBIENTES]\nLISTA=PROD,HOMO\n"
    "[PROD]\nIPS=10.1.1.1,10.1.1.2\nPORTS=5700,5701,5702\n"
    "[HOMO]\nIPS=10.2.1.1,10.2.1.2\nPORTS=6700,6701,6702\n";

// Each test gets its own instance directory with a bin subdirectory, which becomes the current
// directory for the test and is removed afterwards.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep concurrent runs and different tests from
    // sharing a directory.
    dir_ = fs::temp_directory_path() / ("zur_ajustes_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left by an earlier run with the same name before the fresh bin is created.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "bin");
    use_directory((dir_ / "bin").string());
    write_instance();
  }
  void TearDown() override {
    // The window is destroyed first, so it is gone before its directory is removed.
    window_.reset();
    // Goes back to the directory saved by the first use_directory call; the result of chdir
    // decides nothing further.
    if (!previous_directory_.empty() && ::chdir(previous_directory_.c_str()) != 0) {
    }
    fs::remove_all(dir_);
  }
  // The editor works in the instance's bin directory, its current directory.
  void use_directory(const std::string& bin) {
    // bin_ is the base for write() and read().
    bin_ = bin;
    char here[4096];
    // Only the first call saves a directory, so the second call in WindowWithServiceTest::SetUp
    // still leaves the original directory to return to.
    if (previous_directory_.empty() && ::getcwd(here, sizeof here) != nullptr) previous_directory_ = here;
    // An ASSERT in a helper returns only from the helper; the test goes on.
    ASSERT_EQ(::chdir(bin.c_str()), 0);
  }
  void write_instance() {
    write("ZURBEX.cfg", kConfig);
    write("Ambientes.cfg", kEnvironments);
  }
  void write(const std::string& name, const std::string& text) {
    // Binary mode writes the text byte for byte, so read() can compare it exactly with kConfig.
    std::ofstream(bin_ + "/" + name, std::ios::binary) << text;
  }
  std::string read(const std::string& name) {
    std::ifstream in(bin_ + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Defaults that let the start succeed and Aceptar run at once: elevated passes the administrator
  // check, and a zero step pause with a no-op wait removes every delay.
  ajustes::WindowSetup setup(QStringList arguments = {}) {
    ajustes::WindowSetup s;
    s.arguments = std::move(arguments);
    s.directory = bin_;
    // ZUR_BINARY_DIR is a string literal joined at compile time with the file name.
    s.executable = ZUR_BINARY_DIR "/Ajustes";
    s.elevated = true;
    s.prompter = &prompter_;
    s.launcher = &launcher_;
    s.sc_path = ZUR_BINARY_DIR "/sc";
    s.wmic_path = ZUR_BINARY_DIR "/wmic";
    s.step_pause = std::chrono::milliseconds(0);
    s.wait = [](std::chrono::milliseconds) {};
    return s;
  }
  // Builds the window, runs its start and shows it as the active window.
  TAjustesF& open(ajustes::WindowSetup s) {
    // Replacing the pointer destroys the window of an earlier loop case before the new one is
    // built.
    window_ = std::make_unique<TAjustesF>(std::move(s));
    // When the start fails, the last message shown (its reason) is printed with the failure.
    EXPECT_TRUE(window_->FormCreate()) << (prompter_.messages.empty() ? "" : prompter_.messages.back());
    window_->show();
    window_->activateWindow();
    // Waits until the window is active, so key clicks reach the focused field.
    EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    return *window_;
  }
  TAjustesF& open() { return open(setup()); }
  // Fields are found by their object names.
  QLineEdit* field(const char* name) { return window_->findChild<QLineEdit*>(name); }
  // Returns nullptr when no choice has this text, so callers assert before using it.
  QRadioButton* choice(const QString& text) {
    for (auto* button : window_->findChildren<QRadioButton*>()) {
      if (button->text() == text) return button;
    }
    return nullptr;
  }
  // Clicks a choice on its round mark, as an operator does.
  void click_choice(const QString& text) {
    QRadioButton* button = choice(text);
    ASSERT_NE(button, nullptr);
    // Clicks 8 pixels in from the left at half height, on the round mark.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
  }
  // The first checked button among all the window's radio buttons, or nullptr.
  QRadioButton* checked_choice() {
    for (auto* button : window_->findChildren<QRadioButton*>()) {
      if (button->isChecked()) return button;
    }
    return nullptr;
  }
  // Replaces a field's text the way an operator types it, then leaves it with Enter.
  void type_into(const char* name, const char* text) {
    // Select all and Delete empty the field; the cursor then goes to position 0 so the typed text
    // starts at the beginning; Return leaves the field, which runs its check.
    QLineEdit* edit = field(name);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    edit->setCursorPosition(0);
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
  }
  // Spaces are removed so comparisons do not depend on blanks in the field's display text.
  static std::string shown(QLineEdit* edit) { return edit->text().remove(QLatin1Char(' ')).toStdString(); }

  fs::path dir_;
  std::string bin_;
  std::string previous_directory_;
  ScriptedPrompter prompter_;
  operator_common::RecordingLauncher launcher_;
  std::unique_ptr<TAjustesF> window_;
};

TEST_F(WindowTest, StartFillsTheFieldsAndSelectsTheMatchingEnvironment) {
  TAjustesF& window = open();
  EXPECT_EQ(window.windowTitle(), QString::fromUtf8("ZURBEX - configuración de IPs y puertos"));
  EXPECT_EQ(shown(field("MEIP1")), "10.1.1.1");
  EXPECT_EQ(shown(field("MEIP2")), "10.1.1.2");
  EXPECT_EQ(shown(field("MEPort3")), "5702");
  EXPECT_EQ(shown(field("MEPortS2")), "9001");
  // The file's DEBUG=150 is shown as 200.
  EXPECT_EQ(shown(field("MEDebug")), "200");  // 150 in the file
  EXPECT_EQ(shown(field("MEInactividad")), "1");
  ASSERT_NE(checked_choice(), nullptr);
  EXPECT_EQ(checked_choice()->text(), QStringLiteral("PROD"));
  ASSERT_NE(choice(QStringLiteral("Otro")), nullptr);
  EXPECT_TRUE(field("MEIP1")->isReadOnly());
  EXPECT_FALSE(field("MEPortS1")->isReadOnly());
  // The window already counts as changed right after the start, and Aceptar is enabled.
  EXPECT_TRUE(window.changed());
  EXPECT_TRUE(window.findChild<QPushButton*>("Aceptar")->isEnabled());
  EXPECT_FALSE(window.installer());
  EXPECT_TRUE(prompter_.messages.empty());
  const std::string log = read("Log.cfg");
  // rfind(..., 0) == 0 tests that the log begins with the start line.
  EXPECT_EQ(log.rfind("Inicia configurador en " + bin_ + " => ", 0), 0u) << log;
  EXPECT_NE(log.find("NombreInterno: Ajustes"), std::string::npos) << log;
  EXPECT_NE(log.find("Instalador= False"), std::string::npos);
  EXPECT_NE(log.find("Comparando: 10.1.1.1=10.1.1.1"), std::string::npos);
  EXPECT_FALSE(window.statusBar()->currentMessage().isEmpty());
}

TEST_F(WindowTest, NoMatchingEnvironmentSelectsOtroWithTheCentralFieldsOpen) {
  // Only IP_AS_1 names an address, so no environment matches and Otro is chosen; ROL=MCDIR checks
  // Directo.
  write("ZURBEX.cfg", "[ZURBEX]\nIP_AS_1=10.3.3.3\nPORTTARGET_1=5700\nROL=MCDIR\n");
  TAjustesF& window = open();
  EXPECT_EQ(checked_choice()->text(), QStringLiteral("Otro"));
  EXPECT_EQ(shown(field("MEIP1")), "10.3.3.3");
  EXPECT_FALSE(field("MEIP1")->isReadOnly());
  EXPECT_TRUE(window.findChild<QCheckBox*>("Directo")->isChecked());
}

// Return and the keypad Enter both move the focus to the next control, skipping the read-only
// central fields: from Directo it goes to MEIPS1.
TEST_F(WindowTest, EnterMovesToTheNextControl) {
  open();
  field("MEIPS1")->setFocus();
  QTest::keyClick(field("MEIPS1"), Qt::Key_Return);
  EXPECT_EQ(QApplication::focusWidget(), field("MEPortS1"));
  QTest::keyClick(field("MEPortS1"), Qt::Key_Enter);
  EXPECT_EQ(QApplication::focusWidget(), field("MEPortS2"));
  // The central fields of a predefined environment are out of the way.
  window_->findChild<QCheckBox*>("Directo")->setFocus();
  QTest::keyClick(window_->findChild<QCheckBox*>("Directo"), Qt::Key_Return);
  EXPECT_EQ(QApplication::focusWidget(), field("MEIPS1"));
  EXPECT_TRUE(prompter_.messages.empty());
}

// Esc asks first: No keeps the window and its changes; Yes hides it, clears changed and leaves
// ZURBEX.cfg exactly as written.
TEST_F(WindowTest, EscAsksBeforeAbandoningTheChanges) {
  TAjustesF& window = open();
  prompter_.abandon_answer = false;
  QTest::keyClick(field("MEPortS1"), Qt::Key_Escape);
  EXPECT_EQ(prompter_.abandon_questions, 1);
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(window.changed());
  prompter_.abandon_answer = true;
  QTest::keyClick(field("MEPortS1"), Qt::Key_Escape);
  EXPECT_EQ(prompter_.abandon_questions, 2);
  EXPECT_FALSE(window.isVisible());
  EXPECT_FALSE(window.changed());
  EXPECT_EQ(read("ZURBEX.cfg"), kConfig);
}

// 1023 is refused with a message and the cursor stays in the field. 001024 is accepted as 1024,
// its leading zeros dropped, and the focus moves to MEPortS2.
TEST_F(WindowTest, ARefusedPortKeepsTheFocusAndAGoodOneIsNormalised) {
  open();
  type_into("MEPortS1", "1023");
  ASSERT_EQ(prompter_.messages, std::vector<std::string>{"1023 el puerto debe ser mayor a 1023"});
  EXPECT_EQ(QApplication::focusWidget(), field("MEPortS1"));
  type_into("MEPortS1", "001024");
  EXPECT_EQ(prompter_.messages.size(), 1u);
  EXPECT_EQ(shown(field("MEPortS1")), "1024");
  EXPECT_EQ(QApplication::focusWidget(), field("MEPortS2"));
}

// With Qt's real message box the refused field loses the focus to the box
// while the message shows; that must not check the field a second time.
TEST_F(WindowTest, ARealMessageBoxShowsARefusalOnce) {
  // Uses the real dialogs but counts the messages, to prove the refusal is shown once.
  class CountingDialogs final : public ajustes::Prompter {
   public:
    void message(QWidget* parent, const QString& text) override {
      ++messages;
      dialogs.message(parent, text);
    }
    bool confirm_abandon(QWidget* parent) override { return dialogs.confirm_abandon(parent); }
    bool confirm_save(QWidget* parent, const QString& question, bool errors) override {
      return dialogs.confirm_save(parent, question, errors);
    }
    std::optional<QString> ask_environment_name(QWidget* parent) override {
      return dialogs.ask_environment_name(parent);
    }
    ajustes::DialogPrompter dialogs;
    int messages = 0;
  } counting;
  auto s = setup();
  s.prompter = &counting;
  open(s);
  // The operator reads each box and presses Enter on it.
  QTimer closer;
  int closed = 0;
  // The box blocks the test inside type_into until it is closed, so a timer firing every 50 ms
  // presses Return on whichever modal widget is active and counts each one.
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (QWidget* box = QApplication::activeModalWidget()) {
      ++closed;
      QTest::keyClick(box, Qt::Key_Return);
    }
  });
  closer.start(50);
  type_into("MEPortS1", "1023");
  closer.stop();
  EXPECT_EQ(counting.messages, 1);
  EXPECT_EQ(closed, 1);
  // Back in the window (offscreen there is no window manager to give it
  // back the activation), the cursor is in the refused field.
  window_->activateWindow();
  EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  EXPECT_EQ(QApplication::focusWidget(), field("MEPortS1"));
}

TEST_F(WindowTest, AnAddressIsNormalisedOrRefused) {
  open();
  type_into("MEIPS1", "010.001.000.001");
  EXPECT_TRUE(prompter_.messages.empty());
  EXPECT_EQ(shown(field("MEIPS1")), "10.1.0.1");
  type_into("MEIPS1", "224.0.0.1");
  EXPECT_EQ(prompter_.messages, std::vector<std::string>{"224.0.0.1 el primer grupo debe ser de 1 to 223"});
}

// Otro makes the five central fields editable with StrongFocus and keeps their contents. HOMO
// makes them read-only with ClickFocus, fills them from Ambientes.cfg and logs its index 1 of 2.
TEST_F(WindowTest, OtroOpensTheCentralFieldsAndAnEnvironmentFillsThem) {
  open();
  click_choice(QStringLiteral("Otro"));
  for (const char* name : {"MEIP1", "MEIP2", "MEPort1", "MEPort2", "MEPort3"}) {
    EXPECT_FALSE(field(name)->isReadOnly()) << name;
    EXPECT_EQ(field(name)->focusPolicy(), Qt::StrongFocus) << name;
  }
  EXPECT_EQ(shown(field("MEIP1")), "10.1.1.1");  // contents left as they were
  type_into("MEPort1", "5800");
  EXPECT_EQ(shown(field("MEPort1")), "5800");

  click_choice(QStringLiteral("HOMO"));
  EXPECT_TRUE(field("MEIP1")->isReadOnly());
  EXPECT_EQ(field("MEIP1")->focusPolicy(), Qt::ClickFocus);
  EXPECT_EQ(shown(field("MEIP1")), "10.2.1.1");
  EXPECT_EQ(shown(field("MEIP2")), "10.2.1.2");
  EXPECT_EQ(shown(field("MEPort1")), "6700");
  EXPECT_EQ(shown(field("MEPort3")), "6702");
  EXPECT_NE(read("Log.cfg").find("ItemIndex=1, lista.count=2"), std::string::npos);
}

// A double click on the I1 widget and one on the window itself both show the version; the second
// shows exactly version_text().
TEST_F(WindowTest, DoubleClicksShowTheVersion) {
  TAjustesF& window = open();
  QTest::mouseDClick(window.findChild<QWidget*>("I1"), Qt::LeftButton);
  ASSERT_EQ(prompter_.messages.size(), 1u);
  EXPECT_NE(prompter_.messages[0].find("NombreOriginal: Ajustes"), std::string::npos) << prompter_.messages[0];
  EXPECT_NE(prompter_.messages[0].find("VersiónProducto: "), std::string::npos);
  QTest::mouseDClick(&window, Qt::LeftButton, {}, QPoint(3, 3));
  ASSERT_EQ(prompter_.messages.size(), 2u);
  EXPECT_EQ(prompter_.messages[1], window.version_text().toStdString());
}

// Each case ends the start with exactly one message. A non-elevated run is refused even with a
// valid file; a missing file and a broken one give the same message.
TEST_F(WindowTest, StartFailuresEndTheProgram) {
  struct Case {
    const char* config;  // nullptr: no file
    bool elevated;
    const char* message;
  } cases[] = {
      {kConfig, false, "ERROR debe tener privilegios de administrador"},
      {"[OTRA]\nX=1\n", true, "ERROR: ZURBEX.cfg no existe la secciòn ZURBEX, el programa terminará"},
      {"[ZURBEX]\nroto\n", true, "ERROR: cargando ZURBEX.cfg, el programa termina"},
      {nullptr, true, "ERROR: cargando ZURBEX.cfg, el programa termina"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Removed first, so the nullptr case runs with no file at all.
    fs::remove(bin_ + "/ZURBEX.cfg");
    if (c.config) write("ZURBEX.cfg", c.config);
    ScriptedPrompter prompter;
    auto s = setup();
    s.prompter = &prompter;
    s.elevated = c.elevated;
    // Built on the stack, so each case's window is destroyed at the end of its loop pass.
    TAjustesF window(s);
    EXPECT_FALSE(window.FormCreate());
    EXPECT_EQ(prompter.messages, std::vector<std::string>{c.message});
  }
}

TEST_F(WindowTest, AceptarWithoutAnyServiceSavesAndCloses) {
  // The harness gives a service manager in which this instance has no service, so no launch is
  // made.
  svc_test::DaemonHarness harness;
  ASSERT_TRUE(harness.start());
  TAjustesF& window = open();
  type_into("MEPortS1", "9100");
  QTest::mouseClick(window.findChild<QPushButton*>("Aceptar"), Qt::LeftButton);
  EXPECT_FALSE(window.isVisible());
  EXPECT_FALSE(window.changed());
  EXPECT_TRUE(prompter_.messages.empty()) << prompter_.messages.front();
  editor_settings::ConfigDocument document;
  ASSERT_TRUE(document.parse(read("ZURBEX.cfg")));
  EXPECT_EQ(document.get("ZURBEX", "PORTSOURCE_1"), std::optional<std::string>("9100"));
  // IP_ZUR_3 is written with the value of IP_ZUR_1.
  EXPECT_EQ(document.get("ZURBEX", "IP_ZUR_3"), std::optional<std::string>("10.1.1.1"));
  EXPECT_EQ(document.get("ZURBEX", "STARTTIME"), std::optional<std::string>("08:00:00"));
  EXPECT_TRUE(launcher_.launches.empty());
  EXPECT_EQ(prompter_.name_questions, 0);  // a predefined environment needs no name
  EXPECT_TRUE(prompter_.save_questions.empty()) << prompter_.save_questions.front();  // nothing to check
  int backups = 0;
  // Exactly one dated copy, named with the ZURBEX.cfg_ prefix, is made.
  for (const auto& entry : fs::directory_iterator(bin_)) {
    if (entry.path().filename().string().rfind("ZURBEX.cfg_", 0) == 0) ++backups;
  }
  EXPECT_EQ(backups, 1);
}

// HOMO is already in LISTA, so the name is refused with one message and Ambientes.cfg keeps its
// text; ZURBEX.cfg still gets the new address and the window closes.
TEST_F(WindowTest, ANewEnvironmentNamedLikeAnExistingOneIsRefused) {
  svc_test::DaemonHarness harness;
  ASSERT_TRUE(harness.start());
  TAjustesF& window = open();
  click_choice(QStringLiteral("Otro"));
  type_into("MEIP2", "10.1.1.9");
  prompter_.name_answer = QStringLiteral("HOMO");
  QTest::mouseClick(window.findChild<QPushButton*>("Aceptar"), Qt::LeftButton);
  EXPECT_EQ(prompter_.name_questions, 1);
  EXPECT_EQ(prompter_.messages, std::vector<std::string>{"Ambiente existente"});
  EXPECT_EQ(read("Ambientes.cfg"), kEnvironments);
  EXPECT_NE(read("ZURBEX.cfg").find("IP_ZUR_2=10.1.1.9"), std::string::npos);
  EXPECT_FALSE(window.isVisible());
}

TEST_F(WindowTest, ARefusedFieldStopsAceptarBeforeAnythingHappens) {
  // The appended PORTSOURCE_3=80 follows the file's 9002, and the field shows 80, so Aceptar's
  // check of all fields refuses it.
  write("ZURBEX.cfg", std::string(kConfig) + "PORTSOURCE_3=80\n");
  TAjustesF& window = open();
  QTest::mouseClick(window.findChild<QPushButton*>("Aceptar"), Qt::LeftButton);
  EXPECT_EQ(prompter_.messages, std::vector<std::string>{"80 el puerto debe ser mayor a 1023"});
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(window.findChild<QPushButton*>("Aceptar")->isEnabled());
  // The cursor goes to the refused field; nothing is launched and Aceptar stays enabled.
  EXPECT_EQ(QApplication::focusWidget(), field("MEPortS3"));
  EXPECT_TRUE(launcher_.launches.empty());
}

TEST_F(WindowTest, AWmicThatFailsLeavesTheWindowOpenAndTheFileAlone) {
  auto s = setup();
  // A wmic that cannot run ends Aceptar with a message beginning with -1 and the path; Aceptar is
  // disabled and the file keeps its text.
  s.wmic_path = "/nonexistent/wmic";
  TAjustesF& window = open(s);
  QTest::mouseClick(window.findChild<QPushButton*>("Aceptar"), Qt::LeftButton);
  ASSERT_EQ(prompter_.messages.size(), 1u);
  EXPECT_EQ(prompter_.messages[0].rfind("ERROR Wmic=>-1, /nonexistent/wmic: ", 0), 0u) << prompter_.messages[0];
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.findChild<QPushButton*>("Aceptar")->isEnabled());
  EXPECT_EQ(read("ZURBEX.cfg"), kConfig);
}

// Aceptar checks the text it is about to write: what the check finds is
// shown before anything happens; No leaves the file (and everything else)
// as it was and the window open for another Aceptar; Yes saves.
TEST_F(WindowTest, AceptarShowsTheCheckFindingsBeforeSaving) {
  svc_test::DaemonHarness harness;
  ASSERT_TRUE(harness.start());
  struct Case {
    const char* name;
    const char* field;
    const char* typed;
    const char* key;  // the key the field writes
    bool answer;
    bool errors;
    const char* finding;  // a line of the question
  } cases[] = {
      {"a warning, Yes", "MEIPS1", "10.0.0.5", "IPSOURCE_1", true, false,
       "Advertencia: línea 9: IPSOURCE_1=10.0.0.5 is not a loopback address"},
      {"a warning, No", "MEIPS1", "10.0.0.5", "IPSOURCE_1", false, false,
       "Advertencia: línea 9: IPSOURCE_1=10.0.0.5 is not a loopback address"},
      {"an error, No", "MEPortS2", "9000", "PORTSOURCE_2", false, true,
       "ERROR: línea 11: PORTSOURCE_2=9000: port already used by PORTSOURCE_1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty bin, without the last case's Log.cfg or dated copies.
    for (const auto& entry : fs::directory_iterator(bin_)) fs::remove_all(entry.path());
    write_instance();
    // A fresh prompter resets every count, and open() replaces the previous window.
    prompter_ = ScriptedPrompter();
    prompter_.save_answer = c.answer;
    TAjustesF& window = open();
    type_into(c.field, c.typed);
    QTest::mouseClick(window.findChild<QPushButton*>("Aceptar"), Qt::LeftButton);
    ASSERT_EQ(prompter_.save_questions.size(), 1u) << read("Log.cfg");
    const std::string& question = prompter_.save_questions[0];
    EXPECT_EQ(question.rfind("La configuración tiene observaciones:\n", 0), 0u) << question;
    EXPECT_NE(question.find(std::string("\n") + c.finding), std::string::npos) << question;
    EXPECT_NE(question.find("\n\n¿Guardar de todos modos?"), std::string::npos) << question;
    EXPECT_EQ(prompter_.save_question_errors[0], c.errors);
    EXPECT_TRUE(prompter_.messages.empty()) << prompter_.messages.front();
    const std::string log = read("Log.cfg");
    // The question's text also goes to Log.cfg, followed by the answer as Sí or No.
    EXPECT_NE(log.find(std::string("La configuración tiene observaciones:\n") + c.finding), std::string::npos) << log;
    EXPECT_NE(log.find(std::string("Guardar de todos modos= ") + (c.answer ? "Sí" : "No")), std::string::npos);
    editor_settings::ConfigDocument document;
    ASSERT_TRUE(document.parse(read("ZURBEX.cfg")));
    if (c.answer) {
      EXPECT_FALSE(window.isVisible());
      EXPECT_EQ(document.get("ZURBEX", c.key), std::optional<std::string>(c.typed));
      continue;
    }
    // Declined: not even a dated copy, no service touched.
    EXPECT_EQ(read("ZURBEX.cfg"), kConfig);
    for (const auto& entry : fs::directory_iterator(bin_)) {
      EXPECT_NE(entry.path().filename().string().rfind("ZURBEX.cfg_", 0), 0u) << entry.path();
    }
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.changed());
    ASSERT_TRUE(window.findChild<QPushButton*>("Aceptar")->isEnabled());
    // The operator accepts again and this time saves anyway.
    prompter_.save_answer = true;
    QTest::mouseClick(window.findChild<QPushButton*>("Aceptar"), Qt::LeftButton);
    EXPECT_EQ(prompter_.save_questions.size(), 2u);
    EXPECT_FALSE(window.isVisible());
    ASSERT_TRUE(document.parse(read("ZURBEX.cfg")));
    EXPECT_EQ(document.get("ZURBEX", c.key), std::optional<std::string>(c.typed));
  }
}

// Qt's real question box: Enter takes the answer offered first (Yes for
// warnings only, No when there is an error) and Esc is always No.
TEST_F(WindowTest, TheRealQuestionOffersNoFirstWhenThereIsAnError) {
  // With the real question box, Enter saves for a warning but not for an error, and Esc never
  // saves.
  svc_test::DaemonHarness harness;
  ASSERT_TRUE(harness.start());
  struct Case {
    const char* name;
    const char* field;
    const char* typed;
    Qt::Key key;
    bool saved;
  } cases[] = {
      {"a warning, Enter", "MEIPS1", "10.0.0.5", Qt::Key_Return, true},
      {"a warning, Esc", "MEIPS1", "10.0.0.5", Qt::Key_Escape, false},
      {"an error, Enter", "MEPortS2", "9000", Qt::Key_Return, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(bin_)) fs::remove_all(entry.path());
    write_instance();
    ajustes::DialogPrompter dialogs;
    auto s = setup();
    s.prompter = &dialogs;
    TAjustesF& window = open(s);
    type_into(c.field, c.typed);
    QTimer answerer;
    std::vector<std::string> shown;
    // The box blocks the click, so a timer records its text and presses the case's key on it.
    QObject::connect(&answerer, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        shown.push_back(box->text().toStdString());
        QTest::keyClick(box, c.key);
      }
    });
    answerer.start(50);
    QTest::mouseClick(window.findChild<QPushButton*>("Aceptar"), Qt::LeftButton);
    answerer.stop();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].rfind("La configuración tiene observaciones:", 0), 0u) << shown[0];
    EXPECT_EQ(window.isVisible(), !c.saved);
    // The file keeps kConfig's text exactly when the answer was not to save, and only then does
    // the window stay visible.
    EXPECT_EQ(read("ZURBEX.cfg") == kConfig, !c.saved);
  }
}

// The instance's own service, registered in a private service manager.
class WindowWithServiceTest : public WindowTest {
 protected:
  // Builds the instance inside the harness's directory, makes its bin the current directory,
  // writes the instance files there and registers srvcZURBEX_1 for the binary that make_service
  // returned.
  void SetUp() override {
    WindowTest::SetUp();
    ASSERT_TRUE(harness_.start());
    const std::string path = harness_.make_service("inst", "mode=run");
    use_directory(harness_.dir() + "/inst/bin");
    write_instance();
    svc::ManagerClient client;
    ASSERT_EQ(client.open(), 0);
    svc::ServiceConfig config;
    config.name = "srvcZURBEX_1";
    config.display_name = "ZURBEX 1";
    config.binary_path = path;
    ASSERT_EQ(client.create_service(config), 0);
  }
  // Returns an empty policy when the query fails, so it never equals restart_policy and wait_until
  // keeps polling.
  svc::FailureActions failure_actions() {
    svc::ManagerClient client;
    svc::ServiceConfig config;
    if (client.open() != 0 || client.query_config("srvcZURBEX_1", &config) != 0) return {};
    return config.failure_actions;
  }
  // A 86400 s reset period and three restart actions of 1000 ms each, the policy Aceptar is
  // expected to set.
  static svc::FailureActions restart_policy() {
    svc::FailureActions actions;
    actions.reset_period_s = 86400;
    actions.actions.assign(3, svc::FailureAction{svc::FailureAction::kRestart, 1000});
    return actions;
  }
  svc_test::DaemonHarness harness_;
  // Really runs the programs, unlike RecordingLauncher.
  operator_common::DetachedLauncher real_launcher_;
};

TEST_F(WindowWithServiceTest, AceptarFromTheInstallerWritesTheFileAndSetsTheRestartPolicy) {
  // The instalador argument makes installer() true.
  auto s = setup({QStringLiteral("instalador")});
  s.launcher = &real_launcher_;
  TAjustesF& window = open(s);
  EXPECT_TRUE(window.installer());
  click_choice(QStringLiteral("Otro"));
  type_into("MEPort2", "5801");
  // The blanks around the name are trimmed: PRUEBA is added to LISTA with the addresses and ports
  // from the fields.
  prompter_.name_answer = QStringLiteral("  PRUEBA ");
  QTest::mouseClick(window.findChild<QPushButton*>("Aceptar"), Qt::LeftButton);
  EXPECT_TRUE(prompter_.messages.empty()) << prompter_.messages.front();
  EXPECT_FALSE(window.isVisible());

  editor_settings::ConfigDocument document;
  ASSERT_TRUE(document.parse(read("ZURBEX.cfg")));
  EXPECT_EQ(document.get("ZURBEX", "PORTTARGET_2"), std::optional<std::string>("5801"));
  EXPECT_EQ(document.get("ZURBEX", "DEBUG"), std::optional<std::string>("200"));
  EXPECT_TRUE(document.get("ZURBEX", "CFGVER").has_value());
  EXPECT_TRUE(svc_test::DaemonHarness::wait_until([&] { return failure_actions() == restart_policy(); }));
  // Started by the installer: the service was not started or stopped.
  EXPECT_EQ(harness_.count_events("inst", "process"), 0);

  ASSERT_TRUE(document.parse(read("Ambientes.cfg")));
  EXPECT_EQ(document.get("AMBIENTES", "LISTA"), std::optional<std::string>("PROD,HOMO,PRUEBA"));
  EXPECT_EQ(document.get("PRUEBA", "IPS"), std::optional<std::string>("10.1.1.1,10.1.1.2"));
  EXPECT_EQ(document.get("PRUEBA", "PORTS"), std::optional<std::string>("5700,5801,5702"));
}

// The service is running before the window opens; afterwards it must run again with a new process
// id.
TEST_F(WindowWithServiceTest, AceptarRestartsTheRunningServiceAfterWritingTheFile) {
  svc::ManagerClient client;
  ASSERT_EQ(client.open(), 0);
  ASSERT_EQ(client.start_service("srvcZURBEX_1"), 0);
  ASSERT_TRUE(svc_test::DaemonHarness::wait_until(
      [] { return svc_test::DaemonHarness::status_of("srvcZURBEX_1").state == svc::kStateRunning; }));
  const auto first = svc_test::DaemonHarness::status_of("srvcZURBEX_1");

  auto s = setup();
  s.launcher = &real_launcher_;
  // A real sleep between the stop and the start.
  s.wait = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  TAjustesF& window = open(s);
  type_into("MEPortS1", "9100");
  QTest::mouseClick(window.findChild<QPushButton*>("Aceptar"), Qt::LeftButton);
  EXPECT_TRUE(prompter_.messages.empty()) << prompter_.messages.front();
  EXPECT_FALSE(window.isVisible());
  EXPECT_NE(read("ZURBEX.cfg").find("PORTSOURCE_1=9100"), std::string::npos);
  EXPECT_TRUE(svc_test::DaemonHarness::wait_until([&] { return failure_actions() == restart_policy(); }));

  // Stopped and started again: a new process, running.
  EXPECT_TRUE(svc_test::DaemonHarness::wait_until(
      [&] {
        const auto now = svc_test::DaemonHarness::status_of("srvcZURBEX_1");
        return now.state == svc::kStateRunning && now.process_id != first.process_id;
      },
      15000));
  EXPECT_GE(harness_.count_events("inst", "stopped"), 1) << harness_.events("inst");
  // The agent's own -k and -s were launched too (outside the manager they end at once).
  EXPECT_EQ(harness_.count_events("inst", "argc-3"), 2) << harness_.events("inst");
  const std::string log = read("Log.cfg");
  // The stop is logged before the start.
  EXPECT_LT(log.find("Deteniendo -k srvcZURBEX_1"), log.find("Iniciando start srvcZURBEX_1"));
  EXPECT_NE(log.find("Iniciando start srvcZURBEX_1"), std::string::npos);
  // Stops the service so it does not outlive the test.
  ASSERT_EQ(client.control_service("srvcZURBEX_1", svc::kControlStop), 0);
}

}  // namespace

int main(int argc, char** argv) {
  // A display is never needed: the window draws offscreen.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
