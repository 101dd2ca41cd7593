// The application's two windows: "TMain", which answers the server's
// questions and wake-ups and paints itself, and "TMainORVA", which takes the
// server's commands.
#pragma once

#include <functional>

#include "Service/common/Error.h"
#include "Service/platform/WindowHost.h"
#include "standin/AppState.h"

namespace zelvan {

constexpr std::uintptr_t OrvaCmdSwitchConnection = 1;
constexpr orva::platform::LRESULT kSwitched = 200;
constexpr orva::platform::LRESULT kBadRequest = 400;
constexpr orva::platform::LRESULT kLoginRefused = 401;

// Logs in as login; true when that worked (the old login then stays unused).
using LoginCheck = std::function<bool(const Login&)>;

// Creates both windows in host; their procedures work on state.
orva::common::Error CreateAppWindows(orva::platform::WindowHost& host, AppState& state, LoginCheck check);

// The procedures, exposed for tests.
orva::platform::WindowReply MainWindowProc(AppState& state, const orva::platform::WindowMessage& m);
orva::platform::WindowReply CommandWindowProc(AppState& state, const LoginCheck& check,
                                              const orva::platform::WindowMessage& m);

}  // namespace zelvan
