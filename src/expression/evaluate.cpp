#include "expression/evaluate.hpp"

#include <cmath>

namespace gep {

namespace {

bool withinLimit(double value) { return value >= -valueLimit && value <= valueLimit; }

bool isWhole(double value) { return std::fmod(value, 1.0) == 0.0; }

std::optional<double> checked(double value) {
    if (!withinLimit(value)) return std::nullopt;
    return value;
}

}  // namespace

std::optional<double> applyFunction(char symbol, double x, double y) {
    switch (symbol) {
        case 'Q':
            if (x < 0) return std::nullopt;
            return std::sqrt(x);
        case 'F': return std::floor(x);
        case 'T': return std::ceil(x);
        case 'E': {
            const double result = std::exp(x);
            if (!(result <= valueLimit)) return std::nullopt;
            return result;
        }
        case 'L':
            if (!(x > 0)) return std::nullopt;
            return std::log(x);
        case '*': return checked(x * y);
        case '/':
            if (y == 0.0) return std::nullopt;
            return checked(x / y);
        case '%': {
            if (!isWhole(x) || !isWhole(y)) return std::nullopt;
            if (std::fabs(x) > remainderOperandLimit || std::fabs(y) > remainderOperandLimit) return std::nullopt;
            if (y == 0.0) return std::nullopt;
            return static_cast<double>(static_cast<std::int32_t>(x) % static_cast<std::int32_t>(y));
        }
        case 'P':
            if (x == 0.0 && y < 0) return std::nullopt;
            if (x < 0 && !isWhole(y)) return std::nullopt;
            return checked(std::pow(x, y));
        case '+': return checked(x + y);
        case '-': return checked(x - y);
        default: return std::nullopt;
    }
}

std::optional<double> evaluateGene(const GeneGrid& cells, GeneValues& values) {
    if (cells[0][0] == emptyCell) return std::nullopt;
    for (std::int32_t child = gridLevels - 1; child >= 1; --child) {
        if (cells[child][0] == emptyCell) continue;
        const std::int32_t parent = child - 1;
        std::int32_t cursor = 0;
        for (std::int32_t slot = 0; slot < gridSlots; ++slot) {
            const char symbol = cells[parent][slot];
            const std::int32_t arity = arityOf(symbol);
            if (arity <= 0) continue;
            if (cursor + arity > gridSlots) return std::nullopt;
            for (std::int32_t k = 0; k < arity; ++k) {
                if (cells[child][cursor + k] == emptyCell) return std::nullopt;
            }
            const double x = values[child][cursor];
            const double y = arity == 2 ? values[child][cursor + 1] : 0.0;
            cursor += arity;
            const std::optional<double> result = applyFunction(symbol, x, y);
            if (!result) return std::nullopt;
            values[parent][slot] = *result;
        }
    }
    return values[0][0];
}

void sumGenes(Evaluation& evaluation) {
    for (auto& row : evaluation.caseSums) row.fill(0.0);
    for (std::int32_t individual = 0; individual < populationSize; ++individual) {
        if (evaluation.status[individual] != statusValid) continue;
        for (std::int32_t fitnessCase = 0; fitnessCase < numberOfFitnessCases; ++fitnessCase) {
            double sum = 0.0;
            for (std::int32_t gene = 0; gene < genesPerChromosome; ++gene) {
                sum += evaluation.geneResults[individual][gene][fitnessCase];
            }
            evaluation.caseSums[individual][fitnessCase] = sum;
        }
    }
}

void evaluatePopulation(const ExpressionGrid& expressions, ValueGrid& values, Evaluation& evaluation) {
    for (auto& individual : evaluation.geneResults)
        for (auto& gene : individual) gene.fill(0.0);
    evaluation.status.fill(statusValid);
    for (std::int32_t individual = 0; individual < populationSize; ++individual) {
        if (expressions[individual][0][0][0] == emptyCell) evaluation.status[individual] = statusError;
    }
    for (std::int32_t fitnessCase = 0; fitnessCase < numberOfFitnessCases; ++fitnessCase) {
        fillTerminals(expressions, values, fitnessCaseA[fitnessCase]);
        for (std::int32_t individual = 0; individual < populationSize; ++individual) {
            if (evaluation.status[individual] != statusValid) continue;
            for (std::int32_t gene = 0; gene < genesPerChromosome; ++gene) {
                const std::optional<double> result =
                    evaluateGene(expressions[individual][gene], values[individual][gene]);
                if (!result) {
                    evaluation.status[individual] = statusError;
                    break;
                }
                evaluation.geneResults[individual][gene][fitnessCase] = *result;
            }
        }
    }
    sumGenes(evaluation);
}

}  // namespace gep
