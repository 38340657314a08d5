// Joining point cloud files of one kind into one file (-pm), and the loader
// that the point cloud merges share.
#pragma once

#include "app/runinputs.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zr {

class PointCloud;

// Reads the file into a new cloud of the kind its header names, with padded
// bounds; the caller owns it. Null after a logged error for an unreadable
// file, a kind no merge handles, or a path tracer cache ("Use the -pmpt
// command to merge Path Tracer cache files"). Plain points get a factory
// that several threads may copy into at once.
PointCloud* createPointCloudFromFile(const std::string& fileName);

// Whether samples of `b` can be copied by `a`'s factory: the same kind and,
// for the array kinds, the same number of values.
bool sameSampleKind(const PointCloud& a, const PointCloud& b);

// The -pm action: copies the samples of every further input of the first
// input's kind into the first and writes it to outputDirectory directly
// followed by outputName. 0; 0x20000005 without inputs; 0x20000002, before
// anything is read, when that file is one of `runInputs`; 0x20000000 when an
// input cannot be loaded or the result cannot be written (nothing is
// written then).
uint32_t runPointCloudMergeAction(const std::vector<std::string>& inputs, const std::string& outputDirectory,
    const std::string& outputName, const RunInputs& runInputs = noRunInputs());

} // namespace zr
