#pragma once
// Windows error numbers that the service manager, its client library and the
// dispatcher return, and their message texts (as FormatMessage gives them).
// Plain constants and a pure function: any thread may use them.
#include <string>

namespace platform::svc {

enum : int {
  kOk = 0,
  kErrorFileNotFound = 2,
  kErrorAccessDenied = 5,
  kErrorInvalidHandle = 6,
  kErrorWriteFault = 29,
  kErrorInvalidParameter = 87,
  kErrorInvalidName = 123,
  kErrorServiceRequestTimeout = 1053,
  kErrorServiceAlreadyRunning = 1056,
  kErrorServiceDisabled = 1058,
  kErrorCircularDependency = 1059,
  kErrorServiceDoesNotExist = 1060,
  kErrorServiceCannotAcceptCtrl = 1061,
  kErrorServiceNotActive = 1062,
  kErrorFailedServiceControllerConnect = 1063,
  kErrorProcessAborted = 1067,
  kErrorInvalidServiceControl = 1052,
  kErrorServiceMarkedForDelete = 1072,
  kErrorServiceExists = 1073,
  kErrorShutdownInProgress = 1115,
  kErrorNotEnoughQuota = 1816,
  kErrorServerUnavailable = 1722,
};

// The message text of `code`, without a trailing line break; a generic text
// for numbers this system never produces.
std::string error_text(int code);

}  // namespace platform::svc
