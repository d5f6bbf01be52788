/*
 * Turns the Windows error numbers defined for the service manager into the message texts a user
 * sees, one fixed sentence per known number. The function keeps no state and reads nothing but its
 * argument, so the control helpers can build operator messages from any thread.
 */
#include "platform/svcmgr/errors.h"

namespace platform::svc {

// Each known constant maps to a literal text ending in a period, with no trailing line break, so
// callers can append it after a colon, as in "Cannot query the service x: The handle is invalid."
std::string error_text(int code) {
  switch (code) {
    case kOk:
      return "The operation completed successfully.";
    case kErrorFileNotFound:
      return "The system cannot find the file specified.";
    case kErrorAccessDenied:
      return "Access is denied.";
    case kErrorInvalidHandle:
      return "The handle is invalid.";
    case kErrorWriteFault:
      return "The system cannot write to the specified device.";
    case kErrorInvalidParameter:
      return "The parameter is incorrect.";
    case kErrorInvalidName:
      return "The filename, directory name, or volume label syntax is incorrect.";
    case kErrorInvalidServiceControl:
      return "The requested control is not valid for this service.";
    case kErrorServiceRequestTimeout:
      return "The service did not respond to the start or control request in a timely fashion.";
    case kErrorServiceAlreadyRunning:
      return "An instance of the service is already running.";
    case kErrorServiceDisabled:
      return "The service cannot be started, either because it is disabled or because it has no enabled devices "
             "associated with it.";
    case kErrorCircularDependency:
      return "Circular service dependency was specified.";
    case kErrorServiceDoesNotExist:
      return "The specified service does not exist as an installed service.";
    case kErrorServiceCannotAcceptCtrl:
      return "The service cannot accept control messages at this time.";
    case kErrorInvalidServiceAccount:
      return "The account name is invalid or does not exist, or the password is invalid for the account name "
             "specified.";
    case kErrorServiceNotActive:
      return "The service has not been started.";
    case kErrorFailedServiceControllerConnect:
      return "The service process could not connect to the service controller.";
    case kErrorProcessAborted:
      return "The process terminated unexpectedly.";
    case kErrorServiceMarkedForDelete:
      return "The specified service has been marked for deletion.";
    case kErrorServiceExists:
      return "The specified service already exists.";
    case kErrorShutdownInProgress:
      return "A system shutdown is in progress.";
    case kErrorNotEnoughQuota:
      return "Not enough quota is available to process this command.";
    case kErrorServerUnavailable:
      return "The RPC server is unavailable.";
    // Any number without a case, negative ones included, lands here and is echoed back:
    // error_text(42) gives "Unknown error 42." rather than an empty string.
    default:
      return "Unknown error " + std::to_string(code) + ".";
  }
}

}  // namespace platform::svc
