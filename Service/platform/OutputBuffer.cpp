/*
 * Every member takes the mutex, so appends and reads never overlap. Readers get copies, which stay
 * valid while the writer goes on appending.
 */
#include "Service/platform/OutputBuffer.h"

namespace orva::platform {

void OutputBuffer::Append(std::string_view bytes) {
  std::lock_guard lock(mu_);
  data_.append(bytes);
}

std::string OutputBuffer::Contents() const {
  std::lock_guard lock(mu_);
  return data_;
}

std::string OutputBuffer::ReadFrom(std::size_t offset) const {
  std::lock_guard lock(mu_);
  return offset < data_.size() ? data_.substr(offset) : std::string();
}

std::size_t OutputBuffer::Size() const {
  std::lock_guard lock(mu_);
  return data_.size();
}

}  // namespace orva::platform
