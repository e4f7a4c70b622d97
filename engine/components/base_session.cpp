#include "engine/components/base_session.h"

#include <algorithm>

#include "engine/core/code_page.h"

TABSSessionNamedObject::TABSSessionNamedObject(int32_t objectID, std::string_view name)
    : ObjectID(objectID), Name(name.substr(0, 255)) {}

void TABSBaseSession::AddNamedObject(std::unique_ptr<TABSSessionNamedObject> object) {
  auto same = [&](const std::unique_ptr<TABSSessionNamedObject>& o) {
    return object->ObjectID != -1 ? o->ObjectID == object->ObjectID
                                  : o->ObjectID == -1 && AnsiSameText(o->Name, object->Name);
  };
  named_objects_.erase(std::remove_if(named_objects_.begin(), named_objects_.end(), same), named_objects_.end());
  const std::string key = AnsiUpperCase(object->Name);
  auto at = std::upper_bound(named_objects_.begin(), named_objects_.end(), key,
                             [](const std::string& k, const auto& o) { return k < AnsiUpperCase(o->Name); });
  named_objects_.insert(at, std::move(object));
}

TABSSessionNamedObject* TABSBaseSession::FindNamedObjectByName(std::string_view name) const {
  const std::string key = AnsiUpperCase(name);
  for (const auto& object : named_objects_)
    if (AnsiUpperCase(object->Name) == key) return object.get();
  return nullptr;
}

TABSSessionNamedObject* TABSBaseSession::FindNamedObjectById(int32_t objectID) const {
  for (const auto& object : named_objects_)
    if (object->ObjectID == objectID) return object.get();
  return nullptr;
}

void TABSBaseSession::RemoveNamedObject(int32_t objectID) {
  std::erase_if(named_objects_, [&](const auto& o) { return o->ObjectID == objectID; });
}

std::optional<int64_t> TABSBaseSession::FindSequenceValue(int32_t sequenceID, std::string_view name) const {
  TABSSessionNamedObject* found = sequenceID != -1 ? FindNamedObjectById(sequenceID) : FindNamedObjectByName(name);
  auto* value = dynamic_cast<TABSSessionNamedObjectSequenceValue*>(found);
  if (!value) return std::nullopt;
  return value->Value;
}

void TABSBaseSession::SetSequenceValue(int32_t sequenceID, std::string_view name, int64_t value) {
  AddNamedObject(std::make_unique<TABSSessionNamedObjectSequenceValue>(sequenceID, name, value));
}
