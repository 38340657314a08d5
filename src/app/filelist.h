// List files: small XML documents naming further input files, so that a
// command line need not carry them all.
#pragma once

#include "config/complextype.h"
#include "config/typevector.h"

#include <string>
#include <vector>

namespace zr {

// The record of a list file, XML type "inputspecification": one list of
// file names, "filelist", one "element" per name. Created as
// ZRCComplexTypeInstantiator<FileListBase>.
class FileListBase : public ZRCComplexType {
public:
    FileListBase() : ZRCComplexType("inputspecification"), filelist("filelist", this) {}

    ZRCTypedVector<std::string> filelist;
};

// Appends the names of every list file, file by file and in file order, to
// `out`. False after "Unable to load input file list from file: <name>" on
// standard output when a list file cannot be read; the names of the list
// files before it stay appended.
bool buildInputFileLists(const std::vector<std::string>& listFiles, std::vector<std::string>& out);

} // namespace zr
