#pragma once
// What page messages may hold while they wait for their document: from the hand-over to
// the runtime until the page has taken them (or they failed). Each document has a budget,
// and the documents of one web view together a larger one, so a page that never takes its
// messages cannot grow the program without bound (256 documents of a web view may each
// have a mailbox).
//
// A text shared by several messages of one document (one emit to many listeners) is held
// once and counted once for that document.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>

#include "shell/core/runtime.h"

namespace shell {

inline constexpr std::size_t kMaxHeldBytesPerDocument = 64u * 1024u * 1024u;
inline constexpr std::size_t kMaxHeldBytesPerWebview = 128u * 1024u * 1024u;

class DeliveryBudget {
public:
    // A message's claim on the budgets; released when the last copy goes.
    class Charge;

    DeliveryBudget();

    // Whether the message fits its document's budget and its web view's.
    bool fits(PageTarget page, const PageMessage& message) const;
    // Counts the message until the charge is released; the charge may outlive the budget.
    std::shared_ptr<Charge> charge(PageTarget page, const PageMessage& message);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace shell
