#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace gep {

using SymbolCode = std::int32_t;
using Symbol = char;

// A function the evaluator knows: its symbol and its number of arguments.
struct Primitive {
    char symbol;
    std::int32_t arity;
    const char* meaning;
};

// Every function the evaluator knows, in code order: a function set is a selection of these,
// listed in this order.
inline constexpr std::array<Primitive, 11> knownFunctions = {{
    {'*', 2, "x * y"},
    {'+', 2, "x + y"},
    {'-', 2, "x - y"},
    {'/', 2, "x / y"},
    {'%', 2, "remainder of whole x divided by whole y"},
    {'P', 2, "x to the power y"},
    {'Q', 1, "square root"},
    {'F', 1, "floor"},
    {'T', 1, "ceiling"},
    {'E', 1, "e to the power x"},
    {'L', 1, "natural logarithm"},
}};

// The arity of a known function's symbol, or -1 for any other character.
constexpr std::int32_t functionArity(char symbol) {
    for (const Primitive& primitive : knownFunctions) {
        if (primitive.symbol == symbol) return primitive.arity;
    }
    return -1;
}

// A terminal is named by one lowercase letter.
constexpr bool isTerminalName(char symbol) { return symbol >= 'a' && symbol <= 'z'; }

// The symbols of one experiment. The functions come first, with the codes 1 to F, then the
// terminals, F + 1 to F + T; code c is `characters[c - 1]`. Terminal F + 1 + v stands for
// variable v of the fitness cases.
struct SymbolTable {
    std::string characters;
    std::int32_t functions = 0;
    std::int32_t terminals = 0;
    std::int32_t largestArity = 0;
    // By character: the arity of every known function and of this table's terminals, -1 for
    // anything else; the variable of a terminal, -1 for anything else.
    std::array<std::int8_t, 256> arity{};
    std::array<std::int8_t, 256> variable{};
    // By character: its code in this table, 0 for a character outside it.
    std::array<SymbolCode, 256> codes{};
    // By code: its character, '\0' for 0 and the codes beyond the table.
    std::array<Symbol, 256> characterOf{};

    std::int32_t size() const { return functions + terminals; }
    bool isFunction(SymbolCode code) const { return code >= 1 && code <= functions; }
    std::int32_t arityOf(char symbol) const { return arity[static_cast<unsigned char>(symbol)]; }
    std::int32_t variableOf(char symbol) const { return variable[static_cast<unsigned char>(symbol)]; }
    bool operator==(const SymbolTable&) const = default;
};

// The table of the functions `functions` (known function symbols) and the terminals
// `terminals` (lowercase letters). The caller has checked both.
SymbolTable makeSymbolTable(std::string_view functions, std::string_view terminals);

// The character of a code, or '\0' for a code outside the table.
inline Symbol codeToSymbol(const SymbolTable& table, SymbolCode code) {
    return static_cast<std::uint32_t>(code) < table.characterOf.size() ? table.characterOf[static_cast<std::size_t>(code)]
                                                                       : '\0';
}

// The code of a character (the first table entry that holds it), or 0 for a character outside
// the table.
inline SymbolCode symbolToCode(const SymbolTable& table, Symbol symbol) {
    return table.codes[static_cast<unsigned char>(symbol)];
}

}  // namespace gep
