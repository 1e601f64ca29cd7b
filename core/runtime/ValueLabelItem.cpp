/*
 * Builds list entries pairing a number with a text, either unset or with both properties already
 * marked as holding a value.
 */
#include "runtime/ValueLabelItem.h"

namespace vc {

ValueLabelItem::ValueLabelItem(std::shared_ptr<syncTask> executor) : asyncObject(std::move(executor)) {}

ValueLabelItem::ValueLabelItem(std::shared_ptr<syncTask> executor, int32_t value, std::string label)
    : asyncObject(std::move(executor)), Value(value), Label(std::move(label)) {
  Value.markHasValue();
  Label.markHasValue();
}

std::shared_ptr<ValueLabelItem> makeValueLabelItem(std::shared_ptr<syncTask> executor, int32_t value,
                                                   const char* label) {
  // A null label becomes an empty text, because constructing a std::string from a null pointer is
  // undefined.
  return std::make_shared<ValueLabelItem>(std::move(executor), value, std::string(label ? label : ""));
}

}  // namespace vc
