/*
 * Collects named values into a JSON object and runs components in order. Host keeps started_ as
 * the count of running components: Start raises it after each success and Stop lowers it to 0, so
 * a repeated call of either finds nothing left to do. ReadyJson lets each added component, running
 * or not, describe itself into one ReadyLine.
 */
#include "devserver/component.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace devserver {

void ReadyLine::Add(std::string key, std::string value) {
  fields_.emplace_back(std::move(key), std::move(value));
}

void ReadyLine::Add(std::string key, std::int64_t value) {
  fields_.emplace_back(std::move(key), value);
}

std::string ReadyLine::ToJson() const {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  for (const auto& [key, value] : fields_) {
    writer.Key(key.c_str(), static_cast<rapidjson::SizeType>(key.size()));
    if (const auto* text = std::get_if<std::string>(&value)) {
      writer.String(text->c_str(), static_cast<rapidjson::SizeType>(text->size()));
    } else {
      writer.Int64(std::get<std::int64_t>(value));
    }
  }
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

Host::~Host() { Stop(); }

void Host::Add(std::unique_ptr<Component> component) {
  components_.push_back(std::move(component));
}

base::Status Host::Start() {
  for (; started_ < components_.size(); ++started_) {
    base::Status status = components_[started_]->Start();
    if (!status) {
      // The failed component is not counted in started_, so the Stop below would pass it over; it
      // is stopped here first.
      components_[started_]->Stop();
      Stop();
      return status;
    }
  }
  return {};
}

void Host::Stop() {
  while (started_ > 0) components_[--started_]->Stop();
}

std::string Host::ReadyJson() const {
  ReadyLine line;
  for (const auto& component : components_) component->Describe(line);
  return line.ToJson();
}

}  // namespace devserver
