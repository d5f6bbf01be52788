#pragma once
// Test support for the installer's procedures: a window that answers from a
// script and records what it was shown, a release folder built from the
// real agent with a stand-in settings editor, and the settings that point
// the procedures at the build's service tools with short waits. Used by
// tests only, on the test's thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "installer/logic/installer_window.h"
#include "installer/logic/instance_operations.h"
#include "platform/version_resource.h"

namespace installer_test {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const fs::path& path, const std::string& text, fs::perms mode = fs::perms(0644)) {
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, mode);
}

// Answers every question from a queue (Yes when the queue is empty) and
// records the questions, the messages and the grids shown.
class ScriptedWindow : public installer::InstallerWindow {
 public:
  bool confirmar(const std::string& question) override {
    questions.push_back(question);
    if (answers.empty()) return true;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void show_message(const std::string& text) override { messages.push_back(text); }
  bool choose_directory(std::string* chosen) override {
    if (directory.empty()) return false;
    *chosen = directory;
    return true;
  }
  void show_rows(const std::vector<installer::InstanceRow>& shown, int selected) override {
    rows = shown;
    if (selected >= 0) selection = selected;
    if (selection >= static_cast<int>(rows.size())) selection = rows.empty() ? -1 : 0;
  }
  int selected_row() const override { return selection; }
  void set_enabled(bool on) override { enabled = on; }
  void wait(std::chrono::milliseconds how_long) override { std::this_thread::sleep_for(how_long); }
  void end_program() override { ended = true; }

  // Selects the row of service `name`; false when it is not shown.
  bool select(const std::string& name) {
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].name == name) {
        selection = static_cast<int>(i);
        return true;
      }
    }
    return false;
  }
  const installer::InstanceRow* row(const std::string& name) const {
    for (const auto& r : rows) {
      if (r.name == name) return &r;
    }
    return nullptr;
  }
  bool has_message_starting(const std::string& start) const {
    for (const auto& m : messages) {
      if (m.rfind(start, 0) == 0) return true;
    }
    return false;
  }

  std::deque<bool> answers;
  std::vector<std::string> questions;
  std::vector<std::string> messages;
  std::vector<installer::InstanceRow> rows;
  std::string directory;
  int selection = -1;
  bool enabled = true;
  bool ended = false;
};

// A release folder under `root`: the build's agent, a settings editor that
// records how it was run and ends with `editor_exit`, the start files, and a
// file that tells releases apart.
inline void make_release(const fs::path& root, const std::string& mark, int editor_exit = 0) {
  fs::create_directories(root);
  fs::copy_file(ZUR_BINARY_DIR "/Enlace", root / "Enlace", fs::copy_options::overwrite_existing);
  write_file(root / "Ajustes",
             "#!/bin/sh\necho \"$(pwd) $*\" >> ajustes.runs\nexit " + std::to_string(editor_exit) + "\n",
             fs::perms(0755));
  // Nothing listens on the central port, so the agent only retries.
  write_file(root / "ZURBEX.cfg",
             "[ZURBEX]\nDEBUG=100\nSTARTTIME=00:00:00\nENDTIME=23:59:59\nIP_ZUR_1=127.0.0.1\nCONEXIONES=1\n"
             "PORTSOURCE_1=45801\nPORTTARGET_1=1\nTRECONEXION=1\n");
  write_file(root / "Ambientes.cfg", "[AMBIENTES]\nLISTA=\n");
  write_file(root / "ZURBEX.key", "[ZURBEX]\nSEMILLA=\nIV=\n", fs::perms(0600));
  write_file(root / "release.mark", mark);
}

inline std::string build_version() {
  return platform::read_version_resource(ZUR_BINARY_DIR "/Enlace")["ProductVersion"];
}

// Settings for procedures run from `release`, with the build's tools and
// short waits.
inline installer::InstallerSettings test_settings(const fs::path& release, const std::string& own_version) {
  installer::InstallerSettings settings;
  settings.source_folder = release.string();
  settings.version_fields = {{"ProductName", "ZURBEX"}, {"ProductVersion", own_version}};
  settings.sc_path = ZUR_BINARY_DIR "/sc";
  settings.wmic_path = ZUR_BINARY_DIR "/wmic";
  settings.elevated = true;
  settings.stop_poll = std::chrono::milliseconds(100);
  settings.stop_bound = std::chrono::seconds(30);
  settings.start_wait = std::chrono::milliseconds(300);
  settings.remove_wait = std::chrono::milliseconds(300);
  settings.register_bound = std::chrono::seconds(30);
  settings.editor_bound = std::chrono::seconds(30);
  return settings;
}

// A private directory removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "zur_installer_XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace installer_test
