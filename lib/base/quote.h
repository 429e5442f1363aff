// Outside text (a line of a stream, a peer's words, a record, a name found in a shared folder)
// as a message quotes it: nothing in it can act on the terminal the message lands on, and a
// message stays a line or two however long the text was.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/format.h"

// s with every byte that is not printable UTF-8 text written as \xNN (two lower-case hex
// digits): C0 controls, DEL, C1 controls (U+0080 to U+009F), and bytes that are not part of a
// well-formed sequence. Cut after `max` bytes of s (never inside a character) with "..."
// appended when anything was cut.
std::string quote_text(std::string_view s, size_t max = oru_fmt::QUOTE_MAX);
