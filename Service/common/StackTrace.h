// StackTrace: the calling thread's stack as text, for fault reports.
#pragma once

#include <string>

namespace orva::common {

// One frame a line, innermost first, each "#<n> <function>+<offset> (<module>) [<address>]"
// with C++ names demangled; frames without a symbol show the module and offset
// instead. skip drops that many innermost frames besides StackTrace's own.
// Empty where the platform offers no backtrace.
std::string StackTrace(int skip = 0);

}  // namespace orva::common
