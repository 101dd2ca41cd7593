#include "Service/common/Split.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orva::common {
namespace {

TEST(SplitTest, QuotesEscapesAndEmptyItems) {
  struct Case {
    std::string in;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"/B /IVEXONDEMAND", {"/B", "/IVEXONDEMAND"}},
      {R"(/B "C:\Program Files\x y\out.txt" /Q)", {"/B", R"(C:\Program Files\x y\out.txt)", "/Q"}},
      {"a  b", {"a", "b"}},
      {"  a", {"a"}},
      {R"("say ""hi"" now" x)", {R"(say "hi" now)", "x"}},
      {R"(a""b)", {R"(a"b)"}},
      {R"("""a" b)", {R"(""a")", "b"}},  // begins with two quotes: kept, then each pair halved
      {R"("" x)", {R"(")", "x"}},
      {R"("a b)", {R"("a b)"}},     // an open quote swallows the rest
      {R"(a b")", {"a", R"(b")"}},  // a closing quote as the last character is ordinary
      {"\"", {"\""}},
      {"x", {"x"}},
      {"a ", {"a "}},  // the last character stays in its item, even a separator
      {" ", {" "}},
      {R"("a b")", {"a b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Split(c.in, ' ', '"'), c.want) << "input: " << c.in;
  }
}

TEST(SplitTest, OtherSeparatorAndQuote) {
  EXPECT_EQ(Split("a;'b;c';;d", ';', '\''), (std::vector<std::string>{"a", "b;c", "d"}));
}

}  // namespace
}  // namespace orva::common
