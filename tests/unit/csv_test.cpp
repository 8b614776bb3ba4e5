// CSV for people: quoting, and cells that a spreadsheet would run as formulas.
#include "lib/fleet/csv.h"

#include <gtest/gtest.h>

namespace {

TEST(CsvTest, FieldsAreQuotedAndFormulasNeutralised) {
  struct Case {
    std::string field;
    std::string written;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"中文 教室", "中文 教室"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      // what a terminal may announce as its CMDB ID
      {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
      {"@SUM(1+1)", "'@SUM(1+1)"},
      {"+1", "'+1"},
      {"-1", "'-1"},
      {"\tcmd", "'\tcmd"},
      {"\rcmd", "\"'\rcmd\""},
      // only the first character counts
      {"a=b", "a=b"},
      {"1-2", "1-2"},
      {" =x", " =x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(csv_field(c.field), c.written) << c.field;
  EXPECT_EQ(csv_record({"=1", "x"}), "'=1,x\r\n");
}

}  // namespace
