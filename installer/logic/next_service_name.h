#pragma once
// The service name of a new instance: "srvcZURBEX_" and a number, one more
// than the number in the name of the last listed instance ("srvcZURBEX_0"
// when none is listed). A number whose name is already listed is passed over
// for the next free one, so that the registration of the new instance does
// not fail on a taken name. Pure; any thread may call it.
#include <string>
#include <vector>

namespace installer {

constexpr const char* kServiceNamePrefix = "srvcZURBEX_";

struct NextServiceName {
  std::string name;        // the name to register
  int parts = 0;           // pieces of the last listed name cut at '_'
  std::string first_two;   // its first two pieces joined by '|'
  std::string computed;    // the name the last listed one gives
  bool was_taken = false;  // `computed` was listed, `name` is the next free one
};

// `listed` holds the names of the listed instances in list order. Names
// compare without regard to case, as the service manager compares them.
NextServiceName next_service_name(const std::vector<std::string>& listed);

}  // namespace installer
