// The fixed errors of creating an auto runner; callers compare by identity.
#pragma once

#include "Service/common/Error.h"

namespace orva {

extern const common::Error errRunnerExists;  // "runner exists": a live runner holds the name
extern const common::Error errNotZelvanDb;   // "database is not Zelvan db"

}  // namespace orva
