#pragma once

#include <cstdint>
#include <vector>

#include "population/population.hpp"
#include "random/random.hpp"

namespace gep {

// Distinct individuals in the order in which they were drawn.
struct PickList {
    std::vector<std::int32_t> entries;
    bool contains(std::int32_t individual) const;
};

// Draws individuals from 0 to population - 1 until `count` distinct ones have come up; a
// repeated draw is spent.
void pickDistinct(std::int32_t count, std::int32_t population, RandomGenerator& generator, PickList& picks);

// Completes the staging array with the rows of the individuals not in `picks`, then copies the
// whole array into the code array.
template <typename Cell>
void commitStaging(const PickList& picks, Staging<Cell>& staging, Population& population);

// How an operator writes its new rows; each gives the same code array.
// `WholeBufferStaging` clears the operator's staging array, has the picked rows written into it,
// completes it with every other row and copies all of it back. With `PickedRowStaging` the
// operator rewrites the picked rows in place instead, since each is read only for its own new
// row (or, in recombination, for its pair's).
struct WholeBufferStaging {
    template <typename Cell>
    static void clear(Staging<Cell>& staging);
    template <typename Cell>
    static void commit(const PickList& picks, Staging<Cell>& staging, Population& population) {
        commitStaging(picks, staging, population);
    }
};
// Selection, likewise, copies whole staging rows back (`WholeBufferStaging`) or builds the new
// code array in a full-width buffer and exchanges the two (`PickedRowStaging`).
struct PickedRowStaging {};

}  // namespace gep
