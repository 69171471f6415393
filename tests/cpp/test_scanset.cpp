// Scanset construction and the Manhattan distance.
#include <gtest/gtest.h>

#include <stdexcept>

#include "index/scanset.hpp"

using corvanta::make_bitset;
using corvanta::make_scanset;
using corvanta::manhattan_distance;
using corvanta::Scanset;
using Ids = std::vector<std::uint64_t>;

struct WordCountCase {
    std::uint64_t width;
    std::size_t words;
};

// The parameter pairs a width with the word count it must give, so each boundary is reported as
// its own test.
class WordCount : public ::testing::TestWithParam<WordCountCase> {};

// A bitset needs a bit for id 0 as well as for ids up to the width, so the count is width / 64 +
// 1. Width 63 still fits in one word (bits 0..63), and width 64 needs bit 64 and so a second word.
TEST_P(WordCount, IsWidthDiv64PlusOne) {
    EXPECT_EQ(make_bitset({}, GetParam().width).size(), GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(Widths, WordCount,
                         ::testing::Values(WordCountCase{0, 1}, WordCountCase{1, 1}, WordCountCase{63, 1},
                                           WordCountCase{64, 2}, WordCountCase{127, 2},
                                           WordCountCase{128, 3}));

TEST(MakeBitset, SetsEachIdOnceAndKeepsRepeatsInTables) {
    const Scanset s = make_scanset({3, 3, 1}, 10);
    // Ids 3 and 1 set bits 3 and 1, which is 0b1010; the second 3 sets a bit that is already on.
    EXPECT_EQ(s.bits, Ids{0b1010});
    EXPECT_EQ(s.tables, (Ids{3, 3, 1}));
    // The repeated id is not counted here: surplus stays 0 until a caller sets it.
    EXPECT_EQ(s.surplus, 0u);
}

TEST(MakeBitset, IdEqualToAMultipleOf64WidthUsesTheLastWord) {
    // Id 64 is bit 0 of word 1, so the first word stays 0.
    EXPECT_EQ(make_bitset({64}, 64), (Ids{0, 1}));
    EXPECT_EQ(make_bitset({0}, 0), Ids{1});
}

TEST(MakeBitset, IdAboveWidthButInsideTheWordsCounts) {
    // Width 5 has one word: ids up to 63 fit.
    EXPECT_EQ(make_bitset({63}, 5), Ids{std::uint64_t{1} << 63});
    // The empty scanset of the same width has one zero word, so bit 63 is the only difference.
    EXPECT_EQ(manhattan_distance(make_scanset({63}, 5), make_scanset({}, 5)), 1.0);
}

TEST(MakeBitset, RefusesAnIdWithoutABitNamingIdAndWidth) {
    try {
        // Width 63 gives one word with bits 0..63, so 64 is the first id without a bit, while 1 is
        // accepted.
        make_bitset({1, 64}, 63);
        FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("64"), std::string::npos) << what;
        EXPECT_NE(what.find("width 63"), std::string::npos) << what;
    }
    // Width 1000 gives 16 words. The largest id lies far beyond them, and a bound check that added
    // 1 to it would wrap to 0.
    EXPECT_THROW(make_bitset({~std::uint64_t{0}}, 1000), std::invalid_argument);
}

struct DistanceCase {
    Ids a;
    std::uint64_t a_surplus;
    Ids b;
    std::uint64_t b_surplus;
    double expected;
};

class Distance : public ::testing::TestWithParam<DistanceCase> {};

TEST_P(Distance, IsDifferingBitsPlusBothSurplusesAndSymmetric) {
    const auto& c = GetParam();
    // Width 70 gives both sides two words, enough for ids 65 and 66. The surpluses are set by hand
    // afterwards because make_scanset leaves them at 0.
    Scanset a = make_scanset(c.a, 70);
    Scanset b = make_scanset(c.b, 70);
    a.surplus = c.a_surplus;
    b.surplus = c.b_surplus;
    EXPECT_EQ(manhattan_distance(a, b), c.expected);
    EXPECT_EQ(manhattan_distance(b, a), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Distance,
    ::testing::Values(DistanceCase{{1, 2, 3}, 0, {2, 3, 4}, 0, 2.0}, DistanceCase{{1, 2, 3}, 1, {2, 3, 4}, 0, 3.0},
                      DistanceCase{{3, 1, 2}, 0, {2, 3, 1}, 0, 0.0},   // order does not matter
                      DistanceCase{{}, 0, {1, 65, 66}, 2, 5.0},        // empty side: popcount plus surplus
                      DistanceCase{{5}, 3, {5}, 3, 6.0},               // equal bits, both surpluses
                      DistanceCase{{1, 1, 1}, 0, {1}, 0, 0.0}));       // repeats set one bit

// No bits differ, but the surplus counts from both sides, 4 + 4 = 8, so a scanset with a surplus
// is not at distance 0 from itself.
TEST(Distance, SelfDistanceIsTwiceTheSurplus) {
    Scanset a = make_scanset({1, 2}, 8);
    a.surplus = 4;
    EXPECT_EQ(manhattan_distance(a, a), 8.0);
}

TEST(Distance, ExtraWordsOfTheLongerSideCountAllTheirBits) {
    const Scanset short_one = make_scanset({1}, 10);           // 1 word
    const Scanset long_one = make_scanset({1, 70, 130}, 130);  // 3 words
    // Bit 1 is shared; bits 70 and 130 sit in words 1 and 2, which the shorter side does not have,
    // and add 1 each.
    EXPECT_EQ(manhattan_distance(short_one, long_one), 2.0);
    EXPECT_EQ(manhattan_distance(long_one, short_one), 2.0);
}
