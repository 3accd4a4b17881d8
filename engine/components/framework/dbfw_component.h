// The component base of the dataset layer: a named object with an owner that
// frees it, and notifications when components come and go.
//
// Ownership: a component made with an owner belongs to it (it must be a heap
// object, made with new); the owner frees its components last first when it
// goes. A component without an owner belongs to whoever made it. Freeing an
// owned component directly is allowed: it leaves its owner's list.
//
// Notifications: inserting a component into an owner, and removing it, is
// reported to the owner, which passes the report on to every component it
// owns (so siblings learn of each other). A component may also subscribe to
// another one's going (FreeNotification); the subscription holds both ways
// and ends when either goes. An insertion is reported from the base
// constructor and a removal from the base destructor: at both moments only
// the base part of the component exists (C++ makes and destroys the derived
// parts after and before it), so handlers compare its address and must not
// use it otherwise.
//
// C++ destroys the derived parts of an object before its base part. A
// derived component whose Notification override must see its own children
// go calls DestroyComponents() in its destructor.
//
// Loading: while a component is being built from a stored description its
// loading flag is set (BeginLoad); EndLoad clears it through Loaded(), which
// derived components override to act on what they remembered meanwhile. No
// stored form exists: a property's declared default is its initial value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halvo::dbfw {

enum class Operation { Insert, Remove };

class Component {
public:
    explicit Component(Component* owner = nullptr);
    virtual ~Component();
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;

    Component* Owner() const { return owner_; }
    std::int32_t ComponentCount() const { return static_cast<std::int32_t>(components_.size()); }
    // The owned component at the index (0 .. ComponentCount() - 1).
    Component* Components(std::int32_t index) const { return components_.at(index); }

    const std::string& Name() const { return name_; }
    virtual void SetName(const std::string& name) { name_ = name; }

    // Takes the component over from its current owner (if any).
    void InsertComponent(Component& component);
    // Gives the component up; it then has no owner and belongs to the caller.
    void RemoveComponent(Component& component);
    // Frees the owned components, last first.
    void DestroyComponents();

    // The subscriber learns of this component's going.
    void FreeNotification(Component& subscriber);
    void RemoveFreeNotification(Component& subscriber);

    // Reports a component inserted into or removed from this one (or a
    // subscribed component that goes). The base ends a subscription to a
    // removed component and passes the report on to the owned components,
    // last first.
    virtual void Notification(Component& component, Operation operation);

    bool Loading() const { return loading_; }
    bool Destroying() const { return destroying_; }
    void BeginLoad() { loading_ = true; }
    // Ends loading: Loaded() runs once and its errors reach the caller.
    void EndLoad();

protected:
    // The base clears the loading flag; overrides call it first.
    virtual void Loaded() { loading_ = false; }
    // Marks the component as going; derived destructors may call it first.
    void MarkDestroying() { destroying_ = true; }

private:
    void Attach(Component& component);
    void Detach(Component& component);

    Component* owner_ = nullptr;
    std::vector<Component*> components_;
    std::vector<Component*> freeNotifies_;
    std::string name_;
    bool loading_ = false;
    bool destroying_ = false;
};

}  // namespace halvo::dbfw
