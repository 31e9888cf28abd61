// A value or an error text. Core code returns these instead of printing or
// exiting; the CLI and the GUI decide how to show the text.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tarvo {

struct Error {
    std::string message;
    // Set when our own output could not be written (a full disk, a folder that
    // cannot be written) rather than the input being wrong: the user then has
    // to make room or choose another folder, not replace the input.
    bool outputFailed = false;
};

// A failure to create or write one of our own files or folders.
inline Error OutputError(std::string message) {
    return Error{std::move(message), true};
}

// Prefixes an error with context as it travels up ("voice stage: " + ...).
inline Error WithContext(std::string context, const Error& error) {
    return Error{std::move(context) + error.message, error.outputFailed};
}

template <typename T>
class [[nodiscard]] Expected {
  public:
    Expected(T value) : state_(std::move(value)) {}
    Expected(Error error) : state_(std::move(error)) {}

    bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const { return std::get<1>(state_); }

  private:
    std::variant<T, Error> state_;
};

// Success or an error text, for operations without a value.
class [[nodiscard]] Status {
  public:
    Status() = default;
    Status(Error error) : error_(std::move(error)), ok_(false) {}

    static Status Ok() { return Status(); }
    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const Error& error() const { return error_; }

  private:
    Error error_;
    bool ok_ = true;
};

}  // namespace tarvo
