// A member held on the heap, so that a header can name a feature's state without
// including the feature: `App` declares `Boxed<chat_input::ChatInput> composer;`
// with only a forward declaration in sight, and the sources that touch the
// composer include its header.
//
//   app.composer->text()        // member access through ->
//   chat_input::ChatInput& in = app.composer;   // converts to a reference
//   *app.selection = {};        // the whole value through *
//
// A Boxed<T> always holds a T (default-constructed); it is neither copied nor
// moved. Construction and destruction need T complete, so the owner declares its
// constructor and destructor in the header and defines them where every boxed
// type is complete.
#pragma once

#include <memory>

namespace qarv::app {

template <typename T>
class Boxed {
public:
    Boxed() : value_(std::make_unique<T>()) {}
    Boxed(const Boxed&) = delete;
    Boxed& operator=(const Boxed&) = delete;

    T* operator->() { return value_.get(); }
    const T* operator->() const { return value_.get(); }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    operator T&() { return *value_; }
    operator const T&() const { return *value_; }

private:
    std::unique_ptr<T> value_;
};

}  // namespace qarv::app
