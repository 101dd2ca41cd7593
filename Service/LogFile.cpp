#include "Service/LogFile.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/FileChannel.h>
#include <Poco/Message.h>
#include <Poco/PurgeStrategy.h>

#include <filesystem>
#include <fstream>
#include <mutex>

namespace orva {

// POCO's channel rotates by size, keeps a number of files and compresses them;
// the age limit is applied here after each rotation, since the channel keeps
// only one purge rule at a time.
class RotatingFile {
 public:
  explicit RotatingFile(const LogFileSettings& s) : settings_(s), channel_(new Poco::FileChannel(s.Path)) {
    channel_->setProperty("rotation", std::to_string(s.MaxBytes / 1024) + " K");
    channel_->setProperty("archive", "number");
    channel_->setProperty("compress", s.Compress ? "true" : "false");
    channel_->setProperty("purgeCount", std::to_string(s.MaxBackups));
    channel_->setProperty("flush", "true");
    channel_->open();
  }

  bool Write(std::string_view bytes) {
    std::string text(bytes);
    if (!text.empty() && text.back() == '\n') text.pop_back();  // the channel adds the line break
    std::lock_guard lock(mu_);
    try {
      auto before = channel_->size();
      channel_->log(Poco::Message("orva", text, Poco::Message::PRIO_INFORMATION));
      if (channel_->size() < before) purgeOld();
      return true;
    } catch (const Poco::Exception&) {
      return false;
    }
  }

 private:
  void purgeOld() {
    if (settings_.MaxAgeDays <= 0) return;
    Poco::PurgeByAgeStrategy(Poco::Timespan(settings_.MaxAgeDays, 0, 0, 0, 0)).purge(settings_.Path);
  }

  LogFileSettings settings_;
  Poco::AutoPtr<Poco::FileChannel> channel_;
  std::mutex mu_;
};

bool logFileWriter::Write(std::string_view bytes) {
  if (!debug && bytes.find("| INFO |") != std::string_view::npos) return true;
  return w->Write(bytes);
}

common::Result<std::shared_ptr<RotatingFile>> OpenRotatingFile(const LogFileSettings& settings) {
  // The channel opens lazily and would fail on the first line: try the path now.
  {
    std::ofstream probe(settings.Path, std::ios::app);
    if (!probe) {
      return common::Fail(common::Errorf("cannot open log file '{}': {}", settings.Path, std::strerror(errno)));
    }
  }
  try {
    return std::make_shared<RotatingFile>(settings);
  } catch (const Poco::Exception& e) {
    return common::Fail(common::Errorf("cannot open log file '{}': {}", settings.Path, e.displayText()));
  }
}

}  // namespace orva
