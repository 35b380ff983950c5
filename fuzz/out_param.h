// An out-pointer target on the heap, exactly one value wide, filled with a
// sentinel so a write on a failed call shows.
#ifndef HALVO_FUZZ_OUT_PARAM_H
#define HALVO_FUZZ_OUT_PARAM_H

#include <cstring>
#include <memory>

namespace fuzz_commands {

template <typename T>
class OutParam {
public:
    explicit OutParam(bool null_out) : null_(null_out), value_(std::make_unique<T>()) {
        std::memset(value_.get(), 0xA7, sizeof(T));
        std::memcpy(&sentinel_, value_.get(), sizeof(T));
    }
    T* get() { return null_ ? nullptr : value_.get(); }
    T value() const { return *value_; }
    bool untouched() const { return std::memcmp(value_.get(), &sentinel_, sizeof(T)) == 0; }
    bool is_null() const { return null_; }

private:
    bool null_;
    std::unique_ptr<T> value_;
    T sentinel_{};
};

}  // namespace fuzz_commands

#endif
