// A lock agent for the lock tests: it runs one line of a small command
// language against lock managers of one lock file, either in this process
// (a second session sharing the test's file manager) or in a helper process
// started anew from this test program (its own file manager and
// descriptors), so that one table of cases covers both.
//
//   open            open a manager, answer its slot (or E<code>)
//   fill            open managers until one is refused, answer E<code> and the count
//   lock K N T MS   lock type T of object K (c config, u user, l log, t table) number N
//                   with a time-out, answer 1, 0 or E<code>
//   unlock K N T    answer ok or E<code>
//   logwrite P F    append a record of function F to the log file P, answer
//                   the next slot
//   close           close every manager, answer ok
//   die             the helper process ends at once without closing (an
//                   in-process agent closes everything)
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "orxconfig_lockmgr.h"
#include "orxconfig_root.h"

namespace halvo::testing {

// An object whose locks lie where the layout table puts objects of a kind.
class TestLockable : public TORXLockableConfigObject {
public:
    TestLockable(TORXLockObject kind, std::int32_t number, const std::string& name)
        : TORXLockableConfigObject(nullptr), kind_(kind), number_(number) {
        StoreName(name);
    }
    std::string GetTypeName() const override {
        switch (kind_) {
            case TORXLockObject::User: return "user";
            case TORXLockObject::Log: return "log";
            case TORXLockObject::Store: return "store";
            default: return "configuration";
        }
    }
    std::int64_t GetLockOffset(std::uint8_t type) const override {
        return GetLockRangeOffset(kind_, type, number_);
    }
    std::int64_t GetLockLength(std::uint8_t type) const override {
        return GetLockRangeLength(kind_, type);
    }

private:
    TORXLockObject kind_;
    std::int32_t number_;
};

TORXLockObject LockKindOf(char k);

class LockAgent {
public:
    LockAgent(TORXFileManager& files, const std::string& lockFile);
    ~LockAgent();
    std::string Run(const std::string& command);
    TestLockable& Object(char kind, std::int32_t number);

private:
    TORXFileManager& files_;
    std::string lockFile_;
    TORXConfig owner_;
    std::vector<std::unique_ptr<TORXLockManager>> managers_;
    std::map<std::string, std::unique_ptr<TestLockable>> objects_;
};

// The other side of a lock test.
class LockPeer {
public:
    virtual ~LockPeer() = default;
    virtual std::string Ask(const std::string& command) = 0;
    // The peer's session ends without closing anything itself.
    virtual void Die() = 0;
};

std::unique_ptr<LockPeer> InProcessPeer(TORXFileManager& files, const std::string& lockFile);
std::unique_ptr<LockPeer> HelperProcessPeer(const std::string& lockFile);

// Runs the helper side when this program was started as one.
void RunLockHelperIfAsked();

}  // namespace halvo::testing
