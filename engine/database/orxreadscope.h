// A read of a catalog or configuration file held for a scope.
#pragma once

namespace halvo {

// StartRead now, FinishRead when the scope ends; a failure of the finish is
// dropped so that the scope's own outcome is the one the caller sees.
template <class TManager>
class TORXReadScope {
public:
    explicit TORXReadScope(TManager& manager) : manager_(manager) { manager_.StartRead(); }
    ~TORXReadScope() {
        try {
            manager_.FinishRead();
        } catch (...) {
        }
    }
    TORXReadScope(const TORXReadScope&) = delete;
    TORXReadScope& operator=(const TORXReadScope&) = delete;

private:
    TManager& manager_;
};

}  // namespace halvo
