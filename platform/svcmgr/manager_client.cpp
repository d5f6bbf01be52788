/*
 * Each manager operation becomes one request message with a verb such as CREATE or QUERY, sent
 * over the object's single channel. All requests go through call, which bounds the wait, collects
 * ITEM lines for listings and turns an ERR line's code into the return value. Reply fields are
 * then copied out by take_status or take_config, and a reply lacking them counts as an unavailable
 * server.
 */
#include "platform/svcmgr/manager_client.h"

#include "platform/svcmgr/errors.h"
#include "platform/svcmgr/manager_paths.h"
#include "platform/svcmgr/wire.h"

namespace platform::svc {
namespace {

Message request(const char* verb, const std::string& name) {
  Message m;
  m.verb = verb;
  m.set("name", name);
  return m;
}

}  // namespace

// Any connect failure, whatever errno says, becomes kErrorServerUnavailable; a successful open
// hands the descriptor to the channel, which closes any descriptor it held before.
int ManagerClient::open(const std::string& socket_path) {
  const int fd = connect_unix(socket_path.empty() ? manager_socket_path() : socket_path);
  if (fd < 0) return kErrorServerUnavailable;
  channel_.reset(fd);
  return kOk;
}

int ManagerClient::call(const Message& req, Message* reply, std::vector<Message>* items) {
  last_detail_.clear();
  // A plain request has one deadline for the whole exchange, while a listing restarts the bound on
  // each receive: with 120 s, a listing goes on as long as each item arrives within 120 s of the
  // one before.
  const auto deadline = Clock::now() + reply_timeout_;
  if (!channel_.send(req, deadline)) return kErrorServerUnavailable;
  // Listings may be long: each item extends the bound once more.
  constexpr size_t kMaxItems = 100000;
  while (true) {
    const int got = channel_.receive(reply, items ? Clock::now() + reply_timeout_ : deadline);
    if (got == 0) {
      channel_.reset();  // a late answer must not be taken for the next request's
      return kErrorServiceRequestTimeout;
    }
    // receive has already closed the channel when it returns a negative result.
    if (got < 0) return kErrorServerUnavailable;
    // Once kMaxItems items are stored, a further ITEM line is no longer collected and falls to the
    // end, which closes the channel and reports the server unavailable.
    if (reply->verb == "ITEM" && items && items->size() < kMaxItems) {
      items->push_back(*reply);
      continue;
    }
    if (reply->verb == "OK") return kOk;
    uint32_t code = 0;
    // An ERR line without a parsable, nonzero code is treated like any unexpected verb below.
    if (reply->verb == "ERR" && reply->get_u32("code", &code) && code != 0) {
      last_detail_ = reply->get("detail");
      return static_cast<int>(code);
    }
    channel_.reset();
    return kErrorServerUnavailable;
  }
}

int ManagerClient::create_service(const ServiceConfig& config) {
  Message m;
  m.verb = "CREATE";
  put_config(config, &m);
  Message reply;
  return call(m, &reply);
}

int ManagerClient::delete_service(const std::string& name) {
  Message reply;
  return call(request("DELETE", name), &reply);
}

int ManagerClient::change_config(const std::string& name, const ConfigChange& change) {
  Message m = request("CONFIG", name);
  if (change.start_type) m.set_u32("start", *change.start_type);
  if (change.error_control) m.set_u32("error", *change.error_control);
  if (change.display_name) m.set("display", *change.display_name);
  if (change.binary_path) m.set("path", *change.binary_path);
  if (change.dependencies) m.set("deps", join_names(*change.dependencies));
  if (change.account) m.set("account", *change.account);
  Message reply;
  return call(m, &reply);
}

int ManagerClient::set_failure_actions(const std::string& name, const FailureActions& actions) {
  Message m = request("FAILURE", name);
  m.set_u32("reset", actions.reset_period_s);
  m.set("actions", format_actions(actions.actions));
  Message reply;
  return call(m, &reply);
}

int ManagerClient::start_service(const std::string& name, ServiceStatus* status) {
  Message reply;
  const int rc = call(request("START", name), &reply);
  if (rc == kOk && status) take_status(reply, status);
  return rc;
}

int ManagerClient::control_service(const std::string& name, uint32_t control, ServiceStatus* status) {
  Message m = request("CONTROL", name);
  m.set_u32("code", control);
  Message reply;
  const int rc = call(m, &reply);
  // The status is copied whenever the reply carries a state, even when rc is an error such as
  // 1062.
  if (status && reply.has("state")) take_status(reply, status);
  return rc;
}

int ManagerClient::query_status(const std::string& name, ServiceStatus* status) {
  Message reply;
  const int rc = call(request("QUERY", name), &reply);
  if (rc == kOk && !take_status(reply, status)) return kErrorServerUnavailable;
  return rc;
}

int ManagerClient::query_config(const std::string& name, ServiceConfig* config) {
  Message reply;
  const int rc = call(request("QCONFIG", name), &reply);
  if (rc == kOk && !take_config(reply, config)) return kErrorServerUnavailable;
  return rc;
}

int ManagerClient::list_services(const std::string& pattern, std::vector<ServiceEntry>* entries) {
  Message m;
  m.verb = "LIST";
  m.set("pattern", pattern);
  Message reply;
  std::vector<Message> items;
  const int rc = call(m, &reply, &items);
  if (rc != kOk) return rc;
  // entries is cleared only after a successful call, so a failed request leaves the caller's list
  // untouched; a malformed item, however, stops the copy partway and returns an error.
  entries->clear();
  for (const auto& item : items) {
    ServiceEntry e;
    if (!take_config(item, &e.config) || !take_status(item, &e.status)) return kErrorServerUnavailable;
    e.marked_for_deletion = item.get("marked") == "1";
    entries->push_back(std::move(e));
  }
  return kOk;
}

}  // namespace platform::svc
