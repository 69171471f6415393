// Pricing of given assignments: bitsets at the width of the target tables,
// a linear pass over the target scansets, and for the random baseline a memo
// of each distinct mapped set's nearest distance.
#include "run/pricing.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "index/bk_tree.hpp"

namespace corvanta {

namespace {

constexpr std::uint32_t kUpperMask = 0x80000000U;
constexpr std::uint32_t kLowerMask = 0x7fffffffU;

struct WordsHash {
    std::size_t operator()(const std::vector<std::uint64_t>& words) const noexcept {
        std::uint64_t h = 0x9e3779b97f4a7c15ULL;
        for (const std::uint64_t w : words) h = (h ^ w) * 0x100000001b3ULL + (h >> 29);
        return static_cast<std::size_t>(h);
    }
};

// Word -> nearest distance, open addressing. Bit 0 stands for no table (ids
// count from 1), so the word 1 marks an empty slot.
class WordMemo {
public:
    WordMemo() { grow(); }
    double* find(std::uint64_t word) {
        for (std::size_t i = slot(word);; i = (i + 1) & mask_) {
            if (keys_[i] == word) return &values_[i];
            if (keys_[i] == kEmpty) return nullptr;
        }
    }
    double* insert(std::uint64_t word, double value) {
        if (2 * (size_ + 1) > keys_.size()) grow();
        std::size_t i = slot(word);
        while (keys_[i] != kEmpty) i = (i + 1) & mask_;
        keys_[i] = word;
        values_[i] = value;
        ++size_;
        return &values_[i];
    }

private:
    static constexpr std::uint64_t kEmpty = 1;
    std::size_t slot(std::uint64_t word) const {
        return static_cast<std::size_t>((word * 0x9e3779b97f4a7c15ULL) >> 20) & mask_;
    }
    void grow() {
        std::vector<std::uint64_t> keys = std::move(keys_);
        std::vector<double> values = std::move(values_);
        keys_.assign(std::max<std::size_t>(1024, 2 * keys.size()), kEmpty);
        values_.assign(keys_.size(), 0.0);
        mask_ = keys_.size() - 1;
        size_ = 0;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (keys[i] != kEmpty) insert(keys[i], values[i]);
        }
    }
    std::vector<std::uint64_t> keys_;
    std::vector<double> values_;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
};

}  // namespace

PythonRandom::PythonRandom(const std::vector<std::uint64_t>& state) {
    if (state.size() != words_.size() + 1) {
        throw std::invalid_argument("a random state holds 625 values, not " + std::to_string(state.size()));
    }
    for (std::size_t i = 0; i < words_.size(); ++i) {
        if (state[i] > std::numeric_limits<std::uint32_t>::max()) {
            throw std::invalid_argument("a random state's words lie below 2**32");
        }
        words_[i] = static_cast<std::uint32_t>(state[i]);
    }
    if (state.back() > words_.size()) throw std::invalid_argument("a random state's position is at most 624");
    position_ = static_cast<std::uint32_t>(state.back());
}

std::uint32_t PythonRandom::next_word() {
    constexpr std::size_t n = 624;
    constexpr std::size_t m = 397;
    if (position_ >= n) {
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint32_t y = (words_[k] & kUpperMask) | (words_[(k + 1) % n] & kLowerMask);
            words_[k] = words_[(k + m) % n] ^ (y >> 1) ^ ((y & 1U) != 0 ? 0x9908b0dfU : 0U);
        }
        position_ = 0;
    }
    std::uint32_t y = words_[position_++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680U;
    y ^= (y << 15) & 0xefc60000U;
    y ^= y >> 18;
    return y;
}

std::uint64_t PythonRandom::randint_from_1(std::uint64_t n) {
    const int k = std::bit_width(n);  // 1..32
    std::uint64_t r = next_word() >> (32 - k);
    while (r >= n) r = next_word() >> (32 - k);
    return 1 + r;
}

Pricing::Pricing(std::vector<std::uint64_t> counters, const std::vector<std::vector<std::uint64_t>>& scansets,
                 const std::vector<std::vector<std::uint64_t>>& target_scansets, std::uint64_t n_tables,
                 std::uint64_t n_target_tables)
    : counters_(std::move(counters)), scansets_(scansets), n_tables_(n_tables), n_target_tables_(n_target_tables) {
    targets_.reserve(target_scansets.size());
    for (const auto& ids : target_scansets) targets_.push_back(make_scanset(ids, n_target_tables_));
}

void Pricing::check(const std::vector<std::uint64_t>& assignment) const {
    if (assignment.size() != n_tables_ + 1) {
        throw std::invalid_argument("an assignment gives a target to each of the " + std::to_string(n_tables_) +
                                    " tables");
    }
    for (std::uint64_t t = 1; t <= n_tables_; ++t) {
        if (assignment[t] < 1 || assignment[t] > n_target_tables_) {
            throw std::invalid_argument("table " + std::to_string(t) + " is assigned target " +
                                        std::to_string(assignment[t]) + ", outside 1.." +
                                        std::to_string(n_target_tables_));
        }
    }
}

Scanset Pricing::mapped(std::uint64_t k, const std::vector<std::uint64_t>& assignment) const {
    Scanset out;
    out.bits.assign(bitset_words(n_target_tables_), 0);
    std::uint64_t distinct = 0;
    for (const std::uint64_t table : scansets_[k]) {
        const std::uint64_t target = assignment[table];
        std::uint64_t& word = out.bits[target / 64];
        const std::uint64_t bit = std::uint64_t{1} << (target % 64);
        if ((word & bit) == 0) {
            word |= bit;
            ++distinct;
        }
    }
    out.surplus = scansets_[k].size() - distinct;
    return out;
}

double Pricing::nearest_distance(const Scanset& mapped) const {
    if (targets_.empty()) return empty_tree_distance;
    double best = std::numeric_limits<double>::infinity();
    for (const Scanset& target : targets_) best = std::min(best, manhattan_distance(mapped, target));
    return best;
}

double Pricing::total(const std::vector<std::uint64_t>& assignment) const {
    check(assignment);
    double total = 0.0;
    for (std::uint64_t k = 0; k < scansets_.size(); ++k) {
        total += static_cast<double>(counters_[k]) * nearest_distance(mapped(k, assignment));
    }
    return total;
}

std::vector<ScansetPrice> Pricing::scansets(const std::vector<std::uint64_t>& assignment) const {
    check(assignment);
    std::vector<ScansetPrice> prices(scansets_.size());
    std::vector<double> distances(targets_.size());
    for (std::uint64_t k = 0; k < scansets_.size(); ++k) {
        const Scanset m = mapped(k, assignment);
        ScansetPrice& price = prices[k];
        if (targets_.empty()) {
            price.distance = empty_tree_distance;
            continue;
        }
        for (std::size_t q = 0; q < targets_.size(); ++q) distances[q] = manhattan_distance(m, targets_[q]);
        price.distance = *std::min_element(distances.begin(), distances.end());
        for (std::size_t q = 0; q < targets_.size(); ++q) {
            if (distances[q] == price.distance) price.nearest.push_back(q);
        }
    }
    return prices;
}

double Pricing::random_baseline(PythonRandom& random, std::uint64_t samples) const {
    if (samples == 0) return 0.0;
    if (n_target_tables_ == 0 || n_target_tables_ > std::numeric_limits<std::uint32_t>::max()) {
        throw std::invalid_argument("the random baseline draws among 1..2**32-1 target tables, not " +
                                    std::to_string(n_target_tables_));
    }
    // The nearest distance of each distinct set of targets (folded tables
    // are added afterwards, as they do not change which target is nearest).
    std::vector<std::uint64_t> assignment(n_tables_ + 1, 0);
    double totals = 0.0;
    if (bitset_words(n_target_tables_) == 1) {
        // Every set of targets fits one word: no bitset is allocated.
        std::vector<std::uint64_t> target_words;
        target_words.reserve(targets_.size());
        for (const Scanset& target : targets_) target_words.push_back(target.bits[0]);
        WordMemo memo;
        for (std::uint64_t s = 0; s < samples; ++s) {
            for (std::uint64_t t = 1; t <= n_tables_; ++t) assignment[t] = random.randint_from_1(n_target_tables_);
            double total = 0.0;
            for (std::uint64_t k = 0; k < scansets_.size(); ++k) {
                std::uint64_t word = 0;
                for (const std::uint64_t table : scansets_[k]) word |= std::uint64_t{1} << assignment[table];
                double* nearest = memo.find(word);
                if (nearest == nullptr) {
                    double best = empty_tree_distance;
                    if (!target_words.empty()) {
                        int fewest = 64;
                        for (const std::uint64_t target : target_words) {
                            fewest = std::min(fewest, std::popcount(word ^ target));
                        }
                        best = static_cast<double>(fewest);
                    }
                    nearest = memo.insert(word, best);
                }
                const auto folded = scansets_[k].size() - static_cast<std::size_t>(std::popcount(word));
                const double distance = target_words.empty() ? *nearest : *nearest + static_cast<double>(folded);
                total += static_cast<double>(counters_[k]) * distance;
            }
            totals += total;
        }
        return totals / static_cast<double>(samples);
    }
    std::unordered_map<std::vector<std::uint64_t>, double, WordsHash> memo;
    for (std::uint64_t s = 0; s < samples; ++s) {
        for (std::uint64_t t = 1; t <= n_tables_; ++t) assignment[t] = random.randint_from_1(n_target_tables_);
        double total = 0.0;
        for (std::uint64_t k = 0; k < scansets_.size(); ++k) {
            Scanset m = mapped(k, assignment);
            const std::uint64_t folded = m.surplus;
            m.surplus = 0;
            auto found = memo.find(m.bits);
            if (found == memo.end()) found = memo.emplace(m.bits, nearest_distance(m)).first;
            const double distance = targets_.empty() ? found->second : found->second + static_cast<double>(folded);
            total += static_cast<double>(counters_[k]) * distance;
        }
        totals += total;
    }
    return totals / static_cast<double>(samples);
}

}  // namespace corvanta
