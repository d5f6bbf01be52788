#pragma once
// Windows error numbers that the service manager, its client library and the
// dispatcher return, and their message texts (as FormatMessage gives them).
// Plain constants and a pure function: any thread may use them.
#include <string>

namespace platform::svc {

constexpr int kOk = 0;
constexpr int kErrorFileNotFound = 2;
constexpr int kErrorAccessDenied = 5;
constexpr int kErrorInvalidHandle = 6;
constexpr int kErrorWriteFault = 29;
constexpr int kErrorInvalidParameter = 87;
constexpr int kErrorInvalidName = 123;
constexpr int kErrorServiceRequestTimeout = 1053;
constexpr int kErrorServiceAlreadyRunning = 1056;
constexpr int kErrorServiceDisabled = 1058;
constexpr int kErrorCircularDependency = 1059;
constexpr int kErrorServiceDoesNotExist = 1060;
constexpr int kErrorServiceCannotAcceptCtrl = 1061;
constexpr int kErrorServiceNotActive = 1062;
constexpr int kErrorInvalidServiceAccount = 1057;
constexpr int kErrorFailedServiceControllerConnect = 1063;
constexpr int kErrorProcessAborted = 1067;
constexpr int kErrorInvalidServiceControl = 1052;
constexpr int kErrorServiceMarkedForDelete = 1072;
constexpr int kErrorServiceExists = 1073;
constexpr int kErrorShutdownInProgress = 1115;
constexpr int kErrorNotEnoughQuota = 1816;
constexpr int kErrorServerUnavailable = 1722;

// The message text of `code`, without a trailing line break; a generic text
// for numbers this system never produces.
std::string error_text(int code);

}  // namespace platform::svc
