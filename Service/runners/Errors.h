// The fixed errors of a runner; callers compare them by identity (Is).
#pragma once

#include "Service/common/Error.h"

namespace orva::runners {

extern const common::Error ErrTerminated;     // "runner terminated"
extern const common::Error errLogin;          // "login error"
extern const common::Error errProcessExited;  // "process exited"

}  // namespace orva::runners
