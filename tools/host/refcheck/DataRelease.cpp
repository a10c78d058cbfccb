#include "host/refcheck/DataRelease.h"

#include "host/refcheck/ReferencePathKind.h"
#include "plugin/InProcessCore.h"

#include <boost/crc.hpp>

#include <fstream>
#include <iterator>

namespace velmar::host {

DataRelease describeDataRelease(const std::string& directory) {
    DataRelease release;
    release.directory = directory;
    release.complete = true;
    boost::crc_32_type crc;
    for (const char* name : referenceFileNames()) {
        DataRelease::File& file = release.files.emplace_back();
        file.name = name;
        const std::string path = directory + file.name;
        file.problem = nonRegularKind(path);
        std::string content;
        if (file.problem.empty()) {
            std::ifstream stream(path, std::ios::binary);
            if (!stream) {
                file.problem = openFailureReason(path);
                if (file.problem.empty()) file.problem = "cannot be read";
            } else {
                content.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
                if (stream.bad()) file.problem = "cannot be read";
            }
        }
        if (!file.problem.empty()) {
            release.complete = false;
            continue;
        }
        file.size = content.size();
        const std::string header = file.name + '\0' + std::to_string(file.size) + '\0';
        crc.process_bytes(header.data(), header.size());
        crc.process_bytes(content.data(), content.size());
    }
    release.checksum = crc.checksum();
    return release;
}

}  // namespace velmar::host
