#pragma once
// The owner of one system handle, on every platform: a Windows handle, a
// POSIX descriptor, a socket. Each kind is described by its traits; the
// Windows ones are in win32/win32_api.h, the POSIX ones in posix/descriptor.h.
#include <concepts>
#include <utility>

namespace handles {

// Owns one handle of the kind Traits describe: its type (`Type`), the value
// that stands for none (`None()`), how it is given back (`Close`) and, where
// more than one value means none, which are real handles (`IsValid`). A
// `Close` that returns bool tells whether the system took the handle back
// without an error; `close()` passes that on.
template <class Traits>
class ScopedHandle {
 public:
  using Type = typename Traits::Type;

  ScopedHandle() = default;
  explicit ScopedHandle(Type h) : h_(h) {}
  ~ScopedHandle() { reset(); }
  ScopedHandle(ScopedHandle&& other) noexcept : h_(other.release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

  bool valid() const {
    if constexpr (requires { Traits::IsValid(h_); }) {
      return Traits::IsValid(h_);
    } else {
      return h_ != Traits::None();
    }
  }
  explicit operator bool() const { return valid(); }
  Type get() const { return h_; }
  Type release() { return std::exchange(h_, Traits::None()); }
  void reset(Type h = Traits::None()) {
    if (valid()) Traits::Close(h_);
    h_ = h;
  }
  // Closes the handle now, where a failed close is worth knowing (a file's
  // last written bytes): false when the system reported an error. The
  // handle is given up either way; none held counts as closed.
  bool close()
    requires std::same_as<decltype(Traits::Close(std::declval<Type>())), bool>
  {
    if (!valid()) return true;
    return Traits::Close(release());
  }

 private:
  Type h_ = Traits::None();
};

}  // namespace handles
