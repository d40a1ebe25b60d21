/*
 * Turns rows of symbol codes into grids of symbols and values, one expression tree per gene,
 * stored level by level. decodeGene lays out the tree, fillGeneConstants then puts numbers into
 * its constant cells, and fillGeneTerminals enters one set of variable inputs. decodeGene writes
 * just the cells it places, so the grids must be cleared beforehand; the fill steps take an empty
 * cell as the end of a level.
 */
#include "expression/decode.hpp"

#include <algorithm>

namespace gep {

namespace {

GeneShape shapeOf(const ExpressionGrid& grid) { return {grid.levels, grid.slots}; }

}  // namespace

// Reads the gene breadth first: the arities on one level add up to the number of cells on the
// next. A symbol of arity 2 followed by two of arity 0 gives needed = 1, then 2, then 0, and
// decoding ends after three positions; later codes of the gene go unread.
void decodeGene(const Settings& settings, GeneShape shape, const SymbolCode* codes, std::int32_t length,
                std::int32_t start, Symbol* cells, double* values) {
    const SymbolTable& table = settings.symbols;
    const bool layered = settings.constants > 0;
    std::int32_t position = start;
    std::int32_t needed = 1;
    for (std::int32_t level = 0; level < shape.levels; ++level) {
        std::int32_t placed = 0;
        std::int32_t children = 0;
        for (std::int32_t slot = 0; slot < shape.slots && position < length; ++slot) {
            const Symbol symbol = layered ? cellCharacter(settings, position % settings.geneLength, codes[position])
                                        : codeToSymbol(table, codes[position]);
            const std::int32_t arity = table.arityOf(symbol);
            if (arity >= 0) {
                cells[level * shape.slots + slot] = symbol;
                // Holds the code for now; the fill steps overwrite it in constant and variable
                // cells.
                values[level * shape.slots + slot] = static_cast<double>(codes[position]);
                ++placed;
                children += arity;
            }
            // Advances past a symbol of negative arity too: it uses up a slot and a position but
            // leaves its cell empty and does not count as placed.
            ++position;
            if (placed == needed) break;
        }
        needed = children;
        // A level that needs no cells must not be entered, since `placed` is compared after a cell
        // is filled and would already be 1.
        if (needed == 0 || position >= length) return;
    }
}

// `gene` points at the gene's first code, not the row's. `next` numbers the constant cells in
// level order, so the first takes constant 0 and the second constant 1; from number dcLength on,
// cells keep the value decodeGene left.
void fillGeneConstants(const Settings& settings, GeneShape shape, const SymbolCode* gene,
                       std::span<const double> table, const Symbol* cells, double* values) {
    std::int32_t next = 0;
    for (std::int32_t level = 0; level < shape.levels && cells[level * shape.slots] != emptyCell; ++level) {
        for (std::int32_t slot = 0; slot < shape.slots; ++slot) {
            const Symbol cell = cells[level * shape.slots + slot];
            if (cell == emptyCell) break;
            if (cell == constantTerminal && next < settings.dcLength) {
                values[level * shape.slots + slot] = geneConstant(settings, gene, table, next++);
            }
        }
    }
}

void clearGrids(ExpressionGrid& expressions, ValueGrid& values) {
    std::fill(expressions.cells.begin(), expressions.cells.end(), emptyCell);
    std::fill(values.cells.begin(), values.cells.end(), 0.0);
}

namespace {

void decodeRowWith(const Settings& settings, std::span<const SymbolCode> codes, std::span<const double> table,
                   std::int32_t individual, ExpressionGrid& expressions, ValueGrid& values) {
    const auto length = static_cast<std::int32_t>(std::min(codes.size(), static_cast<std::size_t>(settings.chromosomeLength)));
    for (std::int32_t gene = 0; gene < settings.genes; ++gene) {
        Symbol* cells = expressions.gene(individual, gene);
        double* cellValues = values.gene(individual, gene);
        // Clears this individual's gene alone, so one row can be decoded again while the others
        // keep their contents.
        std::fill(cells, cells + expressions.geneCells(), emptyCell);
        std::fill(cellValues, cellValues + values.geneCells(), 0.0);
        decodeGene(settings, shapeOf(expressions), codes.data(), length, gene * settings.geneLength, cells, cellValues);
        if (settings.constants > 0) {
            fillGeneConstants(settings, shapeOf(expressions), codes.data() + gene * settings.geneLength, table, cells,
                              cellValues);
        }
    }
}

}  // namespace

void decodeIndividual(const Settings& settings, const Population& population, std::int32_t individual,
                      ExpressionGrid& expressions, ValueGrid& values) {
    decodeRowWith(settings, population.codeRow(individual), population.refined, individual, expressions, values);
}

void decodeRow(const Settings& settings, const Chromosome& chromosome, std::int32_t individual,
               ExpressionGrid& expressions, ValueGrid& values) {
    decodeRowWith(settings, chromosome.codes, chromosome.constants, individual, expressions, values);
}

void decodePopulation(const Settings& settings, const Population& population, ExpressionGrid& expressions,
                      ValueGrid& values) {
    // One clearing covers all genes, so the loop below can call decodeGene directly.
    clearGrids(expressions, values);
    for (std::int32_t individual = 0; individual < population.rows; ++individual) {
        const auto codes = population.codeRow(individual);
        for (std::int32_t gene = 0; gene < settings.genes; ++gene) {
            decodeGene(settings, shapeOf(expressions), codes.data(), population.length, gene * settings.geneLength,
                       expressions.gene(individual, gene), values.gene(individual, gene));
            if (settings.constants > 0) {
                fillGeneConstants(settings, shapeOf(expressions), codes.data() + gene * settings.geneLength,
                                  population.refined, expressions.gene(individual, gene), values.gene(individual, gene));
            }
        }
    }
}

// Overwrites variable cells only, leaving symbols and constants as they are, so it can be repeated
// with other inputs. `inputs` is indexed by variable number.
void fillGeneTerminals(const SymbolTable& table, GeneShape shape, const Symbol* cells, double* values,
                       const double* inputs) {
    for (std::int32_t level = 0; level < shape.levels && cells[level * shape.slots] != emptyCell; ++level) {
        for (std::int32_t slot = 0; slot < shape.slots; ++slot) {
            const Symbol cell = cells[level * shape.slots + slot];
            if (cell == emptyCell) break;
            const std::int32_t variable = table.variableOf(cell);
            if (variable >= 0) values[level * shape.slots + slot] = inputs[variable];
        }
    }
}

void fillTerminals(const SymbolTable& table, const ExpressionGrid& expressions, ValueGrid& values,
                   const double* inputs) {
    for (std::int32_t individual = 0; individual < expressions.individuals; ++individual) {
        // An empty root in the first gene makes the whole individual count as empty; its other
        // genes are not looked at.
        if (expressions.at(individual, 0, 0, 0) == emptyCell) continue;
        for (std::int32_t gene = 0; gene < expressions.genes; ++gene) {
            fillGeneTerminals(table, shapeOf(expressions), expressions.gene(individual, gene),
                              values.gene(individual, gene), inputs);
        }
    }
}

// Joins the cells of one level across all genes without a separator: a, a in one gene and b in the
// next give "aab". A level with no cells gives an empty string.
std::string levelLine(const ExpressionGrid& expressions, std::int32_t individual, std::int32_t level) {
    std::string line;
    for (std::int32_t gene = 0; gene < expressions.genes; ++gene) {
        for (std::int32_t slot = 0; slot < expressions.slots; ++slot) {
            const Symbol cell = expressions.at(individual, gene, level, slot);
            if (cell != emptyCell) appendSymbolText(line, cell);
        }
    }
    return line;
}

}  // namespace gep
