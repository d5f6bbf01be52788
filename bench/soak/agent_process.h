#pragma once
// The agent under soak: an instance tree laid out in a work directory (the
// built Enlace linked or copied into its bin, the settings, the deployment
// secrets readable by the owner only) and the agent run in console mode as a
// child that dies with the soak. Also what /proc says about it.
#include <sys/types.h>

#include <string>

namespace soak {

struct AgentFigures {
  int threads = -1;
  int descriptors = -1;
  double rss_mib = -1;
};

class AgentProcess {
 public:
  AgentProcess() = default;
  ~AgentProcess();
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  // Lays out `root` with `settings` as bin/ZURBEX.cfg and starts the agent.
  bool start(const std::string& enlace, const std::string& key_file, const std::string& root,
             const std::string& settings, std::string& why);
  bool running();
  pid_t pid() const { return pid_; }
  AgentFigures figures() const;
  // Ctrl+C, as an operator would stop it; the exit status (-1 when it had to
  // be killed).
  int stop();
  std::string log_path() const { return root_ + "/log/ZURBEX.log"; }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  std::string root_;
};

std::string describe(const AgentFigures& f);

}  // namespace soak
