/*
 * Runs the program from start to finish. It parses the switches, moves to the executable's folder,
 * finds and loads the INI file, lays the switches over the settings, and builds the central Orva
 * object and a platform service around the result. Before any action runs, it installs a logger, a
 * fault reporter and a detached thread that drains the error queue. Exactly one action follows:
 * the encrypt action, a service-control action, or the run, which can print the banner and send
 * log lines to a rotating file. A fatal problem prints one line and exits with status 1.
 */
#include "Service/Entry.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "Service/Banner.h"
#include "Service/Config.h"
#include "Service/LogFile.h"
#include "Service/Logger.h"
#include "Service/Orva.h"
#include "Service/StdLog.h"
#include "Service/Switches.h"
#include "Service/common/Scrambler.h"
#include "Service/common/Split.h"
#include "Service/common/StackTrace.h"
#include "Service/common/Task.h"
#include "Service/platform/Executable.h"
#include "Service/platform/ProcessMutex.h"
#include "Service/platform/ServiceWrapper.h"

namespace orva {
namespace {

[[noreturn]] void fatal(std::string_view message) {
  stdlog::Println(message);
  std::exit(1);
}

// Lays the switches over the settings.
void applySwitches(Config& c, const Switches& s) {
  // Switch values equal to their built-in defaults (port "8091", instance "(local)") don't
  // override the INI file. A Timeout below 1 minute becomes 60.
  if (!s.zv.empty()) c.Exec = s.zv;
  if (!s.account.empty()) c.UserName = s.account;
  if (!s.master.empty()) c.ZelwebMaster = s.master;
  if (c.Timeout < 1) c.Timeout = 60;
  if (!s.port.empty() && s.port != "8091") c.httpPort = s.port;
  if (!s.instance.empty() && s.instance != "(local)") c.Server = s.instance;
  if (s.autorun) c.Autorun = true;
  if (!s.api) c.ServeAPI = false;
  // Example: "a;;b" gives "a", "", "b", and a trailing ';' leaves an empty last item.
  if (!s.db.empty()) {
    c.DbList.clear();
    std::string_view rest = s.db;
    for (;;) {  // items as they stand: neither trimmed nor dropped when empty
      auto at = rest.find(';');
      c.DbList.emplace_back(rest.substr(0, at));
      if (at == std::string_view::npos) break;
      rest.remove_prefix(at + 1);
    }
  }
  // Arguments is passed on to the service configuration in Main, so the service receives the same
  // INI switch.
  if (!s.INI.empty()) c.Arguments.push_back("-INI=" + s.INI);
}

std::string quotedList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += " ";
    out += "\"" + items[i] + "\"";
  }
  return out + "]";
}

// Takes errors off the queue for the life of the process. A fault ends the
// task after one line on the standard logger.
void errorDrain(Orva& o) {
  // Recv on the background context returns an empty result once the queue is closed, which ends
  // the loop; null errors are skipped. With a log file set, each error is written as one line to
  // the standard logger, otherwise it goes to the logger installed by setLogger.
  auto fault = common::Recover([&] {
    for (;;) {
      auto err = o.errs.Recv(common::Context::Background());
      if (!err) return;  // closed
      if (!*err) continue;
      if (!o.config.Logfile.empty()) {
        stdlog::Println(err->Message());
      } else {
        logger().Error(*err);
      }
    }
  });
  if (fault) stdlog::Println(fault->value);
}

void encryptAction(Orva& o, const std::string& value) {
  // "*" rewrites the secret keys of the INI file in place. Any other value is scrambled with the
  // settings seed and printed under the header line.
  if (value == "*") {
    o.config.EncryptAll();  // not reported, as documented
    return;
  }
  std::string out = headerLine();
  out += "Encrypted value\n\n";
  out += common::EH(value, o.config.Keys.SettingsSeed, o.config.Keys) + "\n\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

void serviceAction(platform::Service& service, const std::string& action) {
  // A failed control action lists the valid actions before exiting with the error.
  if (auto err = service.Control(action)) {
    logger().Errorf("Valid actions: {}", quotedList(platform::ControlActions));
    fatal(err.Message());
  }
}

void runAction(Orva& o, platform::Service& service, const std::string& exeDir) {
  if (platform::Interactive()) {
    auto banner = consoleBanner(o.config);
    std::fwrite(banner.data(), 1, banner.size(), stdout);
    std::fflush(stdout);
  }
  // Autotest without a log file puts orva.error.log in the executable's folder, and that path then
  // turns on the file sink below.
  if (o.config.Autotest && o.config.Logfile.empty()) {
    o.config.Logfile = (std::filesystem::path(exeDir) / "orva.error.log").string();
  }
  if (!o.config.Logfile.empty()) {
    LogFileSettings settings;
    settings.Path = o.config.Logfile;
    settings.MaxAgeDays = o.config.LogMaxAgeDays;
    auto file = OpenRotatingFile(settings);
    if (!file) fatal(file.error().Message());
    auto writer = std::make_shared<logFileWriter>(*file, o.config.IsDebug);
    // Each line goes both to the rotating file and to standard output. The lambda holds writer by
    // shared_ptr, which keeps it alive for as long as the sink exists.
    stdlog::SetSinks({[writer](std::string_view line) { return writer->Write(line); }, stdlog::StdoutSink()});
  }
  common::Error runErr;
  // A fault inside Run prints its value and stack and then exits. An ordinary error returned from
  // Run exits with its message.
  auto fault = common::Recover([&] { runErr = service.Run(); });
  if (fault) {
    stdlog::Println(fault->value);
    stdlog::Println(fault->stack);
    fatal(fault->value);
  }
  if (runErr) fatal(runErr.Message());
}

}  // namespace

int Main(int argc, char** argv) {
  platform::CreateProcessMutex("Global\\ORVA");

  std::vector<std::string> args(argv + 1, argv + argc);
  std::string program = argc > 0 ? argv[0] : "orva";
  auto parsed = parseSwitches(args, program);
  // A non-negative exitCode means parsing has already decided the outcome, so its text goes to
  // stderr and the program ends.
  if (parsed.exitCode >= 0) {
    std::fputs(parsed.output.c_str(), stderr);
    return parsed.exitCode;
  }
  const Switches& sw = parsed.values;

  auto exe = platform::ExecutablePath();
  if (!exe) fatal(exe.error().Message());
  auto exeDir = std::filesystem::path(*exe).parent_path();
  std::error_code ec;
  // The process moves to the executable's folder before the INI search, so the working-folder
  // candidates and relative paths resolve there.
  std::filesystem::current_path(exeDir, ec);
  if (ec) fatal(fmt::format("chdir {}: {}", exeDir.string(), ec.message()));

  auto iniPath = GetConfigPath(sw.INI);
  if (!iniPath) fatal(iniPath.error().Message());
  // LoadConfig never fails outright. A bad file shows up as an empty Server, which is checked only
  // after the switches.
  Config config = LoadConfig(*iniPath);

  applySwitches(config, sw);
  if (config.Server.empty()) fatal("unknown SQLServer instance for ORVA to monitor");
  // The login switch is applied after loading, so it never goes through decodeLogin.
  if (!sw.login.empty()) config.SQLLogin = sw.login;

  platform::ServiceConfig sc;
  sc.Name = config.Name;
  sc.DisplayName = config.DisplayName;
  sc.Description = config.Description;
  sc.UserName = config.UserName;
  sc.Arguments = config.Arguments;
  sc.Dependencies = config.Dependencies;
  sc.Option["Password"] = sw.password;

  // The central object lives until the process ends.
  auto* o = new Orva(std::move(config));

  auto service = platform::NewService(*o, sc);
  if (!service) fatal(service.error().Message());
  // o keeps a plain pointer; the owning object stays in service until Main returns.
  o->service = service->get();

  auto l = o->newOrvaLogger();
  if (!l) fatal(l.error().Message());
  setLogger(*l);

  common::SetFaultReporter([](const common::FaultInfo& f) {
    stdlog::Println(f.task.empty() ? f.value : f.task + ": " + f.value);
    stdlog::Println(f.stack);
  });
  // The thread holds o and is detached, which is why o is never deleted.
  std::thread([o] { errorDrain(*o); }).detach();  // lives as long as the process

  if (!sw.encrypt.empty()) {
    encryptAction(*o, sw.encrypt);
  } else if (!sw.service.empty()) {
    serviceAction(**service, sw.service);
  } else {
    runAction(*o, **service, exeDir.string());
  }
  return 0;
}

}  // namespace orva
