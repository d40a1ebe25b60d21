#pragma once

#include <cstdint>
#include <vector>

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

}  // namespace gep
