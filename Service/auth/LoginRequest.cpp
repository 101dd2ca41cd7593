/*
 * Binds a login body onto LoginRequest. Member names are matched ignoring case and values must be
 * strings or null. The function reports failure without undoing fields already set.
 */
#include "Service/auth/LoginRequest.h"

#include <Poco/String.h>
#include <nlohmann/json.hpp>

namespace orva::auth {

bool bindLoginRequest(std::string_view body, LoginRequest& r) {
  auto j = nlohmann::json::parse(body, nullptr, false);
  // Text that is not JSON gives false, which includes an empty body. A body of "null" gives true
  // and leaves r untouched.
  if (j.is_discarded() || j.is_null()) return j.is_null();
  if (!j.is_object()) return false;
  std::pair<const char*, std::string*> fields[] = {{"user", &r.user},
                                                   {"pass", &r.pass},
                                                   {"directP", &r.directP},
                                                   {"service", &r.service},
                                                   {"token", &r.token}};
  bool ok = true;
  for (auto& [key, value] : j.items()) {
    for (auto& [name, field] : fields) {
      // A later member matching the same field, such as "User" after "user", overwrites the
      // earlier value. A member of the wrong type only clears ok, and the loop goes on.
      if (Poco::icompare(key, std::string(name)) != 0) continue;
      if (value.is_string()) {
        *field = value.get<std::string>();
      } else if (!value.is_null()) {
        ok = false;
      }
      break;
    }
  }
  return ok;
}

}  // namespace orva::auth
