#pragma once
// A small tmpfs over a directory, in a mount namespace of the calling thread
// alone, so that it goes with the process whatever happens to the test. Needs
// root; where it cannot be mounted, Mounted() is false and WhyNot() says why.
#include <string>

class SmallFileSystem {
 public:
  // `size` as tmpfs takes it, e.g. "1m".
  SmallFileSystem(const std::string& dir, const std::string& size);
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& WhyNot() const { return why_; }

 private:
  std::string dir_;
  bool mounted_ = false;
  std::string why_;
};
