#pragma once

#include "model/FieldKindRegistry.h"
#include "model/ItemNames.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmar {

// A data item named in a method's published field list, with what writing it
// needs resolved once when the list is made: its number among the known names
// and its kind. A name the code does not know keeps kind 0 (kindNone), so it
// is listed but never written, as for any name without a kind. Compares and
// converts as its name.
class FieldName {
public:
    FieldName(ItemName item) : text(item.text), itemId(item.id), itemKind(velmar::kindOf(item.id)) {}
    FieldName(std::string_view name) : text(name) {
        if (const std::optional<ItemName> known = knownItem(name)) {
            itemId = known->id;
            itemKind = velmar::kindOf(known->id);
        }
    }
    FieldName(const char* name) : FieldName(std::string_view(name)) {}
    FieldName(const std::string& name) : FieldName(std::string_view(name)) {}

    const std::string& name() const { return text; }
    operator const std::string&() const { return text; }
    // The item's number; meaningful only when kind() is not kindNone.
    ItemId id() const { return itemId; }
    std::int32_t kind() const { return itemKind; }

    friend bool operator==(const FieldName& left, const FieldName& right) { return left.text == right.text; }

private:
    std::string text;
    ItemId itemId{};
    std::int32_t itemKind = kindNone;
};

}  // namespace velmar
