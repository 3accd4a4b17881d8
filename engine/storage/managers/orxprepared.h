// What the prepared statement, procedure and script managers share: a
// handle and the parameter list the class makes.
//
// Ownership: the object owns its parameter list, made by Create through the
// class's CreateParams (a subclass calls Create at the end of its
// constructor, where the virtual call reaches it) and freed with the object.
#pragma once

#include <memory>

#include "orxcommon_handles.h"
#include "orxparam.h"

namespace halvo {

class TORXPreparedObject : public TORXHandleObject {
public:
    TORXPreparedObject() = default;
    TORXPreparedObject(const TORXPreparedObject&) = delete;
    TORXPreparedObject& operator=(const TORXPreparedObject&) = delete;

    void Create() { params_ = CreateParams(); }
    TORXParamValues& Params() const { return *params_; }
    bool HasParams() const { return params_ != nullptr; }

    // Local managers make referenced parameter values, remote ones plain ones.
    virtual std::unique_ptr<TORXParamValues> CreateParams() = 0;

private:
    std::unique_ptr<TORXParamValues> params_;
};

}  // namespace halvo
