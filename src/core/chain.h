// chain.h - walks over singly linked chains that a caller may have built wrong.
//
// The library's heap objects (texts, byte records, paths) link into chains
// through a next pointer that callers set, read with their Next() member. A
// chain that a caller closed into a loop must still end every walk, and no
// object on it may be freed twice. These helpers count the distinct objects
// of a chain (Brent's cycle finding: no memory, two passes at most), look
// for one object among them, and visit each of them once.
#pragma once

#include <cstdint>

namespace vrx {

/// The number of distinct objects from `first` along Next(): the whole chain
/// when it ends in none, or the objects up to where it first comes back to
/// one it has passed. 0 for a chain of none.
template <typename Node>
uint64_t DistinctChainLength(const Node* first) noexcept {
    if (first == nullptr) return 0;
    // Brent: the hare runs ahead in windows of doubling length; the tortoise
    // waits at the start of each window
    uint64_t power = 1;
    uint64_t lambda = 1;
    const Node* tortoise = first;
    const Node* hare = first->Next();
    uint64_t walked = 1;
    while (hare != nullptr && hare != tortoise) {
        if (power == lambda) {
            tortoise = hare;
            power *= 2;
            lambda = 0;
        }
        hare = hare->Next();
        ++lambda;
        ++walked;
    }
    if (hare == nullptr) return walked;
    // a loop of lambda objects: find where it starts (mu objects before it)
    const Node* lead = first;
    for (uint64_t i = 0; i < lambda; ++i) lead = lead->Next();
    const Node* trail = first;
    uint64_t mu = 0;
    while (trail != lead) {
        trail = trail->Next();
        lead = lead->Next();
        ++mu;
    }
    return mu + lambda;
}

/// Calls `visit(object)` once for each distinct object from `first`, in
/// chain order, until it answers true; the object it answered true for, or
/// none. Each link is read before its object is visited, so that `visit`
/// may destroy and free the object (answering false).
template <typename Node, typename Visit>
Node* VisitDistinct(Node* first, Visit visit) noexcept {
    const uint64_t count = DistinctChainLength(static_cast<const Node*>(first));
    Node* at = first;
    for (uint64_t i = 0; i < count; ++i) {
        Node* following = at->Next();
        if (visit(at)) return at;
        at = following;
    }
    return nullptr;
}

/// True when `wanted` is one of the distinct objects from `first`.
template <typename Node>
bool ChainContains(const Node* first, const Node* wanted) noexcept {
    if (wanted == nullptr) return false;
    return VisitDistinct(first, [wanted](const Node* at) { return at == wanted; }) != nullptr;
}

}  // namespace vrx
