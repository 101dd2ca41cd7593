#include "standin/AppWindows.h"

#include <nlohmann/json.hpp>

#include "Service/platform/Bitmap.h"
#include "standin/Picture.h"

namespace zelvan {

using namespace orva::platform;

WindowReply MainWindowProc(AppState& state, const WindowMessage& m) {
  switch (m.msg) {
    case WM_ACTIVE_TASK_ID:
      // The task id is returned as the message result, and 0 means no task.
      return {static_cast<LRESULT>(state.ActiveTaskId()), {}};
    case WM_USER:
      // Only sets a flag, which the work side takes later.
      state.RequestWork();
      return {};
    case WM_PRINT: {
      auto login = state.CurrentLogin();
      // An empty lane is shown as "-".
      std::vector<std::string> lines = {
          "USER: " + login.user,
          "DATABASE: " + login.database,
          "SERVER: " + login.server,
          "LANE: " + (login.lane.empty() ? std::string("-") : login.lane),
          std::string("MODE: ") + (state.Processing() ? "PROCESSING" : "SCHEDULED TASKS"),
          "DOING: " + state.Doing(),
      };
      return {0, PackBitmap(kPictureWidth, kPictureHeight, 96,
                            PaintMainWindow("ZELVAN - " + login.database, lines))};
    }
    default:
      return {};
  }
}

WindowReply CommandWindowProc(AppState& state, const LoginCheck& check, const WindowMessage& m) {
  if (m.msg != WM_COPYDATA || m.dataTag != OrvaCmdSwitchConnection) return {};
  // Parsing runs without exceptions, so invalid JSON gives a discarded value that is not an
  // object; every key then reads as missing and the reply is kBadRequest.
  auto doc = nlohmann::json::parse(m.data, nullptr, false);
  auto text = [&](const char* key) -> std::optional<std::string> {
    if (!doc.is_object() || !doc.contains(key) || !doc[key].is_string()) return std::nullopt;
    return doc[key].get<std::string>();
  };
  auto user = text("user"), pass = text("pass"), server = text("server"), database = text("database"),
       lane = text("lane");
  // All five keys must be strings; only the database must be non-empty, so {"database":""} with
  // the other keys set returns kBadRequest.
  if (!user || !pass || !server || !database || !lane || database->empty()) return {kBadRequest, {}};
  Login next{*user, *pass, *server, *database, *lane};
  // A refused login leaves the current login unchanged.
  if (!check(next)) return {kLoginRefused, {}};
  state.SetLogin(std::move(next));
  return {kSwitched, {}};
}

orva::common::Error CreateAppWindows(WindowHost& host, AppState& state, LoginCheck check) {
  auto main =
      host.CreateWindow("TMain", 0, [&state](const WindowMessage& m) { return MainWindowProc(state, m); });
  // If the main window fails, its error is returned and no command window is created.
  if (!main) return main.error();
  auto command =
      host.CreateWindow("TMainORVA", 0, [&state, check = std::move(check)](const WindowMessage& m) {
        return CommandWindowProc(state, check, m);
      });
  if (!command) return command.error();
  return {};
}

}  // namespace zelvan
