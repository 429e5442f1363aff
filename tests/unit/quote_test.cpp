// Outside text quoted in messages: nothing that can act on a terminal gets through, text stays
// as it was otherwise, and a long text is cut on a character boundary.
#include "base/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(QuoteText, EscapesWhatCouldActOnATerminal) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain text | with bars", "plain text | with bars"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82"},
      {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},   // a title change
      {"a\x1b[2Jb", "a\\x1b[2Jb"},                  // a screen clear
      {"tab\there\r\n", "tab\\x09here\\x0d\\x0a"},  // line breaks too: one line per message
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7f", "del\\x7f"},
      {"\xc2\x9b"
       "31m",
       "\\xc2\\x9b31m"},  // a C1 control (CSI) as UTF-8
      {"\x9b"
       "31m",
       "\\x9b31m"},                                  // and as a lone byte
      {"\xc3", "\\xc3"},                             // a sequence cut short
      {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},           // overlong
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(c.out, quote_text(c.in));
  }
}

TEST(QuoteText, CutsALongTextOnACharacterBoundary) {
  EXPECT_EQ(std::string(120, 'v') + "...", quote_text(std::string(65000, 'v')));
  EXPECT_EQ(std::string(120, 'v'), quote_text(std::string(120, 'v')));
  // A two-byte character that would straddle the cut is left out whole.
  EXPECT_EQ(std::string(9, 'a') + "...", quote_text(std::string(9, 'a') + "\xc3\xa9", 10));
  EXPECT_EQ("\\x1b\\x1b...", quote_text("\x1b\x1b\x1b", 2));
}

}  // namespace
