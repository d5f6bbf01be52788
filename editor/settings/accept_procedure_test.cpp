/*
 * Drives run_accept with a recording report and launcher and a scripted listing, checking the
 * exact journal of launches, saves, waits and errors in order. The fixture builds fixed-width
 * listings with two services in different directories and can make the first one show stopped
 * after a chosen number of listings. The free tests pin the ordering of finding_lines and the
 * truncation of save_question.
 */
#include "editor/settings/accept_procedure.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "editor/common/recording_launcher.h"
#include "editor/settings/recording_report.h"

namespace {

using editor_settings::AcceptContext;
using editor_settings::AcceptOutcome;
using editor_settings::finding_lines;
using editor_settings::RecordingReport;
using editor_settings::run_accept;
using editor_settings::save_question;
using operator_common::ListingRun;
using operator_common::RecordingLauncher;
using service::settings_check::Finding;
using service::settings_check::Severity;

// The column header of the scripted listing; line pads each field so it sits under its heading.
const char* const kTitles =
    "AcceptPause  Caption        CheckPoint  DisplayName    ErrorControl  Name          PathName                       "
    "ProcessId  ServiceSpecificExitCode  \n";

// Each text must be no longer than its width.
std::string line(const std::string& name, const std::string& path, const std::string& pid) {
  auto pad = [](std::string text, std::size_t width) { return text + std::string(width - text.size(), ' '); };
  return pad("FALSE", 13) + pad(name, 15) + pad("0", 12) + pad(name, 15) + pad("Normal", 14) + pad(name, 14) +
         pad(path, 31) + pad(pid, 11) + "0\n";
}

// Aceptar against a scripted listing: every step (log lines, errors,
// launches, the save and the waits) goes into one journal, in order.
class AcceptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Launches go into the same journal as the report's lines, as "launch: program args".
    launcher_.on_launch = [this](const RecordingLauncher::Launch& launch) {
      std::string text = "launch: " + launch.program;
      for (const auto& a : launch.args) text += " " + a;
      report_.said.push_back(text);
    };
    context_.report = &report_;
    context_.launcher = &launcher_;
    context_.sc_path = "/usr/local/bin/sc";
    context_.current_directory = "/opt/i1/bin";
    // Counts calls so that the first service shows process 0 only after stopped_after_ listings;
    // -1 keeps it running in every listing.
    context_.list_services = [this] {
      ++listings_;
      ListingRun run;
      run.succeeded = listing_ok_;
      run.status = listing_ok_ ? 0 : 1;
      // After the stop, the service shows no process.
      run.output = stopped_after_ >= 0 && listings_ > stopped_after_ ? stopped_listing_ : listing_;
      return run;
    };
    context_.save = [this] {
      report_.said.push_back("save");
      return save_ok_;
    };
    // Waits only record their length; no time passes.
    context_.wait = [this](std::chrono::milliseconds ms) {
      report_.said.push_back("wait " + std::to_string(ms.count()));
    };
  }
  // Keeps launches, saves, waits and errors, dropping the log lines.
  std::vector<std::string> journal_without_logs() const {
    std::vector<std::string> out;
    for (const auto& s : report_.said) {
      if (s.rfind("log: ", 0) != 0) out.push_back(s);
    }
    return out;
  }

  RecordingReport report_;
  RecordingLauncher launcher_;
  AcceptContext context_;
  // srvcZURBEX_1 lives in the current directory with a quoted path; srvcZURBEX_2 belongs to
  // another instance.
  std::string listing_ = std::string(kTitles) + line("srvcZURBEX_1", "\"/opt/i1/bin/Enlace\"", "4711") +
                         line("srvcZURBEX_2", "/opt/i2/bin/Enlace", "4712");
  std::string stopped_listing_ = std::string(kTitles) + line("srvcZURBEX_1", "\"/opt/i1/bin/Enlace\"", "0") +
                                 line("srvcZURBEX_2", "/opt/i2/bin/Enlace", "4712");
  bool listing_ok_ = true;
  bool save_ok_ = true;
  int listings_ = 0;
  int stopped_after_ = 1;  // listings before the service shows stopped
};

// Only srvcZURBEX_1 gets a policy and a restart, the save comes between them, and one 2000 ms wait
// is enough because the first poll already sees it stopped.
TEST_F(AcceptTest, TheFileIsWrittenBeforeTheServiceIsRestarted) {
  EXPECT_EQ(run_accept(context_, true), AcceptOutcome::saved);
  EXPECT_EQ(
      journal_without_logs(),
      (std::vector<std::string>{
          "launch: /usr/local/bin/sc failure srvcZURBEX_1 reset= 86400 actions= "
          "restart/1000/restart/1000/restart/1000",
          "save", "launch: /opt/i1/bin/Enlace srvcZURBEX_1 -k", "launch: /usr/local/bin/sc stop srvcZURBEX_1",
          "wait 2000", "launch: /opt/i1/bin/Enlace srvcZURBEX_1 -s", "launch: /usr/local/bin/sc start srvcZURBEX_1"}));
  EXPECT_EQ(report_.said.front(), "log: Aguarde . . .");
  // The logged directory ends in a slash yet is still taken as the current directory.
  EXPECT_TRUE(report_.said_starting("log: /opt/i1/bin/<=>/opt/i1/bin"));
  EXPECT_TRUE(report_.said_starting("log: /opt/i2/bin/<=>/opt/i1/bin"));
  EXPECT_TRUE(report_.said_starting("log: Modificando propiedades del restart"));
  EXPECT_TRUE(report_.said_starting("log: Deteniendo -k srvcZURBEX_1"));
  EXPECT_TRUE(report_.said_starting("log: Deteniendo stop srvcZURBEX_1"));
  EXPECT_TRUE(report_.said_starting("log: Iniciando -s srvcZURBEX_1"));
  EXPECT_TRUE(report_.said_starting("log: Iniciando start srvcZURBEX_1"));
}

// Only the policy and the save, with no restart launches.
TEST_F(AcceptTest, StartedByTheInstallerNothingIsRestarted) {
  context_.installer = true;
  EXPECT_EQ(run_accept(context_, true), AcceptOutcome::saved);
  EXPECT_EQ(journal_without_logs(),
            (std::vector<std::string>{"launch: /usr/local/bin/sc failure srvcZURBEX_1 reset= 86400 actions= "
                                      "restart/1000/restart/1000/restart/1000",
                                      "save"}));
}

// With the installer flag, both rows of the same directory get a policy in listing order and
// nothing is restarted.
TEST_F(AcceptTest, TwoRegistrationsOfTheInstanceAreHandledInListingOrder) {
  listing_ = std::string(kTitles) + line("srvcZURBEX_1", "/opt/i1/bin/Enlace", "0") +
             line("srvcZURBEX_3", "/opt/i1/bin/Enlace", "0");
  stopped_after_ = -1;
  context_.installer = true;
  EXPECT_EQ(run_accept(context_, true), AcceptOutcome::saved);
  const auto journal = journal_without_logs();
  ASSERT_EQ(journal.size(), 3u);
  EXPECT_NE(journal[0].find("failure srvcZURBEX_1 "), std::string::npos);
  EXPECT_NE(journal[1].find("failure srvcZURBEX_3 "), std::string::npos);
  EXPECT_EQ(journal[2], "save");
}

TEST_F(AcceptTest, NoServiceOfThisInstanceStillSaves) {
  context_.current_directory = "/opt/otra/bin";
  EXPECT_EQ(run_accept(context_, true), AcceptOutcome::saved);
  EXPECT_EQ(journal_without_logs(), std::vector<std::string>{"save"});
  // A listing without rows is accepted and leads straight to the save.
  listing_ = "No Instance(s) Available.\n\n";
  report_.said.clear();
  EXPECT_EQ(run_accept(context_, true), AcceptOutcome::saved);
  EXPECT_EQ(journal_without_logs(), std::vector<std::string>{"save"});
}

TEST_F(AcceptTest, AStopThatTakesLongerIsAwaitedWithinItsBound) {
  // The fifth listing is the first stopped one: the listing in run_accept and three polls see it
  // running, giving one 2000 ms and three 500 ms waits at journal positions 4 to 7.
  stopped_after_ = 4;
  EXPECT_EQ(run_accept(context_, true), AcceptOutcome::saved);
  const auto journal = journal_without_logs();
  const std::vector<std::string> waits(journal.begin() + 4, journal.begin() + 8);
  EXPECT_EQ(waits, (std::vector<std::string>{"wait 2000", "wait 500", "wait 500", "wait 500"}));
  EXPECT_EQ(journal[8], "launch: /opt/i1/bin/Enlace srvcZURBEX_1 -s");
  EXPECT_TRUE(report_.errors().empty());

  // One that never stops: a clear message, then the start is tried anyway.
  report_.said.clear();
  // With the counter reset and -1 it never stops; with a 3000 ms bound the loop gives up after
  // 2000 + 500 + 500 ms.
  listings_ = 0;
  stopped_after_ = -1;
  context_.stop_bound = std::chrono::milliseconds(3000);
  EXPECT_EQ(run_accept(context_, true), AcceptOutcome::saved);
  EXPECT_EQ(report_.errors(), std::vector<std::string>{"ERROR el servicio no se detuvo en 3 segundos => srvcZURBEX_1"});
  EXPECT_TRUE(report_.said_starting("launch: /usr/local/bin/sc start srvcZURBEX_1"));
}

TEST_F(AcceptTest, AFailedListingStopsBeforeAnythingIsDone) {
  listing_ok_ = false;
  listing_ = "ERROR:\nDescription = The RPC server is unavailable.\n";
  // The error carries the listing's status, here 1, and its output; nothing is launched or saved.
  EXPECT_EQ(run_accept(context_, true), AcceptOutcome::stopped);
  EXPECT_EQ(journal_without_logs(),
            std::vector<std::string>{"error: ERROR Wmic=>1, ERROR:\nDescription = The RPC server is unavailable.\n"});
}

TEST_F(AcceptTest, AListingWithoutItsColumnsStopsBeforeAnythingIsDone) {
  listing_ = "Caption  CheckPoint  Nombre\nx  0  y\n";
  // The message carries the number parse_service_table returned, here 2, and the whole listing.
  EXPECT_EQ(run_accept(context_, true), AcceptOutcome::stopped);
  EXPECT_EQ(journal_without_logs(),
            std::vector<std::string>{"error: ERROR: no se encontró la clave 2, en:\n" + listing_});
}

TEST_F(AcceptTest, AFailedPolicyLaunchStopsBeforeSaving) {
  // Refusing sc makes the first policy launch fail: the journal holds two entries, the second
  // being the policy error, and no save follows.
  launcher_.refuse_program = "/usr/local/bin/sc";
  EXPECT_EQ(run_accept(context_, true), AcceptOutcome::stopped);
  const auto journal = journal_without_logs();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[1], "error: ERROR actualizando SCM =>srvcZURBEX_1");
}

TEST_F(AcceptTest, AFailedSaveRestartsNothing) {
  // With a failed save the journal ends at the save, with no restart launched.
  save_ok_ = false;
  EXPECT_EQ(run_accept(context_, true), AcceptOutcome::stopped);
  const auto journal = journal_without_logs();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[1], "save");
}

TEST_F(AcceptTest, FailedRestartLaunches) {
  // The agent cannot be launched: both messages, the sc commands still go.
  launcher_.refuse_program = "/opt/i1/bin/Enlace";
  EXPECT_EQ(run_accept(context_, true), AcceptOutcome::saved);
  EXPECT_EQ(report_.errors(), (std::vector<std::string>{"ERROR deteniendo el servicio (-k) => srvcZURBEX_1",
                                                        "ERROR deteniendo el servicio (-s) => srvcZURBEX_1"}));
  EXPECT_TRUE(report_.said_starting("launch: /usr/local/bin/sc start srvcZURBEX_1"));
}

TEST_F(AcceptTest, WithoutChangesNothingIsSaved) {
  // Without the installer flag the service would also be restarted with no changes; here only the
  // policy launch remains.
  context_.installer = true;
  EXPECT_EQ(run_accept(context_, false), AcceptOutcome::no_changes);
  const auto journal = journal_without_logs();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_NE(journal[0].find(" failure "), std::string::npos);
}

// The settings check before saving: nothing found saves without a
// question; anything found is shown and saved only on Yes, and a No leaves
// everything (services included) untouched.
TEST_F(AcceptTest, TheCheckAsksBeforeSavingWhatItFaults) {
  const Finding warning{Severity::Warning, 4, "IPSOURCE_1=10.0.0.1 is not a loopback address"};
  const Finding error{Severity::Error, 0, "an MCAS slot needs usable secrets: no ZURBEX.key"};
  const std::string policy =
      "launch: /usr/local/bin/sc failure srvcZURBEX_1 reset= 86400 actions= restart/1000/restart/1000/restart/1000";
  // Each case gives the findings, the operator's answer, and the expected outcome and journal;
  // confirm_save records "ask errors=N" in the journal.
  struct Case {
    const char* name;
    std::vector<Finding> findings;
    bool answer;
    AcceptOutcome outcome;
    std::vector<std::string> journal;
  } cases[] = {
      {"nothing found", {}, false, AcceptOutcome::saved, {policy, "save"}},
      {"a warning, Yes", {warning}, true, AcceptOutcome::saved, {"ask errors=0", policy, "save"}},
      {"a warning, No", {warning}, false, AcceptOutcome::declined, {"ask errors=0"}},
      {"an error, No", {warning, error}, false, AcceptOutcome::declined, {"ask errors=1"}},
      {"an error, Yes", {error}, true, AcceptOutcome::saved, {"ask errors=1", policy, "save"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    report_.said.clear();
    context_.installer = true;
    std::string question;
    // The lambdas capture the current case by reference and are replaced on each pass.
    context_.check = [&] { return c.findings; };
    context_.confirm_save = [&](const std::string& text, bool errors) {
      report_.said.push_back("ask errors=" + std::to_string(errors));
      question = text;
      return c.answer;
    };
    EXPECT_EQ(run_accept(context_, true), c.outcome);
    EXPECT_EQ(journal_without_logs(), c.journal);
    if (c.findings.empty()) {
      // With nothing found, confirm_save is never called, so question stays empty.
      EXPECT_EQ(question, "");
      EXPECT_FALSE(report_.said_starting("log: La configuración tiene observaciones:"));
      continue;
    }
    // The question and the step log hold the same lines.
    const std::vector<std::string> lines = finding_lines(c.findings);
    // With fewer than 12 lines, the question equals save_question showing all of them.
    EXPECT_EQ(question, save_question(lines, lines.size()));
    std::string logged = "log: La configuración tiene observaciones:";
    for (const auto& l : lines) logged += "\n" + l;
    EXPECT_NE(std::find(report_.said.begin(), report_.said.end(), logged), report_.said.end());
    EXPECT_TRUE(report_.said_starting(std::string("log: Guardar de todos modos= ") + (c.answer ? "Sí" : "No")));
  }
  // Without changes there is nothing to save and nothing to check.
  report_.said.clear();
  // With changed false the check is never called, even though it would return an error.
  context_.check = [] { return std::vector<Finding>{{Severity::Error, 1, "x"}}; };
  EXPECT_EQ(run_accept(context_, false), AcceptOutcome::no_changes);
  EXPECT_EQ(journal_without_logs(), std::vector<std::string>{policy});
}

TEST(AcceptFindings, ErrorsComeFirstAndLinesAreNamedWhereThereIsOne) {
  const std::vector<Finding> findings = {{Severity::Warning, 9, "w9"},
                                         {Severity::Error, 12, "e12"},
                                         {Severity::Warning, 0, "w0"},
                                         {Severity::Error, 0, "e0"}};
  // Errors come first in their original order; a line of 0 omits "línea".
  EXPECT_EQ(finding_lines(findings), (std::vector<std::string>{"ERROR: línea 12: e12", "ERROR: e0",
                                                               "Advertencia: línea 9: w9", "Advertencia: w0"}));
}

TEST(AcceptFindings, TheQuestionShowsAtMostSoManyLines) {
  const std::vector<std::string> lines = {"ERROR: a", "Advertencia: b", "Advertencia: c", "Advertencia: d"};
  struct Case {
    std::size_t shown;
    const char* question;
  } cases[] = {
      {4,
       "La configuración tiene observaciones:\n\nERROR: a\nAdvertencia: b\nAdvertencia: c\nAdvertencia: d\n\n"
       "¿Guardar de todos modos?"},
      {3,
       "La configuración tiene observaciones:\n\nERROR: a\nAdvertencia: b\nAdvertencia: c\n"
       "(y 1 observación más, en Log.cfg)\n\n¿Guardar de todos modos?"},
      {1,
       "La configuración tiene observaciones:\n\nERROR: a\n(y 3 observaciones más, en Log.cfg)\n\n"
       "¿Guardar de todos modos?"},
  };
  // One remaining line takes the singular, three take the plural.
  for (const auto& c : cases) EXPECT_EQ(save_question(lines, c.shown), c.question) << c.shown;
}

}  // namespace
