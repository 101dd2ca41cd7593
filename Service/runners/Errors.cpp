/*
 * Defines the three fixed runner errors declared in Errors.h.
 */
#include "Service/runners/Errors.h"

namespace orva::runners {

const common::Error ErrTerminated("runner terminated");
const common::Error errLogin("login error");
const common::Error errProcessExited("process exited");

}  // namespace orva::runners
