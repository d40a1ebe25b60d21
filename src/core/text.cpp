/*
 * Splits text into UTF-8 characters, makes outside text fit to show in messages, and converts
 * between doubles and decimal text. One decoder, characterLength, decides what counts as a valid
 * character; splitting, checking and escaping all rest on it, so they agree on where a character
 * ends. Quoting and printing split the text first and then pass each piece through characterName.
 * The number reader quotes refused input the same way. The functions keep no state between calls,
 * and the string views they return point into the caller's text.
 */
#include "core/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <cstdio>

namespace gep {

namespace {

// The length of the valid UTF-8 character at the start of `text`, or 0 when it does not begin
// one (an overlong form, a surrogate or a value beyond U+10FFFF is not valid).
std::size_t characterLength(std::string_view text) {
    // Reads the first byte unchecked, so callers must pass a text that is not empty. The cast
    // keeps bytes from 0x80 up from turning negative where char is signed.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    char32_t value = 0;
    if ((lead >> 5) == 0x6) {
        length = 2;
        value = lead & 0x1F;
    } else if ((lead >> 4) == 0xE) {
        length = 3;
        value = lead & 0x0F;
    } else if ((lead >> 3) == 0x1E) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    // Must come before the loop, which reads up to `length` bytes: a character cut off at the end
    // of the text is refused here.
    if (text.size() < length) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(k) >> 6) != 0x2) return 0;
        // Each following byte adds six bits: E2 82 AC starts at 0x2, becomes 0x82, then 0x20AC.
        value = (value << 6) | (byte(k) & 0x3F);
    }
    // Indexed by length: the smallest value that needs that many bytes. C0 80 decodes to 0, below
    // 0x80, so it is refused as overlong.
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    return length;
}

// Checks nothing itself: `character` must be exactly one character that characterLength has
// accepted.
char32_t codePoint(std::string_view character) {
    const auto lead = static_cast<unsigned char>(character[0]);
    if (character.size() == 1) return lead;
    char32_t value = lead & (character.size() == 2 ? 0x1F : character.size() == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < character.size(); ++k) value = (value << 6) | (static_cast<unsigned char>(character[k]) & 0x3F);
    return value;
}

std::string byteEscape(unsigned char byte) {
    char text[8];
    std::snprintf(text, sizeof text, "\\x%02X", byte);
    return text;
}

}  // namespace

std::optional<char32_t> codePointOf(std::string_view character) {
    if (character.empty() || characterLength(character) != character.size()) return std::nullopt;
    return codePoint(character);
}

std::vector<std::string_view> utf8Characters(std::string_view text) {
    std::vector<std::string_view> characters;
    while (!text.empty()) {
        const std::size_t length = characterLength(text);
        // An invalid byte is taken alone, so the loop always advances and decoding resumes at the
        // very next byte.
        const std::size_t take = length == 0 ? 1 : length;
        characters.push_back(text.substr(0, take));
        text.remove_prefix(take);
    }
    return characters;
}

bool isUtf8(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = characterLength(text);
        if (length == 0) return false;
        text.remove_prefix(length);
    }
    return true;
}

std::string characterName(std::string_view character) {
    if (character.empty()) return {};
    if (characterLength(character) != character.size()) return byteEscape(static_cast<unsigned char>(character[0]));
    const char32_t value = codePoint(character);
    // These values are all below 0x80, so the character is one byte and the cast loses nothing.
    if (value < 0x20 || value == 0x7F) return byteEscape(static_cast<unsigned char>(value));
    // The C1 controls, the line and paragraph separators and the bidirectional controls can
    // move or hide what a terminal shows.
    if ((value >= 0x80 && value <= 0x9F) || value == 0x2028 || value == 0x2029 || (value >= 0x202A && value <= 0x202E) ||
        (value >= 0x2066 && value <= 0x2069) || value == 0xFEFF) {
        char text[16];
        std::snprintf(text, sizeof text, "\\u{%X}", static_cast<unsigned>(value));
        return text;
    }
    return std::string(character);
}

std::string quote(std::string_view text, std::size_t most) {
    std::string out = "'";
    std::size_t count = 0;
    for (std::string_view character : utf8Characters(text)) {
        // Tested before appending, so a text of exactly `most` characters gets no dots. An escape
        // counts as one character, however long it is written.
        if (count == most) {
            out += "...";
            break;
        }
        out += characterName(character);
        ++count;
    }
    return out + "'";
}

std::string printable(std::string_view text) {
    std::string out;
    for (std::string_view character : utf8Characters(text)) out += characterName(character);
    return out;
}

std::string shortestNumber(double value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    // to_chars writes no terminating zero, so the end comes from result.ptr.
    return std::string(text, result.ptr);
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

std::string_view withoutSpreadsheetGuard(std::string_view text) {
    if (text.size() >= 2 && text.front() == '\'' && spreadsheetFormulaStarts.find(text[1]) != std::string_view::npos) {
        return text.substr(1);
    }
    return text;
}

std::optional<double> readDecimal(std::string_view text, std::string* why) {
    // Kept with its leading plus, so that a refusal quotes the text as it was given.
    const std::string_view given = text;
    const auto refused = [&](const std::string& reason) -> std::optional<double> {
        if (why) *why = quote(given) + reason;
        return std::nullopt;
    };
    // A sign in front of a positive number, as people and some writers put it: +3 is 3.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed: "3x" stops at the x and is refused. Out of range passes on
    // to be told apart below.
    if (text.empty() || result.ptr != text.data() + text.size() ||
        (result.ec != std::errc() && result.ec != std::errc::result_out_of_range)) {
        return refused(" is not a number");
    }
    if (result.ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone here: strtod tells an overflow from an underflow.
        const std::string digits(text);
        // strtod needs the terminated copy. It gives infinity for 1e400 and a value at or near
        // zero for 1e-400, so 1.0 separates the two.
        if (std::fabs(std::strtod(digits.c_str(), nullptr)) <= 1.0) {
            return refused(" underflows: it is too close to zero for a double");
        }
        return refused(" overflows: it is beyond the largest double");
    }
    // from_chars also accepts "inf" and "nan", which get this far without an error.
    if (!std::isfinite(value)) return refused(" is not a finite number");
    return value;
}

}  // namespace gep
