// Entry point of thequarn: runs the program and turns its 32-bit result code
// into the process exit status.
#include "app/exitstatus.h"
#include "app/startup.h"

int main(int argc, char** argv)
{
    return zr::exitStatusFromCode(zr::thequarnMain(argc, argv));
}
