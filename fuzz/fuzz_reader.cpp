// Arbitrary ciphertext through the enciphered CSV reader, with and without a
// header line: reading must end, and never read or write out of bounds.
#include "FuzzSupport.h"

#include "refdata/EncryptedCsvReader.h"
#include "refdata/ReferenceData.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = velmar::fuzz::scratchDirectory() + "reader.csv.enc";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    for (const bool skipHeader : {false, true}) {
        velmar::EncryptedCsvReader reader;
        velmar::CsvOptions options;
        options.skipHeader = skipHeader ? 1 : 0;
        if (!reader.open(path, velmar::referenceFileKey(), options)) std::abort();
        std::size_t bytesSeen = 0;
        while (const std::int32_t fieldCount = reader.readRow()) {
            if (fieldCount < 0 || static_cast<std::size_t>(fieldCount) != reader.fields().size()) std::abort();
            for (const std::string& field : reader.fields()) bytesSeen += field.size() + 1;
            // Every stored byte came from the file: rows can never hold more.
            if (bytesSeen > size + 8) std::abort();
        }
        if (reader.readRow() != 0) std::abort();
    }
    return 0;
}
