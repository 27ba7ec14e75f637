// PlainFormat: printf formatting whose numbers do not follow the process
// locale. In the "C" locale it must agree with the standard library byte for
// byte (the standard library is the reference); under a decimal-comma locale
// it must still write what the "C" locale writes.
#include "support/PlainFormat.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "devhost/testing/DecimalCommaLocale.h"
#include "support/CQXByteString.h"

namespace {

// What the standard library and PlainFormat make of one format and its
// arguments, with a buffer of each of the given sizes.
struct Both {
  std::string standard;
  std::string plain;
  int standardLength;
  int plainLength;
};

template <class... Args>
std::vector<Both> Format(const char* format, Args... args) {
  std::vector<Both> out;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
  const int whole = std::snprintf(nullptr, 0, format, args...);
#pragma GCC diagnostic pop
  // Room for all of it, then none, one byte and a few.
  for (size_t size : {static_cast<size_t>(whole) + 1, size_t{0}, size_t{1}, size_t{7}}) {
    std::vector<char> a(size + 1, '#');
    std::vector<char> b(size + 1, '#');
    Both both;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    both.standardLength = std::snprintf(a.data(), size, format, args...);
#pragma GCC diagnostic pop
    both.plainLength = PlainFormat(b.data(), size, format, args...);
    // Bytes written up to the given size, and the first one after it (which
    // neither may touch).
    both.standard.assign(a.data(), size + 1);
    both.plain.assign(b.data(), size + 1);
    out.push_back(both);
  }
  return out;
}

#define EXPECT_SAME_AS_STANDARD(...)                              \
  do {                                                            \
    for (const Both& b : Format(__VA_ARGS__)) {                   \
      EXPECT_EQ(b.standard, b.plain) << #__VA_ARGS__;             \
      EXPECT_EQ(b.standardLength, b.plainLength) << #__VA_ARGS__; \
    }                                                             \
  } while (0)

TEST(PlainFormat, AgreesWithTheStandardLibraryInTheCLocale) {
  ASSERT_STREQ("C", std::setlocale(LC_NUMERIC, nullptr));
  int anything = 0;
  // Text and integers.
  EXPECT_SAME_AS_STANDARD("plain text, no conversion");
  EXPECT_SAME_AS_STANDARD("100%% sure %%");
  EXPECT_SAME_AS_STANDARD("%d|%5d|%-5d|%05d|%+d|% d|%.3d", 42, -42, 42, -42, 42, 42, 7);
  EXPECT_SAME_AS_STANDARD("%hhd %hd %ld %lld %jd %zd %td", 300, 70000, -5L, -6LL, intmax_t{-7},
                          static_cast<ssize_t>(-8), ptrdiff_t{-9});
  EXPECT_SAME_AS_STANDARD("%u %o %x %X %#x %#o %lu %llu %zu %hhu", 4000000000u, 8u, 255u, 255u,
                          255u, 8u, 4000000000ul, 18446744073709551615ull, size_t{12}, 300u);
  EXPECT_SAME_AS_STANDARD("%c|%5c|%-3c|%s|%.2s|%10s|%-10s|", 'A', 'B', 'C', "text", "text", "r",
                          "l");
  EXPECT_SAME_AS_STANDARD("%p %p", static_cast<void*>(&anything), static_cast<void*>(nullptr));
  EXPECT_SAME_AS_STANDARD("%'d %'.2f", 1234567, 1234567.5);
  // Width and precision from the arguments, a negative width meaning '-'.
  EXPECT_SAME_AS_STANDARD("%*d|%-*d|%.*f|%*.*e|%*d|%.*f", 6, 1, 6, 1, 3, 2.5, 12, 2, 1234.5, -6, 3,
                          -1, 2.5);
  // Floating conversions with their flags.
  EXPECT_SAME_AS_STANDARD("%f %.12lf %.0f %e %E %g %G %#g %#.0f %#.0e", 47.5, -122.25, 2.5, 1e-7,
                          12345.678, 0.0001, 1e20, 1.0, 3.0, 3.0);
  EXPECT_SAME_AS_STANDARD("%012.3f|%-12.3f|%+.2e|% .3g|%+010.1f|%-+9.1f|", 3.14159, -3.14159, 5e5,
                          2.0 / 3, -2.5, 2.5);
  EXPECT_SAME_AS_STANDARD("%a %A %.2a %#a %012a %-12a| %+a", 1.0, -0.1, 3.0, 2.0, 1.5, 1.5, 0.5);
  EXPECT_SAME_AS_STANDARD("%f %5f %-6f| %05f %e %G %+f % f", INFINITY, -INFINITY, NAN, INFINITY,
                          -NAN, INFINITY, INFINITY, NAN);
  EXPECT_SAME_AS_STANDARD("%Lf %.3Le %Lg", 1.5L, 2.25L, 1e-300L);
  // Longer than the local buffers: 309 digits, 400 decimals, 600 blanks.
  EXPECT_SAME_AS_STANDARD("%.0f|%.400f|%600d|%700.1f", 1e308, 1.0 / 3, 5, 0.25);
}

TEST(PlainFormat, RefusesWhatItDoesNotKnow) {
  // Formats chosen at run time, so that the compiler's format check does not
  // object to the bad ones.
  const std::vector<std::string> formats = {"%n", "%q", "trailing %", "%hn", "%Ld", "%5"};
  for (const std::string& format : formats) {
    char buffer[32] = "untouched";
    int count = 0;
    EXPECT_EQ(-1, PlainFormat(buffer, sizeof buffer, format.c_str(), &count)) << format;
    EXPECT_STREQ("", buffer) << format;
    EXPECT_EQ(0, count) << format;
  }
}

// A host that called setlocale(LC_ALL, "") under de_DE makes the standard
// library write decimal commas; PlainFormat and everything built on it
// (CQXByteString::Format) must still write what the "C" locale writes.
TEST(PlainFormat, DecimalPointStaysAPointUnderADecimalCommaLocale) {
  struct Row {
    const char* format;
    double value;
    std::string wanted;  // from the standard library in the "C" locale
  };
  std::vector<Row> rows = {{"%.12lf", 47.5, ""}, {"%f", 45.5, ""},      {"%e", 1.5e-7, ""},
                           {"%g", 0.25, ""},     {"%010.2f", -3.5, ""}, {"%-9.1f|", 2.5, ""},
                           {"%a", 1.5, ""},      {"%#.0f", 3.0, ""},    {"%'.2f", 12345.5, ""},
                           {"%.0f", 1e300, ""},  {"%f", INFINITY, ""},  {"%5.1f", NAN, ""}};
  for (Row& r : rows) {
    char text[512];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(text, sizeof text, r.format, r.value);
#pragma GCC diagnostic pop
    r.wanted = text;
  }

  devhost::testing::DecimalCommaLocale german;
  REQUIRE_DECIMAL_COMMA_LOCALE(german);
  for (const Row& r : rows) {
    char text[512];
    EXPECT_EQ(static_cast<int>(r.wanted.size()), PlainFormat(text, sizeof text, r.format, r.value))
        << r.format << " under " << german.Name();
    EXPECT_EQ(r.wanted, text) << r.format << " under " << german.Name();
  }

  CQXByteString path;
  ASSERT_TRUE(path.Format("lat=%.12lf&long=%.12lf&n=%d", 47.5, -122.25, 3));
  EXPECT_STREQ("lat=47.500000000000&long=-122.250000000000&n=3", path.Text());
}

}  // namespace
