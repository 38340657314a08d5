#include "app/filelist.h"

#include "config/instantiator.h"
#include "config/type.h"
#include "xml/xmldeserializer.h"

#include <cstdio>

namespace zr {

bool buildInputFileLists(const std::vector<std::string>& listFiles, std::vector<std::string>& out)
{
    for (const std::string& name : listFiles) {
        ZRCComplexTypeInstantiator<FileListBase> record;
        if (!readConfigXML(name, record)) {
            std::printf("Unable to load input file list from file: %s\n", name.c_str());
            std::fflush(stdout);
            return false;
        }
        for (unsigned int i = 0; i < record.filelist.size(); ++i) {
            const auto* entry = dynamic_cast<const ZRCType<std::string>*>(record.filelist.at(static_cast<int>(i)));
            if (entry) {
                out.push_back(entry->value);
            }
        }
    }
    return true;
}

} // namespace zr
