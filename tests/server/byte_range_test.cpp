// The words of range requests: the Range value, the reading of a
// Content-Range, the strong validator of an answer.
#include <gtest/gtest.h>

#include "server/byte_range.h"

namespace {

// The forms are first-last, an open end, and a suffix length when the third field is true. The
// last case shows values near 2^64 printed in full.
TEST(RangeValue, HasTheThreeForms) {
  EXPECT_EQ(http::RangeValue({0, 499, false}), "bytes=0-499");
  EXPECT_EQ(http::RangeValue({500, std::nullopt, false}), "bytes=500-");
  EXPECT_EQ(http::RangeValue({65536, std::nullopt, true}), "bytes=-65536");
  EXPECT_EQ(http::RangeValue({18446744073709551614u, 18446744073709551614u, false}),
            "bytes=18446744073709551614-18446744073709551614");
}

// When valid is false, the other fields are unused.
struct ContentRangeCase {
  const char* value;
  bool valid;
  uint64_t first, last;
  std::optional<uint64_t> complete;
};

// Lets gtest name a failing parameter by its header value.
void PrintTo(const ContentRangeCase& c, std::ostream* out) { *out << c.value; }

class ContentRange : public ::testing::TestWithParam<ContentRangeCase> {};

TEST_P(ContentRange, IsReadStrictly) {
  const ContentRangeCase& c = GetParam();
  // ParseContentRange gives no value for any rejected header.
  const auto range = http::ParseContentRange(c.value);
  ASSERT_EQ(range.has_value(), c.valid);
  if (!range) return;
  EXPECT_EQ(range->first, c.first);
  EXPECT_EQ(range->last, c.last);
  EXPECT_EQ(range->complete, c.complete);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ContentRange,
    ::testing::Values(ContentRangeCase{"bytes 0-499/1234", true, 0, 499, 1234},
                      ContentRangeCase{"Bytes 734-1233/1234", true, 734, 1233, 1234},
                      ContentRangeCase{"bytes 5-5/*", true, 5, 5, std::nullopt},
                      ContentRangeCase{"bytes 0-18446744073709551614/18446744073709551615", true, 0,
                                       18446744073709551614u, 18446744073709551615u},
                      ContentRangeCase{"bytes */1234", false, 0, 0, std::nullopt},
                      ContentRangeCase{"bytes=0-499/1234", false, 0, 0, std::nullopt},
                      ContentRangeCase{"items 0-499/1234", false, 0, 0, std::nullopt},
                      ContentRangeCase{"bytes 0-499", false, 0, 0, std::nullopt},
                      ContentRangeCase{"bytes 500-499/1234", false, 0, 0, std::nullopt},
                      ContentRangeCase{"bytes 0-1234/1234", false, 0, 0, std::nullopt},
                      ContentRangeCase{"bytes -1-5/10", false, 0, 0, std::nullopt},
                      ContentRangeCase{"bytes 0 - 5/10", false, 0, 0, std::nullopt},
                      ContentRangeCase{"bytes 0-5/10, 7-8/10", false, 0, 0, std::nullopt},
                      ContentRangeCase{"bytes 0-18446744073709551616/*", false, 0, 0, std::nullopt}));

// Builds a 206 head with these fields in the given order.
http::ResponseHead Head(std::vector<http::HeaderField> fields) {
  http::ResponseHead head;
  head.statusCode = 206;
  head.fields = std::move(fields);
  return head;
}

TEST(StrongValidator, IsTheStrongETagElseAStrongLastModified) {
  // A strong ETag is returned even when a Last-Modified is also present.
  EXPECT_EQ(http::StrongValidator(Head({{"ETag", "\"abc\""}, {"Last-Modified", "Tue, 01 Dec 2026 10:00:00 GMT"}})),
            "\"abc\"");
  // An empty string means no strong validator. A weak "W/" ETag or an unquoted one gives empty.
  EXPECT_EQ(http::StrongValidator(Head({{"ETag", "W/\"abc\""}})), "");
  EXPECT_EQ(http::StrongValidator(Head({{"ETag", "abc"}})), "");
  // A Last-Modified is strong only with a Date at least a second after it.
  EXPECT_EQ(http::StrongValidator(Head({{"Last-Modified", "Tue, 01 Dec 2026 10:00:00 GMT"}})), "");
  EXPECT_EQ(http::StrongValidator(Head({{"Last-Modified", "Tue, 01 Dec 2026 10:00:00 GMT"},
                                        {"Date", "Tue, 01 Dec 2026 10:00:01 GMT"}})),
            "Tue, 01 Dec 2026 10:00:00 GMT");
  // A non-ASCII byte inside the quotes also gives no validator.
  EXPECT_EQ(http::StrongValidator(Head({{"ETag", "\"caf\xc3\xa9\""}})), "");
}

}  // namespace
