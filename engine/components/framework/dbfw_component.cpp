// The component base: owned children, insertion and removal reports, free
// subscriptions and the loading flag.
#include "dbfw_component.h"

#include <algorithm>

namespace halvo::dbfw {

namespace {

void Erase(std::vector<Component*>& list, Component* item) {
    auto it = std::find(list.begin(), list.end(), item);
    if (it != list.end()) list.erase(it);
}

}  // namespace

Component::Component(Component* owner) {
    if (owner != nullptr) owner->InsertComponent(*this);
}

Component::~Component() {
    destroying_ = true;
    // Subscribers learn of the going first, while the owner still lists it.
    while (!freeNotifies_.empty()) {
        Component* subscriber = freeNotifies_.back();
        freeNotifies_.pop_back();
        Erase(subscriber->freeNotifies_, this);
        subscriber->Notification(*this, Operation::Remove);
    }
    DestroyComponents();
    if (owner_ != nullptr) owner_->RemoveComponent(*this);
}

void Component::Attach(Component& component) {
    components_.push_back(&component);
    component.owner_ = this;
}

void Component::Detach(Component& component) {
    Erase(components_, &component);
    component.owner_ = nullptr;
}

void Component::InsertComponent(Component& component) {
    if (component.owner_ == this) return;
    if (component.owner_ != nullptr) component.owner_->RemoveComponent(component);
    Attach(component);
    Notification(component, Operation::Insert);
}

void Component::RemoveComponent(Component& component) {
    if (component.owner_ != this) return;
    Notification(component, Operation::Remove);
    Detach(component);
}

void Component::DestroyComponents() {
    while (!components_.empty()) {
        Component* last = components_.back();
        // The child leaves the list (with its removal report) as it goes.
        delete last;
    }
}

void Component::FreeNotification(Component& subscriber) {
    if (&subscriber == this) return;
    if (std::find(freeNotifies_.begin(), freeNotifies_.end(), &subscriber) == freeNotifies_.end())
        freeNotifies_.push_back(&subscriber);
    if (std::find(subscriber.freeNotifies_.begin(), subscriber.freeNotifies_.end(), this) ==
        subscriber.freeNotifies_.end())
        subscriber.freeNotifies_.push_back(this);
}

void Component::RemoveFreeNotification(Component& subscriber) {
    Erase(freeNotifies_, &subscriber);
    Erase(subscriber.freeNotifies_, this);
}

void Component::Notification(Component& component, Operation operation) {
    if (operation == Operation::Remove) RemoveFreeNotification(component);
    // A child may free others while it handles the report: walk by index
    // from the end and re-check the bound each step.
    for (std::size_t i = components_.size(); i > 0; --i) {
        if (i > components_.size()) continue;
        components_[i - 1]->Notification(component, operation);
    }
}

void Component::EndLoad() {
    if (loading_) Loaded();
}

}  // namespace halvo::dbfw
