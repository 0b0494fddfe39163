#include "querycommand.h"

#include <platform/lastresort.h>

// sntpclient: queries from the command line, or starts the window.
int main(int argc, char *argv[])
{
    InstallLastResort();
    return RunCommandLine(argc, argv);
}
