#pragma once

// The development server is a set of components (the repository hosts now; the route service,
// echo endpoints and status host beside them) that the program starts in order, announces in
// one ready line and stops in reverse order.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"

namespace devserver {

// What scripts need to reach the running components: one JSON object on one line.
class ReadyLine {
 public:
  void Add(std::string key, std::string value);
  void Add(std::string key, std::int64_t value);
  std::string ToJson() const;

 private:
  std::vector<std::pair<std::string, std::variant<std::string, std::int64_t>>> fields_;
};

class Component {
 public:
  virtual ~Component() = default;
  virtual base::Status Start() = 0;
  // Safe to call when Start failed or was never called.
  virtual void Stop() = 0;
  virtual void Describe(ReadyLine& line) const = 0;
};

class Host {
 public:
  Host() = default;
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  void Add(std::unique_ptr<Component> component);
  // Starts the components in order; on a failure stops those already started.
  base::Status Start();
  void Stop();
  std::string ReadyJson() const;

 private:
  std::vector<std::unique_ptr<Component>> components_;
  std::size_t started_ = 0;
};

}  // namespace devserver
