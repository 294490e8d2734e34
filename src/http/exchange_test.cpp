/*
 * Looks up names in query strings from a table of cases: plus signs and percent escapes are
 * decoded, a bare name gives an empty string, and a name that is merely a key's prefix gives
 * nothing.
 */
#include "http/exchange.h"

#include <gtest/gtest.h>

namespace brikal::http {
namespace {

TEST(QueryValue, FindsDecodesAndTellsABareNameFromAnAbsentOne) {
  struct Case {
    const char* query;
    const char* name;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"seconds=5", "seconds", "5"},
      {"a=1&nick=Ann+Lee&b=2", "nick", "Ann Lee"},
      {"nick=%41%62%zz", "nick", "Ab%zz"},  // a broken escape stays as written
      {"nick=%4", "nick", "%4"},
      {"nick", "nick", ""},
      {"nickname=x", "nick", std::nullopt},
      {"", "nick", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(QueryValue(c.query, c.name), c.want) << c.query;
}

}  // namespace
}  // namespace brikal::http
