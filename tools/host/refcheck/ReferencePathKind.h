#pragma once

#include <string>

namespace velmar::host {

// What a reference path is when it is not a regular file ("a directory",
// "a character device", "a FIFO", "a link to a character device", ...), so
// that the host refuses it rather than read a device without end or wait on
// a pipe for ever. Empty for a regular file and for a path that does not
// exist (which the loaders report as a file they could not open).
std::string nonRegularKind(const std::string& path);

// The system's reason why `path` cannot be opened for reading ("Permission
// denied", "No such file or directory"); empty when it can be.
std::string openFailureReason(const std::string& path);

// Throws InputOutputError ("DIR/Lists.csv.enc is a FIFO (named pipe), not a
// regular file") for the first of the six reference files of `dataDirectory`
// (which ends with a separator) that exists and is not a regular file.
void refuseIrregularReferenceFiles(const std::string& dataDirectory);

}  // namespace velmar::host
