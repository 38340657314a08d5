/*
 * Expands list files into the names they hold: each file is parsed into a fresh record, whose
 * string entries are then appended to the caller's vector, and the first failure ends the walk.
 */
#include "app/filelist.h"

#include "config/instantiator.h"
#include "config/type.h"
#include "platform/log.h"
#include "xml/xmldeserializer.h"

#include <cstdio>
#include <new>

namespace zr {

namespace {

bool appendListEntries(const std::string& name, std::vector<std::string>& out)
{
    ZRCComplexTypeInstantiator<FileListBase> record;
    if (!readConfigXML(name, record)) {
        return false;
    }
    // The parse is complete before the first append, so an unreadable file adds nothing; running
    // out of memory here can leave some of its names in `out`.
    try {
        for (unsigned int i = 0; i < record.filelist.size(); ++i) {
            // An entry of another type gives null and is skipped.
            const auto* entry = dynamic_cast<const ZRCType<std::string>*>(record.filelist.at(static_cast<int>(i)));
            if (entry) {
                out.push_back(entry->value);
            }
        }
    } catch (const std::bad_alloc&) {
        logMessage(LOG_ERROR, 6, "Out of memory while listing the files of %s", name.c_str());
        return false;
    }
    return true;
}

} // namespace

bool buildInputFileLists(const std::vector<std::string>& listFiles, std::vector<std::string>& out)
{
    for (const std::string& name : listFiles) {
        if (!appendListEntries(name, out)) {
            std::printf("Unable to load input file list from file: %s\n", name.c_str());
            std::fflush(stdout);
            return false;
        }
    }
    return true;
}

} // namespace zr
