/*
 * Result<T> keeps the value at variant index 0 and the Error at index 1, so ok() is just an index
 * test; Result<void> keeps only an optional Error, whose absence means success.
 */
#pragma once
// Errors as values: an operation either yields its value or an Error with a text.
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace lumora::fw {

struct Error {
  std::string text;
};

inline Error fail(std::string text) { return Error{std::move(text)}; }

template <class T = void>
class [[nodiscard]] Result {
 public:
  // Both constructors are implicit, so a function can return a plain T or fail(...) directly.
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // std::get throws std::bad_variant_access when called on a failed result.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : e_(std::move(error)) {}

  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Call only when ok() is false.
  const Error& error() const { return *e_; }

 private:
  std::optional<Error> e_;
};

inline Result<void> success() { return {}; }

}  // namespace lumora::fw
