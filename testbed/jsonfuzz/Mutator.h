// Inputs made from the seed corpus by stacked mutations. Input i depends only
// on the run's seed, i and the corpus, so a run can be resumed after a fault
// at the input that follows the faulty one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace jsonfuzz {

class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next();
    // 0 to bound - 1; bound above 0.
    std::size_t Below(std::size_t bound) { return static_cast<std::size_t>(Next() % bound); }
    bool OneIn(unsigned n) { return Below(n) == 0; }

private:
    std::uint64_t state_;
};

class Mutator {
public:
    Mutator(std::vector<std::string> corpus, std::uint64_t seed);
    std::string Make(std::int64_t index) const;
    std::size_t CorpusSize() const { return corpus_.size(); }

private:
    void MutateOnce(std::string& input, Random& random) const;
    std::vector<std::string> corpus_;
    std::uint64_t seed_;
};

}  // namespace jsonfuzz
