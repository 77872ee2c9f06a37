// chain.h - walks over singly linked chains that a caller may have built wrong.
//
// The library's heap objects (texts, byte records, paths) link into chains
// through a next pointer that callers set. A chain that a caller closed into
// a loop must still end every walk, and no object on it may be freed twice.
// These helpers count the distinct objects of a chain (Brent's cycle finding:
// no memory, two passes at most) and look for one object among them, so that
// a walk never goes past the last distinct object.
#pragma once

#include <cstdint>

namespace vrx {

/// The number of distinct objects from `first` along `next(object)`: the
/// whole chain when it ends in none, or the objects up to where it first
/// comes back to one it has passed. 0 for a chain of none.
template <typename Node, typename NextFn>
uint64_t DistinctChainLength(const Node* first, NextFn next) noexcept {
    if (first == nullptr) return 0;
    // Brent: the hare runs ahead in windows of doubling length; the tortoise
    // waits at the start of each window
    uint64_t power = 1;
    uint64_t lambda = 1;
    const Node* tortoise = first;
    const Node* hare = next(first);
    uint64_t walked = 1;
    while (hare != nullptr && hare != tortoise) {
        if (power == lambda) {
            tortoise = hare;
            power *= 2;
            lambda = 0;
        }
        hare = next(hare);
        ++lambda;
        ++walked;
    }
    if (hare == nullptr) return walked;
    // a loop of lambda objects: find where it starts (mu objects before it)
    const Node* lead = first;
    for (uint64_t i = 0; i < lambda; ++i) lead = next(lead);
    const Node* trail = first;
    uint64_t mu = 0;
    while (trail != lead) {
        trail = next(trail);
        lead = next(lead);
        ++mu;
    }
    return mu + lambda;
}

/// True when `wanted` is one of the distinct objects from `first`.
template <typename Node, typename NextFn>
bool ChainContains(const Node* first, const Node* wanted, NextFn next) noexcept {
    if (wanted == nullptr) return false;
    const uint64_t count = DistinctChainLength(first, next);
    const Node* at = first;
    for (uint64_t i = 0; i < count; ++i, at = next(at)) {
        if (at == wanted) return true;
    }
    return false;
}

}  // namespace vrx
