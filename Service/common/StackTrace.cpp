/*
 * Formats the calling thread's stack, one numbered line per frame, starting at the caller. It uses
 * backtrace and backtrace_symbols where execinfo.h exists and demangles names where cxxabi.h
 * exists. Elsewhere it returns empty text.
 */
#include "Service/common/StackTrace.h"

#include <cstdlib>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#if __has_include(<execinfo.h>)
#include <execinfo.h>
#define ORVA_HAVE_BACKTRACE 1
#endif
#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define ORVA_HAVE_DEMANGLE 1
#endif

namespace orva::common {

namespace {

[[maybe_unused]] std::string demangle(const std::string& name) {
#ifdef ORVA_HAVE_DEMANGLE
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                             std::free);
  // A nonzero status means the name was not a mangled C++ name or could not be demangled, so the
  // raw name is kept.
  if (status == 0 && out) return out.get();
#endif
  return name;
}

// backtrace_symbols gives "module(symbol+0xoff) [0xaddr]" (symbol may be empty).
[[maybe_unused]] std::string frameText(int n, std::string_view raw) {
  auto open = raw.find('(');
  auto plus = raw.find('+', open == std::string_view::npos ? 0 : open);
  auto close = raw.find(')', plus == std::string_view::npos ? 0 : plus);
  auto addr = raw.find('[', close == std::string_view::npos ? 0 : close);
  // Frames with no symbol, such as "mod() [0x1]" or "mod(+0x10) [0x1]", are printed raw after
  // their number.
  if (open == std::string_view::npos || plus == std::string_view::npos || close == std::string_view::npos ||
      open + 1 == plus) {
    return fmt::format("#{} {}", n, raw);
  }
  std::string symbol = demangle(std::string(raw.substr(open + 1, plus - open - 1)));
  std::string_view offset = raw.substr(plus, close - plus);
  std::string_view module = raw.substr(0, open);
  std::string_view address = addr == std::string_view::npos ? std::string_view() : raw.substr(addr);
  // For example, "app(_Z3foov+0x1a) [0x4005]" at position 0 becomes "#0 foo()+0x1a (app)
  // [0x4005]".
  return fmt::format("#{} {}{} ({}) {}", n, symbol, offset, module, address);
}

}  // namespace

[[gnu::noinline]] std::string StackTrace(int skip) {
#ifdef ORVA_HAVE_BACKTRACE
  constexpr int kMaxFrames = 64;
  void* frames[kMaxFrames];
  int count = ::backtrace(frames, kMaxFrames);
  std::unique_ptr<char*, void (*)(void*)> symbols(::backtrace_symbols(frames, count), std::free);
  // Start at our caller: the frame whose address is our return address (a
  // sanitizer's interceptor may add a frame of its own before ours).
  void* caller = __builtin_return_address(0);
  // If the return address is not found among the frames, skipping only this function's own frame
  // is the fallback.
  int first = 1;
  for (int i = 0; i < count; ++i) {
    if (frames[i] == caller) {
      first = i;
      break;
    }
  }
  // A negative skip counts as zero, and a skip past the last frame leaves the output empty.
  first += skip > 0 ? skip : 0;
  std::string out;
  for (int i = first; i < count; ++i) {
    std::string line =
        symbols ? frameText(i - first, symbols.get()[i]) : fmt::format("#{} [{}]", i - first, frames[i]);
    out += line;
    out += '\n';
  }
  return out;
#else
  (void)skip;
  return {};
#endif
}

}  // namespace orva::common
