/*
 * Turns a failed instance lookup into one error line, telling a name left empty from a name the
 * scene does not hold.
 */
#include "bake/targetinstance.h"

#include "platform/log.h"

namespace zr {

void logTargetInstanceNotFound(const std::string& name, const std::string& who, const std::string& form)
{
    if (name.empty()) {
        logMessage(LOG_ERROR, 6, "%s names no instance: write it as %s", who.c_str(), form.c_str());
        return;
    }
    logMessage(LOG_ERROR, 6, "Instance %s not found, make sure it exists in the scene", name.c_str());
}

} // namespace zr
