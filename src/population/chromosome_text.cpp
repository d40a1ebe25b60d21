/*
 * Writes a chromosome's codes as text and reads such text back. The two directions share one
 * mapping: in a row each gene's constants sit right behind its Dc, while the text puts them after
 * the symbols of the last gene, so positions in the text and in the row differ. Reading checks the
 * symbols first and the constants second, stops at the first mismatch and returns a message that
 * names the place. The chromosome is meant for use only when no message comes back, since it is
 * filled along the way.
 */
#include "population/chromosome_text.hpp"

#include "core/text.hpp"
#include "population/population.hpp"

namespace gep {

namespace {

// The symbols of a set, one space between them.
std::string spelled(std::u32string_view set) {
    std::string list;
    for (Symbol c : set) {
        if (!list.empty()) list.push_back(' ');
        appendSymbolText(list, c);
    }
    return list;
}

}  // namespace

std::string chromosomeText(const Settings& settings, std::span<const SymbolCode> row, std::span<const double> constants) {
    std::string text;
    // Head, tail and Dc together: the cells of a gene that stand in the symbol part. The row still
    // advances by geneLength, which also counts the constants.
    const std::int32_t symbolsPerGene = settings.constantsStart();
    for (std::int32_t gene = 0; gene < settings.genes; ++gene) {
        for (std::int32_t offset = 0; offset < symbolsPerGene; ++offset) {
            const SymbolCode code = row[static_cast<std::size_t>(gene * settings.geneLength + offset)];
            appendSymbolText(text, cellCharacter(settings, offset, code));
        }
    }
    for (std::int32_t gene = 0; settings.constants > 0 && gene < settings.genes; ++gene) {
        for (std::int32_t k = 0; k < settings.constants; ++k) {
            // The bar opens a gene's list and commas part the rest: two genes of three constants
            // give two bars and four commas.
            text += k == 0 ? '|' : ',';
            const SymbolCode code = row[static_cast<std::size_t>(gene * settings.geneLength + settings.constantsStart() + k)];
            // A code above the grid's bound is looked up in `constants`, so that must be the table
            // this row's codes were numbered for.
            text += shortestNumber(constantOf(settings, constants, code));
        }
    }
    return text;
}

std::optional<std::string> readChromosome(const Settings& settings, std::string_view text, Chromosome& chromosome) {
    std::vector<SymbolCode>& row = chromosome.codes;
    // Cleared first, because appendConstant numbers refined codes by the table's size; leftovers
    // would shift the codes and stay in the chromosome.
    chromosome.constants.clear();
    // Without a bar, find gives npos and the whole text is the symbol part.
    const std::string_view symbolPart = text.substr(0, text.find('|'));
    const std::vector<std::string_view> characters = utf8Characters(symbolPart);
    const std::int32_t symbolsPerGene = settings.constantsStart();
    // Counted in characters, not bytes, as a symbol may take several bytes in UTF-8. The equality
    // also keeps `gene` below settings.genes in the loop that follows.
    if (characters.size() != static_cast<std::size_t>(settings.genes * symbolsPerGene)) {
        return "a chromosome of these settings needs " + std::to_string(settings.genes * symbolsPerGene) +
               " symbols, and this one has " + std::to_string(characters.size());
    }
    row.assign(static_cast<std::size_t>(settings.chromosomeLength), 0);
    const std::u32string& symbols = settings.symbols.characters;
    for (std::size_t position = 0; position < characters.size(); ++position) {
        const std::string_view character = characters[position];
        // From a place in the text to a cell of the row: with head 2, tail 3 and three constants a
        // gene has 8 symbols and 11 cells, so position 11 is offset 3 of gene 1, cell 1 * 11 + 3 =
        // 14.
        const auto gene = static_cast<std::int32_t>(position / static_cast<std::size_t>(symbolsPerGene));
        const auto offset = static_cast<std::int32_t>(position % static_cast<std::size_t>(symbolsPerGene));
        SymbolCode& cell = row[static_cast<std::size_t>(gene * settings.geneLength + offset)];
        const CellKind kind = geneCellKind(settings, offset);
        if (kind == CellKind::dc) {
            // A character of several bytes becomes '\0', which the digit test refuses.
            const char digit = character.size() == 1 ? character[0] : '\0';
            if (digit < '0' || digit > '9' || !cellCodes(settings, kind).holds(digit - '0')) {
                return "position " + std::to_string(position) + " holds " + quote(character) + " in the Dc of gene " +
                       std::to_string(gene) + ", which holds only the digits 0 to " +
                       std::to_string(settings.constants - 1);
            }
            cell = digit - '0';
            continue;
        }
        const Symbol symbol = symbolOfText(character);
        // Code 0 can mean "not in the set" because the codes of heads and tails start at 1.
        const SymbolCode code = symbol != 0 ? symbolToCode(settings.symbols, symbol) : 0;
        if (code == 0) {
            return "position " + std::to_string(position) + " holds '" + characterName(character) +
                   "', which is not one of " + spelled(symbols);
        }
        // A head's range covers the whole symbol table, so it is a function in a tail that is
        // refused here. The message lists the set from index `functions` on, where the terminals
        // begin.
        if (!cellCodes(settings, kind).holds(code)) {
            return "position " + std::to_string(position) + " is in the tail of gene " + std::to_string(gene) +
                   ", which holds only " + spelled(std::u32string_view(symbols).substr(
                                               static_cast<std::size_t>(settings.symbols.functions)));
        }
        cell = code;
    }
    if (settings.constants == 0) {
        // Even a lone bar at the end is refused.
        if (symbolPart.size() != text.size()) return std::string("a chromosome of this configuration has no constants");
        return std::nullopt;
    }
    // The constants: "|" and the constants of each gene, separated by commas. Fitted constants
    // off the grid go to the row's own table, in the order of the cells.
    std::vector<double>& table = chromosome.constants;
    std::string_view rest = text.substr(symbolPart.size());
    for (std::int32_t gene = 0; gene < settings.genes; ++gene) {
        if (rest.empty() || rest[0] != '|') {
            return "the constants of gene " + std::to_string(gene) + " are missing: after the symbols come \"|\" and " +
                   std::to_string(settings.constants) + " constants per gene, separated by commas";
        }
        rest.remove_prefix(1);
        // Up to the next bar or the end of the text, so a missing constant cannot be filled from
        // the next gene's list.
        const std::string_view genePart = rest.substr(0, rest.find('|'));
        rest.remove_prefix(genePart.size());
        std::string_view list = genePart;
        for (std::int32_t k = 0; k < settings.constants; ++k) {
            const std::size_t comma = list.find(',');
            // A comma must follow each constant but the last. With three constants, "1,2" fails at
            // k = 1, where no comma is left, and "1,2,3,4" fails at k = 2, where one still is.
            if ((comma == std::string_view::npos) != (k == settings.constants - 1)) {
                return "gene " + std::to_string(gene) + " needs " + std::to_string(settings.constants) +
                       " constants, separated by commas; it has " + quote(genePart);
            }
            const std::string_view item = list.substr(0, comma);
            const std::optional<double> value = readDecimal(item);
            std::optional<SymbolCode> constant;
            // With fitted constants any number that was read gets a code, so an empty result then
            // means that readDecimal gave none; otherwise the number may also lie off the grid.
            if (value) constant = settings.fitConstants ? appendConstant(settings, table, *value) : gridCode(settings, *value);
            if (!constant && settings.fitConstants) {
                return "constant " + std::to_string(k) + " of gene " + std::to_string(gene) + " is " + quote(item) +
                       ", which is not a finite number";
            }
            if (!constant) {
                return "constant " + std::to_string(k) + " of gene " + std::to_string(gene) + " is " + quote(item) +
                       ", which is not one of the constants " + shortestNumber(settings.constantLow) + " + " +
                       shortestNumber(settings.constantStep) + " × k for a whole k from 0 to " +
                       std::to_string(settings.constantBound);
            }
            row[static_cast<std::size_t>(gene * settings.geneLength + settings.constantsStart() + k)] = *constant;
            list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
        }
    }
    // What can be left here starts with a bar: a list for one gene too many.
    if (!rest.empty()) return "the text goes on after the constants of the last gene: " + quote(rest);
    return std::nullopt;
}

}  // namespace gep
