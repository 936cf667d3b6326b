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

// The value of a result, or the end of the calling function with the result's error (as
// its own Result). An expression (a GCC/Clang statement expression, pedantic-clean under
// __extension__): `auto x = TRY(f());`, or `TRY(g());` for a result without a value.
#define TRY(expr)                                                      \
    __extension__({                                                    \
        auto&& try_result_ = (expr);                                   \
        if (!try_result_) return ::base::err(std::move(try_result_).error()); \
        ::base::take_value(std::move(try_result_));                    \
    })

namespace base {
// What TRY gives back of a result.
template <typename T, typename E>
T take_value(Result<T, E>&& result) {
    return std::move(result).value();
}
template <typename E>
void take_value(Result<void, E>&&) {}
}  // namespace base
