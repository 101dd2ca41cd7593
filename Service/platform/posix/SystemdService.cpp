// The service wrapper on POSIX: systemd units, systemctl and syslog. The unit
// folder and the systemctl program come from ORVA_SYSTEMD_UNIT_DIR and
// ORVA_SYSTEMCTL so tests never touch the machine's services.
#include <fcntl.h>
#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <Poco/Exception.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Service/platform/Executable.h"
#include "Service/platform/ServiceWrapper.h"

namespace orva::platform {
namespace {

using common::Error;
using common::Errorf;

// An unset and an empty variable both give the fallback.
std::string envOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

// Quotes one word of an ExecStart line: systemd splits at blanks, reads
// C-style escapes inside quotes and expands "$" and "%".
std::string unitWord(const std::string& w) {
  std::string out;
  // A word is quoted when it is empty or holds a blank, quote or backslash; '$' and '%' are
  // doubled whether quoted or not. Example: a b$ becomes "a b$$", and 100% stays unquoted as
  // 100%%.
  bool quote = w.empty() || w.find_first_of(" \t\"'\\") != std::string::npos;
  for (char c : w) {
    if (c == '\\' || c == '"') out.push_back('\\');
    if (c == '$') out.push_back('$');
    if (c == '%') out.push_back('%');
    out.push_back(c);
  }
  return quote ? "\"" + out + "\"" : out;
}

// Unit file settings are single lines: a line break in a value would add keys.
std::string unitValue(std::string v) {
  for (auto& c : v) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return v;
}

std::string unitName(const std::string& name) { return name + ".service"; }

// Runs systemctl with args; the error carries its output.
Error systemctl(const std::vector<std::string>& args) {
  std::string program = envOr("ORVA_SYSTEMCTL", "systemctl");
  // The joined command line is used only in error messages; the arguments go to launch as a list,
  // with no shell.
  std::string command = program;
  for (auto& a : args) command += " " + a;
  try {
    Poco::Pipe out;
    // Output and errors share one pipe, so the error text contains both.
    auto handle = Poco::Process::launch(program, args, nullptr, &out, &out);
    Poco::PipeInputStream stream(out);
    // All output is read before waiting, so the child never blocks on a full pipe.
    std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    int rc = handle.wait();
    if (rc != 0) {
      while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
      return Errorf("{}: exit status {}{}{}", command, rc, text.empty() ? "" : ": ", text);
    }
    return {};
  } catch (const Poco::Exception& e) {
    return Errorf("{}: {}", command, e.displayText());
  }
}

class SysLog : public ServiceLog {
 public:
  explicit SysLog(const std::string& name) : ident_(name) { openlog(ident_.c_str(), LOG_PID, LOG_DAEMON); }
  common::Error Error(std::string_view t) override { return write(LOG_ERR, t); }
  common::Error Warning(std::string_view t) override { return write(LOG_WARNING, t); }
  common::Error Info(std::string_view t) override { return write(LOG_INFO, t); }

 private:
  common::Error write(int priority, std::string_view t) {
    // %.*s prints exactly t.size() bytes, with no terminator needed, and a '%' in the text is
    // never read as a format.
    syslog(priority, "%.*s", static_cast<int>(t.size()), t.data());
    return {};
  }
  std::string ident_;  // openlog keeps the pointer
};

// A self-pipe: the signal handler only writes one byte, which is async-signal-safe, and Run wakes
// by reading it.
int stopPipe[2] = {-1, -1};

void onStopSignal(int) {
  char c = 's';
  [[maybe_unused]] auto n = ::write(stopPipe[1], &c, 1);
}

class SystemdService : public Service {
 public:
  SystemdService(ServiceHandler& handler, ServiceConfig config)
      : handler_(handler), config_(std::move(config)) {}

  common::Error Run() override {
    // The pipe is made once per process; a later Run reuses it.
    if (stopPipe[0] < 0 && ::pipe2(stopPipe, O_CLOEXEC) != 0) {
      return Errorf("service run: {}", std::strerror(errno));
    }
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    if (auto err = handler_.Start(*this)) return err;
    char c;
    // Blocks until a stop byte arrives, retrying reads interrupted by a signal.
    while (::read(stopPipe[0], &c, 1) < 0 && errno == EINTR) {
    }
    // A second interrupt while stopping ends the process the usual way.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    return handler_.Stop(*this);
  }

  void RequestStop() override {
    // Wakes Run the same way a signal does; before Run has made the pipe it does nothing.
    if (stopPipe[1] >= 0) onStopSignal(0);
  }

  common::Error Control(std::string_view action) override {
    if (action == "install") return install();
    if (action == "uninstall") return uninstall();
    if (action == "start" || action == "stop" || action == "restart") {
      return systemctl({std::string(action), unitName(config_.Name)});
    }
    return Errorf("Unknown action {}", action);
  }

  common::Result<std::shared_ptr<ServiceLog>> Logger(std::function<void(common::Error)>) override {
    return std::make_shared<SysLog>(config_.Name);
  }

 private:
  std::filesystem::path unitPath() const {
    return std::filesystem::path(envOr("ORVA_SYSTEMD_UNIT_DIR", "/etc/systemd/system")) /
           unitName(config_.Name);
  }

  common::Error install() {
    auto exe = ExecutablePath();
    if (!exe) return exe.error();
    auto path = unitPath();
    std::error_code ec;
    // An existing unit file is never overwritten.
    if (std::filesystem::exists(path, ec)) return Errorf("Init already exists: {}", path.string());

    std::string deps;
    for (auto& d : config_.Dependencies) {
      // A name without a dot gets ".service" appended, so network-online becomes
      // network-online.service, while foo.socket is kept as it is; empty names are skipped. deps
      // starts with a space, so After can append it directly and Wants drops that space with
      // substr(1).
      if (!d.empty()) deps += " " + unitValue(d.find('.') == std::string::npos ? d + ".service" : d);
    }
    std::ostringstream unit;
    unit << "[Unit]\n"
         << "Description=" << unitValue(config_.Description) << "\n"
         << "After=network.target" << deps << "\n";
    if (!deps.empty()) unit << "Wants=" << deps.substr(1) << "\n";
    unit << "\n[Service]\n"
         << "ExecStart=" << unitWord(*exe);
    for (auto& a : config_.Arguments) unit << " " << unitWord(a);
    unit << "\n";
    if (!config_.UserName.empty()) unit << "User=" << unitValue(config_.UserName) << "\n";
    unit << "Restart=no\n"
         << "\n[Install]\n"
         << "WantedBy=multi-user.target\n";

    std::ofstream f(path);
    // The stream is closed and checked again, so a failure while flushing on close is reported
    // too.
    if (!f || !(f << unit.str()) || (f.close(), !f)) {
      return Errorf("writing {}: {}", path.string(), std::strerror(errno));
    }
    // systemd reloads before enable so it sees the new file.
    if (auto err = systemctl({"daemon-reload"})) return err;
    return systemctl({"enable", unitName(config_.Name)});
  }

  common::Error uninstall() {
    auto path = unitPath();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return Errorf("Init not installed: {}", path.string());
    // The unit is disabled before its file is removed, and systemd reloads after.
    if (auto err = systemctl({"disable", unitName(config_.Name)})) return err;
    if (!std::filesystem::remove(path, ec)) return Errorf("removing {}: {}", path.string(), ec.message());
    return systemctl({"daemon-reload"});
  }

  ServiceHandler& handler_;
  ServiceConfig config_;
};

}  // namespace

common::Result<std::unique_ptr<Service>> NewService(ServiceHandler& handler, ServiceConfig config) {
  if (config.Name.empty()) return common::Fail(Errorf("service name is empty"));
  return std::make_unique<SystemdService>(handler, std::move(config));
}

bool Interactive() {
  // systemd marks every process it starts for a unit with INVOCATION_ID.
  const char* id = std::getenv("INVOCATION_ID");
  // A process counts as interactive when systemd did not start it, or when its standard input is a
  // terminal.
  return id == nullptr || *id == '\0' || ::isatty(STDIN_FILENO);
}

}  // namespace orva::platform
