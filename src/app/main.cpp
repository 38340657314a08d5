// Entry point of thequarn: runs the program and turns its 32-bit result code
// into the process exit status.
#include "app/exitstatus.h"
#include "app/startup.h"
#include "platform/process.h"

int main(int argc, char** argv)
{
    // Before any thread starts, so that every thread leaves the signals
    // that end a run to the one thread that removes the temporary files.
    zr::installProcessEnd();
    return zr::exitStatusFromCode(zr::thequarnMain(argc, argv));
}
