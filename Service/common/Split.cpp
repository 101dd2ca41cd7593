/*
 * Walks the text one character at a time, tracking quote and escape state, and hands each finished
 * item to addItem. addItem strips one pair of enclosing quotes and collapses doubled quotes.
 */
#include "Service/common/Split.h"

namespace orva::common {
namespace {

void addItem(std::vector<std::string>& out, std::string_view item, char q) {
  if (item.empty()) return;
  if (item.size() == 1) {
    out.emplace_back(item);
    return;
  }
  // Nothing is stripped when the second character is also q: with q as '"', the item ""x" becomes
  // "x".
  if (item.front() == q && item.back() == q && item[1] != q) item = item.substr(1, item.size() - 2);
  std::string text;
  text.reserve(item.size());
  for (std::size_t i = 0; i < item.size(); ++i) {
    text.push_back(item[i]);
    if (item[i] == q && i + 1 < item.size() && item[i + 1] == q) ++i;
  }
  out.push_back(std::move(text));
}

}  // namespace

std::vector<std::string> Split(std::string_view s, char d, char q) {
  std::vector<std::string> out;
  std::size_t start = 0;
  bool inQuote = false;
  bool escape = false;  // between the two q of a doubled q
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool last = i + 1 == s.size();
    const char c = s[i];
    if (c == q) {
      if (escape) {
        escape = false;
      } else if (!last && s[i + 1] == q) {
        escape = true;
      } else if (!last) {
        // A quote in the last position never toggles the state, since no separator can follow it.
        inQuote = !inQuote;
      }
    }
    if (last) {
      // The last character belongs to the item, even when it is a separator.
      addItem(out, s.substr(start), q);
    } else if (c == d && !inQuote && !escape) {
      addItem(out, s.substr(start, i - start), q);
      start = i + 1;
    }
  }
  return out;
}

}  // namespace orva::common
