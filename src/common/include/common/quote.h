// Quoting of user input inside messages: a text in double quotes with
// backslash escapes, a single character in single quotes, and a list of
// texts in back quotes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarn {

// "abc", with \" \\ \n \t \xNN (invalid UTF-8) and \uNNNN (unprintable).
std::string Quote(std::string_view s);

// 'x' for one byte taken as a character; bytes from 0x80 on stand for the
// code points U+0080 to U+00FF.
std::string QuoteChar(unsigned char c);

// [`a` `b`]; an element that cannot sit between back quotes is Quote()d.
std::string QuoteList(const std::vector<std::string>& items);

}  // namespace quarn
