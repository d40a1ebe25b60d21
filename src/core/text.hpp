#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gep {

// The code point of a text that is one whole, valid UTF-8 character (in its shortest form, no
// surrogate), or nothing.
std::optional<char32_t> codePointOf(std::string_view character);

// The characters of a UTF-8 text, each as its bytes; a byte that does not begin a whole, valid
// character is a character of its own.
std::vector<std::string_view> utf8Characters(std::string_view text);

// Whether `text` is valid UTF-8 throughout.
bool isUtf8(std::string_view text);

// One character as a message names it: itself when it is printable, otherwise escaped (\xNN for
// a byte that is not UTF-8 or a control character, \u{...} for other unprintable characters).
std::string characterName(std::string_view character);

// Outside text (a file's cell, a name, a value) as a message may echo it: between quotes, every
// control character and every byte that is not UTF-8 escaped, cut after `most` characters with
// "..." so that a long or hostile input cannot flood or drive the terminal.
std::string quote(std::string_view text, std::size_t most = 60);

// A decimal number as files, the command line and chromosome text write it ("3", "-0.25",
// "1e-07", and "+3" with a sign in front of a positive number): its value, or nothing, with
// `why` (when given) saying why it is not one: no number, a number beyond the largest double,
// one too close to zero to be told from it, or one that is not finite.
std::optional<double> readDecimal(std::string_view text, std::string* why = nullptr);

// The shortest text that reads back as `value`: "0.1", "3", "1e-07".
std::string shortestNumber(double value);

// A name (a path, a file name) as a message may show it: as it is, but every control character
// and every byte that is not UTF-8 escaped.
std::string printable(std::string_view text);

// The characters that make a spreadsheet take a text beginning with one for a formula. CSV
// outputs write such a text (unless it is a number) after a ' that keeps it text; chromosome
// text read back takes that guard away (withoutSpreadsheetGuard).
inline constexpr std::string_view spreadsheetFormulaStarts = "=+-@\t\r";

// `text` without the ' that a CSV output put before it, when it is such a guard: a ' followed by
// one of spreadsheetFormulaStarts. Any other text as it is.
std::string_view withoutSpreadsheetGuard(std::string_view text);

// The text without the blanks (spaces, tabs; a carriage return at its end) around it.
std::string_view trimmed(std::string_view text);

}  // namespace gep
