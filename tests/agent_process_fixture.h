#pragma once
// Test support: a fixture for process-level tests that run the real agent in
// console mode in a temporary instance tree (root_/bin/Enlace started as
// "Enlace ZURBEX -d"), with a stand-in central host as a second process.
// TearDown stops the agent with Ctrl+C and expects a clean exit; it also
// stops a host still running.
#include <gtest/gtest.h>

#include <string>

#include "tests/child_process.h"

class AgentProcessTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes root_/bin/ZURBEX.cfg with `settings` and starts the agent; when
  // `ready_line` is given, waits until the log shows it.
  void start_agent(const std::string& settings, const std::string& ready_line);
  std::string log() const;

  TempDir dir_;
  std::string root_;    // the instance: bin/, log/ ...
  int host_port_ = 0;   // where the stand-in host listens
  int agent_port_ = 0;  // the agent's client port
  ChildProcess host_;
  ChildProcess agent_;
};
