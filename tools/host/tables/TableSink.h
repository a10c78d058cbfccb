#pragma once

#include "host/tables/ResponseTableWriter.h"

#include <array>
#include <string>
#include <vector>

namespace velmar::host {

// Where a grouping run that writes tables hands them over instead of writing
// files into a directory (a database's writer, say). The run calls begin once
// with the headers, before grouping, then write with the rows of each batch
// in input order (as the table files hold them: RFC 4180 CSV, CRLF line
// ends, without the header), all on its writing thread; what either throws
// stops the run. The tables come in TableTexts' order: spells, episodes,
// unbundled, errors.
class TableSink {
public:
    using Headers = std::array<std::vector<std::string>, TableTexts::count>;

    virtual ~TableSink() = default;
    virtual void begin(const Headers& headers) = 0;
    virtual void write(const TableTexts& rows) = 0;
};

}  // namespace velmar::host
