// An error that carries a dialog of the desktop application back to the API:
// the error's text, and the dialog as JSON text for the answer's body. It is
// a kind of error: any error that is, or wraps, a dialog error counts as one,
// whatever its fields hold.
#pragma once

#include <memory>
#include <string>

#include "Service/common/Error.h"

namespace orva::common {

// The payload of a dialog error; find it with As<DialogError>(err).
struct DialogError : Error::Data {
  DialogError(std::string message, std::string data) : message(std::move(message)), data(std::move(data)) {}
  const std::string& JSON() const noexcept { return data; }

  std::string message;
  std::string data;
};

// A dialog error with the given text and dialog; inner stays attached as the
// cause (its Unwrap).
Error NewDialogError(std::string message, std::string data, Error inner = {});

// An empty dialog error, the target of the kind test below.
extern const Error ErrDialog;

// True when err is, or wraps, a dialog error.
bool IsDialog(const Error& err);

}  // namespace orva::common
