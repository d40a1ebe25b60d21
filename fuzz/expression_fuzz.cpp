// Arbitrary bytes become population rows of arbitrary characters and codes, which are then
// decoded and evaluated on all ten fitness cases. Built with the address and undefined-behaviour
// sanitizers and container bounds checks, any read or write outside the row or the grids stops it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "expression/evaluate.hpp"
#include "expression/fitness.hpp"

namespace {

// Half of the bytes pick one of the known symbols, so that deep expressions come up often.
constexpr char known[] = "*+-/aQFTEL%P";

char symbolFrom(std::uint8_t byte) {
    return byte < 128 ? known[byte % 12] : static_cast<char>(byte);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static gep::Population population;
    static gep::ExpressionGrid expressions;
    static gep::ValueGrid values;
    static gep::Evaluation evaluation;
    static gep::Scores scores;
    std::size_t next = 0;
    auto take = [&] { return data[next++ % size]; };
    for (auto& row : population.symbols)
        for (auto& symbol : row) symbol = symbolFrom(take());
    for (auto& row : population.codes)
        for (auto& code : row) code = static_cast<std::int8_t>(take());
    gep::decodePopulation(population, expressions, values);
    gep::evaluatePopulation(expressions, values, evaluation);
    gep::scoreFitness(evaluation, scores);
    for (std::int32_t fitness : scores.fitness) {
        if (fitness < 0 || fitness > gep::maximumFitness) std::abort();
    }
    for (const auto& individual : expressions)
        for (const auto& gene : individual)
            for (const auto& level : gene)
                for (char cell : level)
                    if (cell != gep::emptyCell && gep::arityOf(cell) < 0) std::abort();
    return 0;
}
