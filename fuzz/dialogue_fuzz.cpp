// Arbitrary bytes as the console input of the dialogue: the file name, then the answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "experiment/report.hpp"

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::istringstream in(input);
    std::ostringstream out;
    const std::string name = gep::askFileName(in, out);
    const bool goOn = gep::askToContinue(in, out);

    // The name is one whole word: no whitespace in it, and it is followed by whitespace or the end.
    std::size_t start = 0;
    while (start < input.size() && isSpace(input[start])) ++start;
    if (input.compare(start, name.size(), name) != 0) std::abort();
    for (char c : name)
        if (isSpace(c)) std::abort();
    std::size_t after = start + name.size();
    if (after < input.size() && !isSpace(input[after])) std::abort();

    // The answer is the first character after the whole word and the whitespace that follows,
    // however long the word was, and a refused name is never cut.
    while (after < input.size() && isSpace(input[after])) ++after;
    const bool expected = after >= input.size() || (input[after] != 'n' && input[after] != 'N');
    if (goOn != expected) std::abort();
    if (name.size() > gep::maximumFileNameLength && gep::isAcceptableFileName(name)) std::abort();
    return 0;
}
