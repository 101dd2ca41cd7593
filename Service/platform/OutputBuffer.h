// A byte buffer that one thread appends to (a child's standard output) while
// others read what has arrived so far.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace orva::platform {

class OutputBuffer {
 public:
  void Append(std::string_view bytes);
  // Everything written so far.
  std::string Contents() const;
  // The bytes from offset on (empty when offset is at or past the end).
  std::string ReadFrom(std::size_t offset) const;
  std::size_t Size() const;

 private:
  mutable std::mutex mu_;
  std::string data_;
};

}  // namespace orva::platform
