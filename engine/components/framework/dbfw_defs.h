// What the definition lists of a dataset (field and index definitions)
// share: a handler told of every change a program makes to the list, and a
// scope in which the dataset reads the list again from its source without
// telling the handler, because such a refresh is no change of the
// definitions themselves.
#pragma once

#include <cstdint>
#include <functional>

namespace halvo::dbfw {

class DefCollection {
public:
    DefCollection() = default;
    // A copy takes the items only: the handler and any refresh in progress
    // belong to the list they were set on.
    DefCollection(const DefCollection&) {}
    DefCollection& operator=(const DefCollection&) { return *this; }

    // Called after each change made outside a Refresh scope.
    std::function<void()> OnChange;

    // While alive, changes of the list are the dataset's own refresh.
    class Refresh {
    public:
        explicit Refresh(DefCollection& defs) : defs_(defs) { ++defs_.refreshing_; }
        ~Refresh() { --defs_.refreshing_; }
        Refresh(const Refresh&) = delete;
        Refresh& operator=(const Refresh&) = delete;

    private:
        DefCollection& defs_;
    };

protected:
    ~DefCollection() = default;
    void Changed() {
        if (refreshing_ == 0 && OnChange) OnChange();
    }

private:
    std::int32_t refreshing_ = 0;
};

}  // namespace halvo::dbfw
