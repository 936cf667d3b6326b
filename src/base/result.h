#pragma once
// A value or an error, for results that cross module edges. Exceptions are kept
// for what the program cannot go on from.

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace base {

template <typename E>
struct Err {
    E error;
};

template <typename E>
Err<std::decay_t<E>> err(E&& error) {
    return Err<std::decay_t<E>>{std::forward<E>(error)};
}
inline Err<std::string> err(const char* error) { return Err<std::string>{error}; }

template <typename T, typename E = std::string>
class [[nodiscard]] Result {
public:
    using value_type = T;
    using error_type = E;

    Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
    template <typename U>
        requires std::is_convertible_v<U, E>
    Result(Err<U> e) : data_(std::in_place_index<1>, std::move(e.error)) {}

    bool ok() const noexcept { return data_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(data_); }
    const T& value() const& { assert(ok()); return std::get<0>(data_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(data_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    E& error() & { assert(!ok()); return std::get<1>(data_); }
    const E& error() const& { assert(!ok()); return std::get<1>(data_); }
    E&& error() && { assert(!ok()); return std::get<1>(std::move(data_)); }

private:
    std::variant<T, E> data_;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
public:
    using value_type = void;
    using error_type = E;

    Result() = default;
    template <typename U>
        requires std::is_convertible_v<U, E>
    Result(Err<U> e) : error_(std::move(e.error)), failed_(true) {}

    bool ok() const noexcept { return !failed_; }
    explicit operator bool() const noexcept { return ok(); }

    E& error() & { assert(failed_); return error_; }
    const E& error() const& { assert(failed_); return error_; }
    E&& error() && { assert(failed_); return std::move(error_); }

private:
    E error_{};
    bool failed_ = false;
};

}  // namespace base

// Propagation: on an error the enclosing function returns it at once (as an Err, which
// converts to any Result whose error type it fits).
//   TRY(expr);              for a Result whose value is not needed
//   TRY_BIND(name, expr);   declares `auto name` holding the value
#define TRY(expr)                                                            \
    do {                                                                     \
        auto&& try_result_ = (expr);                                         \
        if (!try_result_) return ::base::err(std::move(try_result_).error()); \
    } while (0)
#define TRY_BIND(name, expr)                                               \
    auto name##_result_ = (expr);                                          \
    if (!name##_result_) return ::base::err(std::move(name##_result_).error()); \
    auto name = std::move(name##_result_).value()

// The shell's code names these as its own (shell::Result); the shell grew up around them.
namespace shell {
using base::Err;
using base::err;
using base::Result;
}  // namespace shell
