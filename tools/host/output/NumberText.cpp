#include "host/output/NumberText.h"

namespace velmar::host {

std::string withThousands(std::int64_t number) {
    // The magnitude as unsigned, so that the most negative number has one.
    const std::uint64_t magnitude =
        number < 0 ? ~static_cast<std::uint64_t>(number) + 1 : static_cast<std::uint64_t>(number);
    std::string digits = std::to_string(magnitude);
    for (std::size_t position = digits.size(); position > 3; position -= 3) digits.insert(position - 3, ",");
    return number < 0 ? "-" + digits : digits;
}

}  // namespace velmar::host
