// The help text's option table against the manual page's option list: the
// same options, spelled the same, so that neither can drift from the other.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "cli/usage.h"

namespace {

// The option spellings in one synopsis or one roff tag line, as plain text.
std::set<std::string> spellings(const std::string &text) {
  static const std::regex option(R"((?:^|[\s(\[])(--?[a-zA-Z0-9][-a-zA-Z0-9]*=?|--)(?=$|[\s\[\]()<=|]))");
  std::set<std::string> found;
  for (std::sregex_iterator m(text.begin(), text.end(), option), end; m != end; ++m) found.insert((*m)[1].str());
  return found;
}

// A roff line without its macro, font changes, quotes and escaped hyphens.
std::string plain(std::string line) {
  line = std::regex_replace(line, std::regex(R"(^\.[A-Z]+ ?)"), "");
  line = std::regex_replace(line, std::regex(R"(\\f[BIPR])"), "");
  line = std::regex_replace(line, std::regex(R"(\\-)"), "-");
  line = std::regex_replace(line, std::regex("\""), " ");
  return line;
}

// The options the page defines: the tag of every .TP in OPTIONS that names one.
std::set<std::string> page_options() {
  std::ifstream page(std::string(DOCS_DIR) + "/chunkmend.1");
  EXPECT_TRUE(page.good());
  std::set<std::string> options;
  bool in_options = false, tag_next = false;
  for (std::string line; std::getline(page, line);) {
    if (line.rfind(".SH", 0) == 0) in_options = line == ".SH OPTIONS";
    if (!in_options) continue;
    if (tag_next) {
      std::string text = plain(line);
      std::size_t first = text.find_first_not_of(' ');
      if (first != std::string::npos && text[first] == '-')
        for (const std::string &s : spellings(text)) options.insert(s);
    }
    tag_next = line.rfind(".TP", 0) == 0;
  }
  return options;
}

TEST(UsageOptions, TheHelpTextAndTheManualPageListTheSameOptions) {
  std::size_t count = 0;
  const chunkmend::option_help *table = chunkmend::option_table(&count);
  std::set<std::string> listed;
  for (std::size_t i = 0; i < count; ++i) {
    std::set<std::string> s = spellings(table[i].synopsis);
    EXPECT_FALSE(s.empty()) << table[i].synopsis;
    listed.insert(s.begin(), s.end());
  }
  // A sample of what both must hold, so that a parse finding nothing fails.
  for (const char *o : {"--optimize", "-o", "--max", "--strip=", "--jobs=", "-j", "--", "--debug", "-v", "-V"})
    EXPECT_EQ(listed.count(o), 1U) << o;
  EXPECT_EQ(page_options(), listed);
}

// Every entry's text is whole lines that fit the terminal after the indent.
TEST(UsageOptions, EveryEntryIsLinesThatFitEightyColumns) {
  std::size_t count = 0;
  const chunkmend::option_help *table = chunkmend::option_table(&count);
  for (std::size_t i = 0; i < count; ++i) {
    std::istringstream text(table[i].text);
    std::string t = table[i].text;
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.back(), '\n') << table[i].synopsis;
    for (std::string line; std::getline(text, line);) EXPECT_LE(line.size() + 6, 80U) << line;
  }
}

} // namespace
