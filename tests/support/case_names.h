// Names of the cases of parameterized tests, taken from the cases themselves.
// A case type prints itself with a PrintTo beside it (usually its `name`);
// CaseName turns that text into the test's name, every run of characters
// other than letters and digits made one '_'. So the names are the same in
// every build, and a failure or `ctest -R` shows the case by its name:
//
//   struct DateCase { const char* name; ... };
//   void PrintTo(const DateCase& c, std::ostream* os) { *os << c.name; }
//   INSTANTIATE_TEST_SUITE_P(Cases, ReceiverDate, ::testing::Values(...), greis_test::CaseName());
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace greis_test {

inline std::string test_name_of(const std::string& text) {
  std::string name;
  bool gap = false;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);  // what isalnum takes
    if (std::isalnum(c)) {
      if (gap && !name.empty()) name += '_';
      name += static_cast<char>(c);
      gap = false;
    } else {
      gap = true;
    }
  }
  return name;
}

struct CaseName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return test_name_of(::testing::PrintToString(info.param));
  }
};

}  // namespace greis_test
