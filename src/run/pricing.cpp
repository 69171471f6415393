// Pricing of given assignments: bitsets at the width of the target tables,
// a linear pass over the target scansets, and for the random baseline a memo
// of each distinct mapped set's nearest distance.
#include "run/pricing.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <stdexcept>
#include <string>
#include <exception>
#include <thread>
#include <unordered_map>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#endif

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

// The bit count of a word by shifts and masks, inline: the baseline x86-64
// has no popcount instruction, and std::popcount is a library call there.
inline std::uint64_t bit_count(std::uint64_t x) {
    x = x - ((x >> 1) & 0x5555555555555555ULL);
    x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
    x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
    return (x * 0x0101010101010101ULL) >> 56;
}

// The least number of differing bits between `word` and any of `targets`.
std::uint64_t fewest_differences(std::uint64_t word, const std::vector<std::uint64_t>& targets) {
    std::uint64_t fewest = 64;
    for (const std::uint64_t target : targets) {
        const std::uint64_t count = bit_count(word ^ target);
        fewest = count < fewest ? count : fewest;
    }
    return fewest;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same with the popcount instruction, on processors that have it (asked
// once through cpuid, which needs no runtime library).
__attribute__((target("popcnt"))) std::uint64_t fewest_differences_popcnt(std::uint64_t word,
                                                                         const std::vector<std::uint64_t>& targets) {
    std::uint64_t fewest = 64;
    for (const std::uint64_t target : targets) {
        const auto count = static_cast<std::uint64_t>(__builtin_popcountll(word ^ target));
        fewest = count < fewest ? count : fewest;
    }
    return fewest;
}

bool has_popcount_instruction() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_POPCNT) != 0;
}
#else
std::uint64_t fewest_differences_popcnt(std::uint64_t word, const std::vector<std::uint64_t>& targets) {
    return fewest_differences(word, targets);
}

bool has_popcount_instruction() { return false; }
#endif

// Word -> nearest distance (at most 64), for words of bits 1..kKeyBits: the
// key (the word without its bit 0, which stands for no table as ids count
// from 1) and the distance share one slot, so that the memo of a baseline
// (some 100,000 words) stays small in the cache: 4 bytes a slot for targets
// of up to 25 tables, 8 up to 55. The slot of all ones marks an empty one
// (no distance reaches 127).
template <typename Slot, int kKeyBits>
class WordMemo {
public:
    WordMemo() { grow(); }
    // The distance of `word`, computed by `nearest` on first sight.
    template <typename Nearest>
    std::uint64_t get(std::uint64_t word, Nearest&& nearest) {
        const auto key = static_cast<Slot>(word >> 1);
        std::size_t i = slot(key);
        for (;; i = (i + 1) & mask_) {
            const Slot entry = slots_[i];
            if (entry == kEmpty) break;
            if ((entry & kKeyMask) == key) return entry >> kKeyBits;
        }
        const std::uint64_t value = nearest(word);
        slots_[i] = static_cast<Slot>(key | (static_cast<Slot>(value) << kKeyBits));
        if (2 * ++size_ > slots_.size()) grow();
        return value;
    }

private:
    static constexpr Slot kEmpty = static_cast<Slot>(~Slot{0});
    static constexpr Slot kKeyMask = static_cast<Slot>((Slot{1} << kKeyBits) - 1);
    std::size_t slot(Slot key) const {
        return static_cast<std::size_t>((static_cast<std::uint64_t>(key) * 0x9e3779b97f4a7c15ULL) >> 24) & mask_;
    }
    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(std::max<std::size_t>(1 << 12, 2 * old.size()), kEmpty);
        mask_ = slots_.size() - 1;
        for (const Slot entry : old) {
            if (entry == kEmpty) continue;
            std::size_t i = slot(entry & kKeyMask);
            while (slots_[i] != kEmpty) i = (i + 1) & mask_;
            slots_[i] = entry;
        }
    }
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
};

using NarrowMemo = WordMemo<std::uint32_t, 25>;
using WideMemo = WordMemo<std::uint64_t, 55>;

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
    if (bitset_words(n_target_tables_) == 1 && !targets_.empty()) {
        // Every set of targets fits one word: no bitset is allocated.
        std::vector<std::uint64_t> target_words;
        target_words.reserve(targets_.size());
        for (const Scanset& target : targets_) target_words.push_back(target.bits[0]);
        std::vector<std::uint64_t> counts(targets_.size());
        for (std::uint64_t k = 0; k < scansets_.size(); ++k) {
            std::uint64_t word = 0;
            for (const std::uint64_t table : scansets_[k]) word |= std::uint64_t{1} << assignment[table];
            const std::uint64_t folded = scansets_[k].size() - bit_count(word);
            std::uint64_t fewest = std::numeric_limits<std::uint64_t>::max();
            for (std::size_t q = 0; q < target_words.size(); ++q) {
                counts[q] = bit_count(word ^ target_words[q]);
                fewest = std::min(fewest, counts[q]);
            }
            ScansetPrice& price = prices[k];
            price.distance = static_cast<double>(fewest + folded);
            for (std::size_t q = 0; q < counts.size(); ++q) {
                if (counts[q] == fewest) price.nearest.push_back(q);
            }
        }
        return prices;
    }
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

double Pricing::random_baseline(PythonRandom& random, std::uint64_t samples, std::uint64_t n_threads) const {
    if (samples == 0) return 0.0;
    if (n_target_tables_ == 0 || n_target_tables_ > std::numeric_limits<std::uint32_t>::max()) {
        throw std::invalid_argument("the random baseline draws among 1..2**32-1 target tables, not " +
                                    std::to_string(n_target_tables_));
    }
    // Samples are drawn in order on this thread, a block of one per lane,
    // and priced on the lanes at once; each sample's total is kept, and the
    // totals are summed in sample order, so the figure does not depend on
    // the number of threads.
    const std::uint64_t lanes = std::clamp<std::uint64_t>(n_threads, 1, samples);
    std::vector<std::vector<std::uint64_t>> assignments(lanes, std::vector<std::uint64_t>(n_tables_ + 1, 0));
    std::vector<double> totals(samples, 0.0);

    // When every set of targets fits one word (ids up to 55), no bitset is
    // allocated, and the nearest distance of each word seen is remembered;
    // equal target scansets are one candidate.
    const bool words = n_target_tables_ <= 55;
    std::vector<std::uint64_t> target_words;
    if (words) {
        for (const Scanset& target : targets_) target_words.push_back(target.bits[0]);
        std::sort(target_words.begin(), target_words.end());
        target_words.erase(std::unique(target_words.begin(), target_words.end()), target_words.end());
    }
    const bool narrow = n_target_tables_ <= 25;
    std::vector<NarrowMemo> narrow_memos(words && narrow ? lanes : 0);
    std::vector<WideMemo> wide_memos(words && !narrow ? lanes : 0);
    const bool popcount_instruction = words && has_popcount_instruction();
    std::vector<std::unordered_map<std::vector<std::uint64_t>, double, WordsHash>> memos(words ? 0 : lanes);

    // Folded tables are added to the nearest distance of the distinct
    // targets, as they do not change which target scanset is nearest.
    auto price = [&](std::uint64_t lane) {
        const std::vector<std::uint64_t>& assignment = assignments[lane];
        double total = 0.0;
        for (std::uint64_t k = 0; k < scansets_.size(); ++k) {
            double distance = empty_tree_distance;
            if (words) {
                std::uint64_t word = 0;
                for (const std::uint64_t table : scansets_[k]) word |= std::uint64_t{1} << assignment[table];
                if (!target_words.empty()) {
                    auto nearest_of = [&](std::uint64_t w) {
                        return popcount_instruction ? fewest_differences_popcnt(w, target_words)
                                                    : fewest_differences(w, target_words);
                    };
                    const std::uint64_t nearest = narrow ? narrow_memos[lane].get(word, nearest_of)
                                                         : wide_memos[lane].get(word, nearest_of);
                    distance = static_cast<double>(nearest) +
                               static_cast<double>(scansets_[k].size() - bit_count(word));
                }
            } else {
                Scanset m = mapped(k, assignment);
                const std::uint64_t folded = m.surplus;
                m.surplus = 0;
                auto found = memos[lane].find(m.bits);
                if (found == memos[lane].end()) found = memos[lane].emplace(m.bits, nearest_distance(m)).first;
                distance = targets_.empty() ? found->second : found->second + static_cast<double>(folded);
            }
            total += static_cast<double>(counters_[k]) * distance;
        }
        return total;
    };

    for (std::uint64_t first = 0; first < samples; first += lanes) {
        const std::uint64_t block = std::min(lanes, samples - first);
        for (std::uint64_t lane = 0; lane < block; ++lane) {
            for (std::uint64_t t = 1; t <= n_tables_; ++t) {
                assignments[lane][t] = random.randint_from_1(n_target_tables_);
            }
        }
        std::vector<std::thread> helpers;
        std::vector<std::exception_ptr> errors(block);
        for (std::uint64_t lane = 1; lane < block; ++lane) {
            helpers.emplace_back([&, lane] {
                try {
                    totals[first + lane] = price(lane);
                } catch (...) {
                    errors[lane] = std::current_exception();
                }
            });
        }
        try {
            totals[first] = price(0);
        } catch (...) {
            errors[0] = std::current_exception();
        }
        for (std::thread& helper : helpers) helper.join();
        for (const std::exception_ptr& error : errors) {
            if (error) std::rethrow_exception(error);
        }
    }
    double sum = 0.0;
    for (const double total : totals) sum += total;
    return sum / static_cast<double>(samples);
}

}  // namespace corvanta
