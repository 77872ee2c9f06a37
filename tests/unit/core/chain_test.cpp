// chain_test.cpp - counting and searching chains that may close into a loop.
#include "core/chain.h"

#include <gtest/gtest.h>

#include <vector>

namespace vrx {
namespace {

struct Node {
    Node* next = nullptr;
    Node* Next() const { return next; }
};

// `count` nodes linked in a row; the last links back to node `loopTo`
// (-1: the chain ends in none).
std::vector<Node> BuildChain(int count, int loopTo) {
    std::vector<Node> nodes(static_cast<size_t>(count));
    for (int i = 0; i + 1 < count; ++i) nodes[i].next = &nodes[i + 1];
    if (count > 0 && loopTo >= 0) nodes[count - 1].next = &nodes[loopTo];
    return nodes;
}

TEST(ChainTest, CountsEveryDistinctNodeOnceWhateverTheShape) {
    struct Case {
        int count;
        int loopTo;
    };
    const Case cases[] = {
        {1, -1}, {2, -1}, {7, -1}, {100, -1},  // ends in none
        {1, 0},                                // a node linked to itself
        {2, 0},  {2, 1},                       // a loop of two; a tail of one, then itself
        {5, 0},  {5, 2}, {5, 4},               // loops at the start, the middle, the end
        {64, 31}, {65, 0}, {129, 128},         // around the doubling windows
    };
    for (const Case& c : cases) {
        std::vector<Node> nodes = BuildChain(c.count, c.loopTo);
        EXPECT_EQ(DistinctChainLength(&nodes[0]), static_cast<uint64_t>(c.count))
            << c.count << " nodes, loop to " << c.loopTo;
    }
    EXPECT_EQ(DistinctChainLength(static_cast<const Node*>(nullptr)), 0u);
}

TEST(ChainTest, FindsOnlyNodesOnTheChainAndEndsOnALoop) {
    std::vector<Node> looped = BuildChain(6, 3);
    Node stranger;
    for (const Node& node : looped) EXPECT_TRUE(ChainContains(&looped[0], &node));
    EXPECT_FALSE(ChainContains(&looped[0], &stranger));
    EXPECT_FALSE(ChainContains(&looped[2], &looped[0]));
    EXPECT_FALSE(ChainContains(&looped[0], static_cast<const Node*>(nullptr)));
    EXPECT_FALSE(ChainContains(static_cast<const Node*>(nullptr), &stranger));
}

}  // namespace
}  // namespace vrx
