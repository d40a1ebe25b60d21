#include "core/primitives.hpp"

#include <algorithm>

namespace gep {

SymbolTable makeSymbolTable(std::string_view functions, std::string_view terminals) {
    SymbolTable table;
    table.characters.assign(functions);
    table.characters.append(terminals);
    table.functions = static_cast<std::int32_t>(functions.size());
    table.terminals = static_cast<std::int32_t>(terminals.size());
    table.arity.fill(-1);
    table.variable.fill(-1);
    for (const Primitive& primitive : knownFunctions) {
        table.arity[static_cast<unsigned char>(primitive.symbol)] = static_cast<std::int8_t>(primitive.arity);
    }
    for (std::size_t entry = table.characters.size(); entry-- > 0;) {
        table.codes[static_cast<unsigned char>(table.characters[entry])] = static_cast<SymbolCode>(entry + 1);
        if (entry + 1 < table.characterOf.size()) table.characterOf[entry + 1] = table.characters[entry];
    }
    for (char function : functions) table.largestArity = std::max(table.largestArity, functionArity(function));
    for (std::size_t v = 0; v < terminals.size(); ++v) {
        table.arity[static_cast<unsigned char>(terminals[v])] = 0;
        table.variable[static_cast<unsigned char>(terminals[v])] = static_cast<std::int8_t>(v);
    }
    return table;
}

}  // namespace gep
