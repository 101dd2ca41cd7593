/*
 * Builds dialog errors that carry their text and dialog JSON as a payload, and tests any error
 * chain for that payload.
 */
#include "Service/common/DialogError.h"

namespace orva::common {

Error NewDialogError(std::string message, std::string data, Error inner) {
  auto payload = std::make_shared<const DialogError>(message, std::move(data));
  return Error(std::move(message), std::move(inner), std::move(payload));
}

const Error ErrDialog = NewDialogError({}, {});

// The match is by payload type through As, so every dialog error counts, whatever its text, not
// only ErrDialog.
bool IsDialog(const Error& err) { return As<DialogError>(err) != nullptr; }

}  // namespace orva::common
